# Target helpers shared by every folder.
#
# velmo_core_library(NAME SOURCES ... [DEPENDS ...])
#   A component library: Qt Core, Network, SerialPort (and DBus) only, never Gui or Widgets.
#   Its folder is its public include path, so nothing outside can reach another folder's
#   headers without linking that folder's library.
# velmo_ui_library(NAME SOURCES ... [DEPENDS ...])
#   The widget part that belongs beside a component folder (windows, dialogs, geometry).
# velmo_check_program_core(TARGET)
#   Marks a program as built on the core alone (the command line): the split check covers it too.
# velmo_check_core_split()
#   Fails the configure step when a core library or such a program links Gui or Widgets,
#   directly or through another library, or when a component library links one of a folder above
#   its own. The layers read top to bottom in the order the folders are added (the top
#   CMakeLists.txt): a folder's libraries may use those of its own folder and of folders added
#   before it.

set_property(GLOBAL PROPERTY VELMO_CORE_TARGETS "")
set_property(GLOBAL PROPERTY VELMO_CORE_PROGRAMS "")
set_property(GLOBAL PROPERTY VELMO_COMPONENT_TARGETS "")
set_property(GLOBAL PROPERTY VELMO_COMPONENT_FOLDERS "")

function(_velmo_register_component name)
  set_property(GLOBAL APPEND PROPERTY VELMO_COMPONENT_TARGETS ${name})
  get_property(folders GLOBAL PROPERTY VELMO_COMPONENT_FOLDERS)
  if(NOT CMAKE_CURRENT_SOURCE_DIR IN_LIST folders)
    set_property(GLOBAL APPEND PROPERTY VELMO_COMPONENT_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

function(velmo_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Network Qt6::SerialPort ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY VELMO_CORE_TARGETS ${name})
  _velmo_register_component(${name})
endfunction()

function(velmo_ui_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ui)
  target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets ${ARG_DEPENDS})
  _velmo_register_component(${name})
endfunction()

function(velmo_check_program_core name)
  set_property(GLOBAL APPEND PROPERTY VELMO_CORE_PROGRAMS ${name})
endfunction()

function(_velmo_collect_links target out)
  set(result "")
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs)
    foreach(lib IN LISTS libs)
      list(APPEND result ${lib})
      if(TARGET ${lib})
        get_target_property(type ${lib} TYPE)
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
          _velmo_collect_links(${lib} sub)
          list(APPEND result ${sub})
        endif()
      endif()
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(velmo_check_core_split)
  # Every dependency points down: no component library links one from a folder added later.
  # (Checked first: a link upwards is also how a cycle starts, which the walk below would not end.)
  get_property(components GLOBAL PROPERTY VELMO_COMPONENT_TARGETS)
  get_property(folders GLOBAL PROPERTY VELMO_COMPONENT_FOLDERS)
  foreach(component IN LISTS components)
    get_target_property(dir ${component} SOURCE_DIR)
    list(FIND folders ${dir} rank)
    get_target_property(libs ${component} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      if(lib IN_LIST components)
        get_target_property(libdir ${lib} SOURCE_DIR)
        list(FIND folders ${libdir} librank)
        if(librank GREATER rank)
          file(RELATIVE_PATH from ${PROJECT_SOURCE_DIR} ${dir})
          file(RELATIVE_PATH to ${PROJECT_SOURCE_DIR} ${libdir})
          message(FATAL_ERROR "${component} (${from}) links ${lib} from ${to}, a folder above its own; "
                              "move the shared code down or the folder up in the top CMakeLists.txt")
        endif()
      endif()
    endforeach()
  endforeach()

  get_property(cores GLOBAL PROPERTY VELMO_CORE_TARGETS)
  foreach(core IN LISTS cores)
    _velmo_collect_links(${core} links)
    foreach(lib IN LISTS links)
      if(lib MATCHES "Qt6::(Gui|Widgets|OpenGL|OpenGLWidgets)$")
        message(FATAL_ERROR "${core} is a core component library and must not link ${lib}; "
                            "put widget code into the folder's *_ui target or into app")
      endif()
    endforeach()
  endforeach()
  get_property(programs GLOBAL PROPERTY VELMO_CORE_PROGRAMS)
  foreach(program IN LISTS programs)
    _velmo_collect_links(${program} links)
    foreach(lib IN LISTS links)
      if(lib MATCHES "Qt6::(Gui|Widgets|OpenGL|OpenGLWidgets)$" OR lib MATCHES "_ui$" OR lib STREQUAL "velmo_app")
        message(FATAL_ERROR "${program} is built on the core components alone and must not link ${lib}")
      endif()
    endforeach()
  endforeach()
endfunction()
