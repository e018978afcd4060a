# Each source directory is one static library whose sources are found by glob, so a new
# component only has to drop its files in place, and whose tests are found the same way
# under tests/<dir>. Libraries are declared lowest layer first (scripts/check-layers holds
# the layers), and each states what it links:
#
#   sollwind_library(<name> <dir> [<library>...])
#
# BELOW stands for every library declared before it. A list that names none of ours (no
# sollwind_ name, BELOW included) also means BELOW, so a new directory links before it says
# what it needs.

# Half of a library unit's compile time is the standard library and log4cpp, parsed again for
# every unit (C++20's <algorithm> alone is most of it): with SOLLWIND_LIBRARY_PCH a library of
# several units compiles them once, into a precompiled header of its own. The sanitizer build
# sets it (GCC only: clang refuses a precompiled header once a system header's time stamp has
# changed). The plain build goes without, so that each library unit shows that the header it
# includes first stands alone, which the header check leans on.
option(SOLLWIND_LIBRARY_PCH "Precompile the common standard and log4cpp headers for each library" OFF)
set(SOLLWIND_COMMON_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <set> <string> <thread> <vector> <log4cpp/Category.hh>)

set_property(GLOBAL PROPERTY SOLLWIND_LIBRARIES "")
set_property(GLOBAL PROPERTY SOLLWIND_TEST_DIRS "")

function(sollwind_library name dir)
  set_property(GLOBAL APPEND PROPERTY SOLLWIND_TEST_DIRS ${dir})
  set_property(GLOBAL PROPERTY SOLLWIND_LIBRARY_OF_${dir} ${name})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c")
  if(NOT _srcs)
    return()
  endif()
  get_property(_below GLOBAL PROPERTY SOLLWIND_LIBRARIES)
  set(_ours ${ARGN})
  list(FILTER _ours INCLUDE REGEX "^(sollwind_|BELOW$)")
  set(_links "")
  foreach(_l ${ARGN})
    if(_l STREQUAL "BELOW")
      list(APPEND _links ${_below})
    else()
      list(APPEND _links ${_l})
    endif()
  endforeach()
  if(NOT _ours)
    list(APPEND _links ${_below})
  endif()
  add_library(${name} STATIC ${_srcs})
  target_link_libraries(${name} PUBLIC sollwind_options ${_links})
  list(LENGTH _srcs _count)
  if(SOLLWIND_LIBRARY_PCH AND _count GREATER_EQUAL 6)
    target_precompile_headers(${name} PRIVATE ${SOLLWIND_COMMON_HEADERS})
  endif()
  set_property(GLOBAL APPEND PROPERTY SOLLWIND_LIBRARIES ${name})
endfunction()

# One test program per test directory: tests/<dir>/*Test.cpp -> test_<dir> (slashes become
# underscores), as each library of a C++ project commonly has one test program. ctest still lists
# every test by its own name, so a filter by name (ctest -R) finds it. A directory's program links
# only its own library and the libraries whose headers its tests and their support units include
# (and what those state they link); one that reaches the cycle of hal and core takes the whole
# link group instead. Its units compile together in unity batches of eight, which share one parse
# of gtest, gmock and our heavier headers and one instance of their templates (eight to a batch
# take a third less compile time under the sanitizers than four do); a test file therefore keeps
# everything after its includes in a namespace named after the file (namespace FooTestFile
# { ... }), so that its file-local names meet no neighbour's, and its suite names are its own
# within the directory.
#
# SOLLWIND_TESTS picks what a build tree carries: ALL, or PLAIN: only the tests whose bounds
# hold without sanitizers (memory and time bounds against real-time peers), which skip
# themselves under a sanitizer. scripts/test runs everything in the sanitizer build and those in
# the plain one. Sanitizer builds run several times slower, and CI runs them on loaded machines:
# a test that starts whole servers needs the longer limit there.
if(SOLLWIND_SANITIZE)
  set(SOLLWIND_TEST_TIMEOUT 480)
else()
  set(SOLLWIND_TEST_TIMEOUT 120)
