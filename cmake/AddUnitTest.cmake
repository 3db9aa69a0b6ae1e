# add_unit_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [WRAPPER <program>]
#               [ENV <VAR=value...>] [RESOURCE_LOCK <names...>] [TIMEOUT <seconds>])
#
# One Qt Test executable, linked with Qt Test and the testsupport library, run by CTest through
# tests/run-isolated.sh: every run gets a fresh HOME and XDG folders (so settings, Documents and
# autostart entries never touch the real user's), and QT_QPA_PLATFORM=offscreen.
function(add_unit_test)
  cmake_parse_arguments(ARG "" "NAME;WRAPPER;TIMEOUT" "SOURCES;LIBS;ENV;RESOURCE_LOCK" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE Qt6::Test testsupport ${ARG_LIBS})
  set(cmd sh ${PROJECT_SOURCE_DIR}/tests/run-isolated.sh)
  if(ARG_WRAPPER)
    list(APPEND cmd ${ARG_WRAPPER})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${cmd} $<TARGET_FILE:${ARG_NAME}>)
  set(env "QT_QPA_PLATFORM=offscreen" "VELMO_TEST_PATH=${VELMO_TEST_PATH_DIR}" ${ARG_ENV})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()
