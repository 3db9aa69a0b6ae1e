# Install step: writes the launcher (share/applications/VelmoWiFiTools.desktop) from its template,
# naming the installed program by its full path under the prefix chosen at install time.
# Expects VELMO_DESKTOP_TEMPLATE, VELMO_INSTALL_BINDIR and VELMO_INSTALL_DATADIR.
set(program "${CMAKE_INSTALL_PREFIX}/${VELMO_INSTALL_BINDIR}/VelmoWiFiTools")
# Characters a quoted Exec argument would need escaped twice over: refuse them plainly.
string(REGEX MATCH "[\"`$\\\\]" unsafe "${program}")
if(unsafe)
  message(FATAL_ERROR "The install prefix must not contain \", `, $ or \\: ${CMAKE_INSTALL_PREFIX}")
endif()
string(REPLACE "%" "%%" exec "${program}")
file(READ "${VELMO_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@PROGRAM@" "\"${exec}\"" entry "${entry}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELMO_INSTALL_DATADIR}/applications/VelmoWiFiTools.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