endif()
set(SOLLWIND_TESTS "ALL" CACHE STRING "Test programs this tree builds: ALL, or PLAIN (the plain-build-only tests)")
set_property(CACHE SOLLWIND_TESTS PROPERTY STRINGS ALL PLAIN)
set(SOLLWIND_TEST_DIRS_ONLY "" CACHE STRING "Test directories this tree builds, as platform/xp;platform/csf (empty: all)")
set(SOLLWIND_TEST_UNITY_BATCH 8 CACHE STRING "Test units compiled together in one unity batch (0 or 1: none)")

# Tests whose bounds only the build without sanitizers meets. They measure the machine in real
# time, so they run alone (RUN_SERIAL).
set(SOLLWIND_PLAIN_TESTS
  platform/csf/SocketLoadTest.cpp
  ptp_stack/PtpServoLockNetnsTest.cpp)

# The transitive closure of what the given libraries state they link, among ours.
function(_sollwind_link_closure out)
  set(_seen "")
  set(_todo ${ARGN})
  while(_todo)
    list(POP_FRONT _todo _l)
    if(_l IN_LIST _seen OR NOT TARGET ${_l})
      continue()
    endif()
    list(APPEND _seen ${_l})
    get_target_property(_deps ${_l} INTERFACE_LINK_LIBRARIES)
    if(_deps)
      foreach(_d ${_deps})
        if(_d MATCHES "^sollwind_")
          list(APPEND _todo ${_d})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# The libraries whose headers <files> include, following the test support's headers to their
# sources (a support unit the tests pull in links what it uses): an include "xp/..." names
# platform/xp, "hal/..." server/hal, and so on, as the include paths resolve them.
function(_sollwind_used_libraries out)
  set(_libs "")
  set(_seen "")
  set(_todo ${ARGN})
  while(_todo)
    list(POP_FRONT _todo _f)
    if(_f IN_LIST _seen OR NOT EXISTS "${_f}")
      continue()
    endif()
    list(APPEND _seen "${_f}")
    get_filename_component(_here "${_f}" DIRECTORY)
    file(STRINGS "${_f}" _incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_inc ${_incs})
      if(NOT _inc MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      set(_path "${CMAKE_MATCH_1}")
      if(_path MATCHES "^support/(.+)\\.h$")
        list(APPEND _todo "${CMAKE_SOURCE_DIR}/tests/support/${CMAKE_MATCH_1}.h"
                          "${CMAKE_SOURCE_DIR}/tests/support/${CMAKE_MATCH_1}.cpp")
        continue()
      endif()
      if(NOT _path MATCHES "/")
        list(APPEND _todo "${_here}/${_path}")
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" _top "${_path}")
      foreach(_root platform/ server/ drivers/ "")
        if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/${_root}${_top}")
          get_property(_lib GLOBAL PROPERTY SOLLWIND_LIBRARY_OF_${_root}${_top})
          if(_lib AND TARGET ${_lib})
            list(APPEND _libs ${_lib})
          endif()
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES _libs)
  set(${out} ${_libs} PARENT_SCOPE)
  set(_units "")
  foreach(_f ${_seen})
    if(_f MATCHES "/tests/support/.*\\.cpp$")
      list(APPEND _units "${_f}")
    endif()
  endforeach()
  set(${out}_SUPPORT ${_units} PARENT_SCOPE)
endfunction()

# The support units the given test files use, with the tests' main.
function(sollwind_support_units out)
  _sollwind_used_libraries(_used ${ARGN})
  set(${out} "${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp" ${_used_SUPPORT} PARENT_SCOPE)
endfunction()

# What tests/<dir>'s program links: the directory's library and those its tests use, or the
# whole group when one of them reaches into the cycle of hal and core (CMake's repeated link
# line does not resolve it).
function(_sollwind_test_links out dir)
  get_property(_own GLOBAL PROPERTY SOLLWIND_LIBRARY_OF_${dir})
  if(_own AND NOT TARGET ${_own})
    set(_own "")
  endif()
  _sollwind_used_libraries(_used ${ARGN})
  set(_links ${_own} ${_used})
  if(NOT _links)
    set(${out} sollwind_all PARENT_SCOPE)
    return()
  endif()
  _sollwind_link_closure(_closure ${_links})
  if(sollwind_hal IN_LIST _closure OR sollwind_core IN_LIST _closure)
    set(${out} sollwind_all PARENT_SCOPE)
  else()
    list(REMOVE_DUPLICATES _links)
    set(${out} ${_links} PARENT_SCOPE)
  endif()
