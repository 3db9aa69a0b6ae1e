# cpack step after the install into the staging folder: Debian wants manual pages compressed
# (gzip -9n), while `cmake --install` puts them in plain.
file(GLOB_RECURSE _pages LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*")
foreach(_page IN LISTS _pages)
  if(NOT _page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${_page}")
    execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${_page}")
    endif()
  endif()
endforeach()
