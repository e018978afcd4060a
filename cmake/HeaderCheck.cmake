# Every header must compile on its own, and all headers must compile together in one unit
# (which is where two headers defining the same unscoped enumerator or global name meet).
#
#   sollwind_header_check(<target> DIRS <dir>... [BUILT <dir>...] [LINK <library>...]
#                         [EXCLUDE <regex>...])
#
# makes the object library <target>, outside the default build: one generated unit per header
# found under DIRS, and one unit that includes them all, twice over (the second round checks
# every include guard). A header whose own .cpp beside it includes it first, in a directory
# under BUILT (whose sources the build compiles without a precompiled header in front), is
# already compiled on its own by the build and gets no unit of its own here: that keeps the
# check fast. LINK gives the include paths and definitions the headers are compiled with. An
# EXCLUDE pattern needs its reason beside the call. Generated units are rewritten only when
# their text changes, so a rebuild compiles only the headers touched since.

# True in <out> when <source> exists and its first #include names <header>: the written name
# is the end of the header's path.
function(_sollwind_first_include out source header)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT EXISTS "${source}")
    return()
  endif()
  file(STRINGS "${source}" _first REGEX "^[ \t]*#[ \t]*include" LIMIT_COUNT 1)
  if(NOT _first MATCHES "[\"<]([^\">]+)[\">]")
    return()
  endif()
  string(LENGTH "/${CMAKE_MATCH_1}" _n)
  string(LENGTH "${header}" _h)
  if(_h GREATER_EQUAL _n)
    math(EXPR _start "${_h} - ${_n}")
    string(SUBSTRING "${header}" ${_start} -1 _tail)
    if(_tail STREQUAL "/${CMAKE_MATCH_1}")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(sollwind_header_check target)
  cmake_parse_arguments(HC "" "" "DIRS;BUILT;LINK;EXCLUDE" ${ARGN})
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
  set(_all "")
  foreach(_h ${_headers})
    string(APPEND _all "#include \"${_h}\"\n")
    get_filename_component(_dir "${_h}" DIRECTORY)
    get_filename_component(_stem "${_h}" NAME_WE)
    set(_built FALSE)
    foreach(_b ${HC_BUILT})
      string(FIND "${_dir}/" "${_b}/" _at)
      if(_at EQUAL 0)
        set(_built TRUE)
      endif()
    endforeach()
    _sollwind_first_include(_own_cpp "${_dir}/${_stem}.cpp" "${_h}")
    _sollwind_first_include(_own_c "${_dir}/${_stem}.c" "${_h}")
    if(_built AND (_own_cpp OR _own_c))
      continue()
    endif()
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_h}")
    set(_unit "${_out}/${_rel}.cpp")
    file(CONFIGURE OUTPUT "${_unit}"
         CONTENT "// Generated: ${_rel} compiles on its own.\n#include \"${_h}\"\n" @ONLY)
    list(APPEND _units "${_unit}")
  endforeach()
  file(CONFIGURE OUTPUT "${_out}/AllHeaders.cpp"
       CONTENT "// Generated: every header in one unit, then every one again past its guard.\n${_all}${_all}" @ONLY)
  list(APPEND _units "${_out}/AllHeaders.cpp")

  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${_units})
  target_link_libraries(${target} PRIVATE ${HC_LINK})
  set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endfunction()
