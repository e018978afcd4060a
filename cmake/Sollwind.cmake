# Each source directory is one static library whose sources are found by glob, so a new
# component only has to drop its files in place. Every library is collected in a global
# list; executables link the whole list as one rescanned group, which keeps the link order
# independent of how the subsystems call each other.

set_property(GLOBAL PROPERTY SOLLWIND_LIBRARIES "")

function(sollwind_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c")
  if(NOT _srcs)
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  target_link_libraries(${name} PUBLIC sollwind_options)
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
  set_property(GLOBAL APPEND PROPERTY SOLLWIND_LIBRARIES ${name})
endfunction()

# One test executable per test file: tests/<dir>/<Name>Test.cpp -> test_<dir>_<Name>. Separate
# binaries keep one component's unfinished test from blocking the others.
function(sollwind_test_dir dir)
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*Test.cpp")
  foreach(_t ${_tests})
    get_filename_component(_base ${_t} NAME_WE)
    string(REPLACE "/" "_" _name "test_${dir}_${_base}")
    add_executable(${_name} ${_t})
    target_link_libraries(${_name} PRIVATE sollwind_testsupport sollwind_all GTest::gmock)
    gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
                         PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
