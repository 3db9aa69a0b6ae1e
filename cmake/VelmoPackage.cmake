# The Debian package of both programs: `cpack -G DEB` in the build folder (scripts/package.sh)
# makes velmowifitools_<version>_<arch>.deb from what `cmake --install` installs, plus the
# package's own documents: the AppStream metainfo, the copyright file and the changelog.
include(GNUInstallDirs)

set(VELMO_LICENSE "LicenseRef-proprietary" CACHE STRING
    "The project's licence (SPDX expression), named by the package's copyright and metainfo files")
set(VELMO_PACKAGE_MAINTAINER "VelmoWiFiTools developers <velmowifitools@velmo.example>" CACHE STRING
    "Maintainer field of the Debian package")
set(VELMO_APPSTREAM_ID "example.velmo.VelmoWiFiTools")

# The programs the metainfo names.
set(VELMO_METAINFO_BINARIES "<binary>VelmoWiFiTools</binary>\n    <binary>velmo</binary>")

set(_pkg_src ${PROJECT_SOURCE_DIR}/resources/package)
set(_pkg_out ${PROJECT_BINARY_DIR}/package-docs)
configure_file(${_pkg_src}/${VELMO_APPSTREAM_ID}.metainfo.xml.in
               ${_pkg_out}/${VELMO_APPSTREAM_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_src}/copyright.in ${_pkg_out}/copyright @ONLY)

# A native package's changelog: one entry for this version, compressed without a time stamp.
# The date follows SOURCE_DATE_EPOCH when it is set (reproducible builds).
string(TIMESTAMP _pkg_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${_pkg_out}/changelog
"velmowifitools (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${VELMO_PACKAGE_MAINTAINER}  ${_pkg_date}
")
execute_process(COMMAND gzip -9nf ${_pkg_out}/changelog RESULT_VARIABLE _pkg_gzip)
if(NOT _pkg_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${_pkg_out}/changelog")
endif()

set(_pkg_docdir ${CMAKE_INSTALL_DATADIR}/doc/velmowifitools)
install(FILES ${_pkg_out}/${VELMO_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg_out}/copyright ${_pkg_out}/changelog.gz DESTINATION ${_pkg_docdir})

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _pkg_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _pkg_arch)
  set(_pkg_arch amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmowifitools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tool for ESP8266 WiFi-to-UART modules")
set(CPACK_PACKAGE_DESCRIPTION
"VelmoWiFiTools checks, erases, writes, backs up and restores the flash of
ESP8266-based WiFi-to-UART modules over a serial port (through the flasher
esptool.py), updates running modules over the air, finds modules on the local
network and fetches firmware from the maker's online catalogue. It comes as a
desktop program and as the command-line program velmo.")
set(CPACK_DEBIAN_FILE_NAME "velmowifitools_${PROJECT_VERSION}_${_pkg_arch}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_pkg_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.velmo.example")
# Depends: what the programs really link, as dpkg-shlibdeps finds it; the flasher is recommended
# (serial operations need it, the rest of the program does not).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "esptool")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
# Installed with DESTDIR under the prefix /usr (whatever the build's own install prefix), so the
# launcher names /usr/bin/VelmoWiFiTools, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# cpack installs what is built and builds nothing itself (otherwise it would build every test and
# benchmark first): scripts/package.sh builds, then packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageCompressManPages.cmake)
include(CPack)
