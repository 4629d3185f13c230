# The Windows tests: GoogleTest from the build machine's sources, each program one ctest entry
# run through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
enable_testing()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(TESTS ${CORVANE_ROOT}/tests/windows)

function(corvane_windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${TESTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gmock gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# A child process for the runner's tests: echoes its arguments, writes to either stream and
# exits with the code it is asked for.
add_executable(echo_args_helper ${TESTS}/echo_args_helper.cpp)
target_link_libraries(echo_args_helper PRIVATE shell32)

corvane_windows_test(os_win32_test
  SOURCES ${TESTS}/os_win32_test.cpp ${TESTS}/run_hidden_win32_test.cpp
  LIBS corvane_os)
add_dependencies(os_win32_test echo_args_helper wintun_standin wintun_missing_entry)
