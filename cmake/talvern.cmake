# talvern_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [TIMEOUT seconds])
# One GoogleTest program per behaviour family. Every test case runs in its own process with its own
# temporary hives and drive folders (see testing/test_main.cpp), so tests never touch the machine's
# real configuration.
function(talvern_add_test name)
  if(NOT TALVERN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} talvern_testing GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The environment every test needs is set by testing/test_main.cpp itself.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
