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

set_property(GLOBAL PROPERTY SOLLWIND_LIBRARIES "")
set_property(GLOBAL PROPERTY SOLLWIND_TEST_DIRS "")

function(sollwind_library name dir)
  set_property(GLOBAL APPEND PROPERTY SOLLWIND_TEST_DIRS ${dir})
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
  set_property(GLOBAL APPEND PROPERTY SOLLWIND_LIBRARIES ${name})
endfunction()

# One test executable per test file: tests/<dir>/<Name>Test.cpp -> test_<dir>_<Name>. Separate
# binaries keep one component's unfinished test from blocking the others. They share one
# precompiled gtest/gmock header (sollwind_test_pch), which is most of a test unit's compile time.
# Sanitizer builds run several times slower, and CI runs them on loaded machines: a test that
# starts whole servers needs the longer limit there.
if(SOLLWIND_SANITIZE)
  set(SOLLWIND_TEST_TIMEOUT 480)
else()
  set(SOLLWIND_TEST_TIMEOUT 120)
endif()

function(sollwind_test_dir dir)
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*Test.cpp")
  foreach(_t ${_tests})
    get_filename_component(_base ${_t} NAME_WE)
    string(REPLACE "/" "_" _name "test_${dir}_${_base}")
    add_executable(${_name} ${_t})
    target_link_libraries(${_name} PRIVATE sollwind_testsupport sollwind_test_options)
    if(TARGET sollwind_test_pch)
      target_precompile_headers(${_name} REUSE_FROM sollwind_test_pch)
    endif()
    gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
                         PROPERTIES TIMEOUT ${SOLLWIND_TEST_TIMEOUT})
  endforeach()
endfunction()
