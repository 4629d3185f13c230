# Shared helpers for the build.

# corvane_test(NAME SOURCES... LIBS lib...): one GoogleTest executable, each case its own ctest entry.
# On Windows the program is the entry: listing its cases would start Wine once more per build.
include(GoogleTest)
if(NOT WIN32)
  find_package(GTest REQUIRED)
endif()
function(corvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # On Windows a program finds its libraries and companions beside it: all of them in bin.
  if(WIN32)
    target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/win32/posix_env.h)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  else()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# corvane_bench(NAME SOURCES... LIBS lib...): a Google Benchmark program in <build>/bench.
# Speed is measured on Linux only: no benchmark programs for Windows.
if(NOT WIN32)
  find_package(benchmark REQUIRED)
endif()
function(corvane_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