endfunction()

# ctest starts a test program once per test, so its start-up counts some two thousand times a
# run: linked without position independence, the loader has no relative relocations to apply
# (some 700 000 in a sanitizer build of the hal tests), which with --as-needed (CMakeLists.txt)
# halves a sanitizer test's fixed cost. The products stay position independent.
function(_sollwind_test_program name links)
  cmake_parse_arguments(TP "SERIAL" "" "SOURCES" ${ARGN})
  add_executable(${name} ${TP_SOURCES})
  target_link_libraries(${name} PRIVATE sollwind_testsupport ${links} sollwind_test_options)
  target_link_options(${name} PRIVATE -no-pie)
  if(TARGET sollwind_test_pch)
    target_precompile_headers(${name} REUSE_FROM sollwind_test_pch)
  endif()
  set(_serial "")
  if(TP_SERIAL)
    set(_serial RUN_SERIAL TRUE)
  endif()
  # A parametrized case is named by its suite's name generator (TestSupport::NamedBy), never by
  # the parameter's printed value, which for a struct is its bytes, padding and pointers
  # included, and differs from build to build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
                       PROPERTIES TIMEOUT ${SOLLWIND_TEST_TIMEOUT} ${_serial})
endfunction()

function(sollwind_test_dir dir)
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*Test.cpp")
  if(NOT _tests)
    return()
  endif()
  _sollwind_test_links(_links ${dir} ${_tests})
  string(REPLACE "/" "_" _name "test_${dir}")
  # The plain tests are each a program of their own, so that they run alone and the plain build
  # compiles nothing else of the directory.
  foreach(_p ${SOLLWIND_PLAIN_TESTS})
    set(_t "${CMAKE_SOURCE_DIR}/tests/${_p}")
    if(NOT _t IN_LIST _tests)
      continue()
    endif()
    list(REMOVE_ITEM _tests "${_t}")
    get_filename_component(_base ${_t} NAME_WE)
    _sollwind_test_program(${_name}_${_base} "${_links}" SERIAL SOURCES ${_t})
  endforeach()
  if(SOLLWIND_TESTS STREQUAL "PLAIN" OR NOT _tests)
    return()
  endif()
  # gtest lets a suite with a fixture live in one program only if every file defining its tests
  # uses the same fixture class; a file that names a suite an earlier file of the directory uses,
  # with a fixture in either, is a program of its own, so that every test keeps its name.
  set(_taken "")
  set(_fixtures "")
  set(_apart "")
  foreach(_t ${_tests})
    file(STRINGS "${_t}" _lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    set(_mine "")
    set(_mine_fixtures "")
    foreach(_l ${_lines})
      if(_l MATCHES "^[ \t]*([A-Z_]+)\\([ \t]*([A-Za-z0-9_]+)")
        list(APPEND _mine ${CMAKE_MATCH_2})
        if(NOT CMAKE_MATCH_1 STREQUAL "TEST")
          list(APPEND _mine_fixtures ${CMAKE_MATCH_2})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _mine)
    set(_clash FALSE)
    foreach(_suite ${_mine})
      if(_suite IN_LIST _taken AND (_suite IN_LIST _fixtures OR _suite IN_LIST _mine_fixtures))
        set(_clash TRUE)
      endif()
    endforeach()
    if(_clash)
      list(APPEND _apart ${_t})
    else()
      list(APPEND _taken ${_mine})
      list(APPEND _fixtures ${_mine_fixtures})
    endif()
  endforeach()
  foreach(_t ${_apart})
    list(REMOVE_ITEM _tests "${_t}")
    get_filename_component(_base ${_t} NAME_WE)
    _sollwind_test_program(${_name}_${_base} "${_links}" SOURCES ${_t})
  endforeach()
  _sollwind_test_program(${_name} "${_links}" SOURCES ${_tests})
  if(SOLLWIND_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${_name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SOLLWIND_TEST_UNITY_BATCH})
    # A fixture in a file's anonymous namespace is the base of its TEST_F classes; once the
    # file is included into a batch GCC warns about that, though nothing is shared.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${_name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
