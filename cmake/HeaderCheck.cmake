# Every header must compile on its own, and all headers must compile together in one unit
# (which is where two headers defining the same unscoped enumerator or global name meet).
#
#   sollwind_header_check(<target> DIRS <dir>... [LINK <library>...] [EXCLUDE <regex>...])
#
# makes the object library <target>, outside the default build: one generated unit per header
# found under DIRS, which includes the header twice (the second include checks its guard),
# and one unit that includes them all. LINK gives the include paths and definitions the
# headers are compiled with. An EXCLUDE pattern needs its reason beside the call.
# Generated units are rewritten only when their text changes, so a rebuild compiles only the
# headers touched since.

function(sollwind_header_check target)
  cmake_parse_arguments(HC "" "" "DIRS;LINK;EXCLUDE" ${ARGN})
  set(_headers "")
  foreach(_dir ${HC_DIRS})
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS "${_dir}/*.h" "${_dir}/*.hpp")
    list(APPEND _headers ${_found})
  endforeach()
  foreach(_pattern ${HC_EXCLUDE})
    list(FILTER _headers EXCLUDE REGEX "${_pattern}")
  endforeach()
  list(REMOVE_DUPLICATES _headers)
  list(SORT _headers)

  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(_units "")
  set(_all "// Generated: every header below in one unit.\n")
  foreach(_h ${_headers})
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_h}")
    set(_unit "${_out}/${_rel}.cpp")
    file(CONFIGURE OUTPUT "${_unit}"
         CONTENT "// Generated: ${_rel} compiles on its own, and a second include adds nothing.\n#include \"${_h}\"\n#include \"${_h}\"\n" @ONLY)
    list(APPEND _units "${_unit}")
    string(APPEND _all "#include \"${_h}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT "${_out}/AllHeaders.cpp" CONTENT "${_all}" @ONLY)
  list(APPEND _units "${_out}/AllHeaders.cpp")

  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${_units})
  target_link_libraries(${target} PRIVATE ${HC_LINK})
  set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endfunction()
