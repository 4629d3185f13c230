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

# Copied over Wine's empty netsh and powershell stubs by scripts/test-windows.sh.
add_executable(tool_recorder ${TESTS}/tool_recorder.cpp)
target_link_libraries(tool_recorder PRIVATE shell32)

set(standin_include ${CORVANE_ROOT}/backend/tunlib/win32)

corvane_windows_test(os_win32_test
  SOURCES ${TESTS}/os_win32_test.cpp ${TESTS}/process_win32_test.cpp
  LIBS corvane_os)
add_dependencies(os_win32_test echo_args_helper wintun_standin wintun_missing_entry)

corvane_windows_test(system_commands_win32_test
  SOURCES ${TESTS}/system_commands_win32_test.cpp
  LIBS corvane_tun corvane_wintun_image)

corvane_windows_test(adapter_win32_test
  SOURCES ${TESTS}/adapter_win32_test.cpp
  LIBS corvane_tun corvane_wintun_image)
target_include_directories(adapter_win32_test PRIVATE ${standin_include})
add_dependencies(adapter_win32_test tool_recorder)

corvane_windows_test(wintun_log_win32_test
  SOURCES ${TESTS}/wintun_log_win32_test.cpp
  LIBS corvane_tun corvane_wintun_image)
target_include_directories(wintun_log_win32_test PRIVATE ${standin_include})

corvane_windows_test(missing_entry_win32_test
  SOURCES ${TESTS}/missing_entry_win32_test.cpp
  LIBS corvane_tun corvane_wintun_image_missing_entry)

# Icons come from the test program's own first icon group, as they come from the product's.
corvane_windows_test(window_icon_win32_test
  SOURCES ${TESTS}/window_icon_win32_test.cpp ${RES}/app_icon.rc
  LIBS corvane_shell_win32)

# Reads the product's resources as data, next to the icon file they were made from.
configure_file(${CORVANE_ICON_DIR}/icon.ico ${CMAKE_BINARY_DIR}/bin/icon.ico COPYONLY)
configure_file(${CORVANE_ROOT}/ui/logo.png ${CMAKE_BINARY_DIR}/bin/logo.png COPYONLY)
corvane_windows_test(resources_win32_test
  SOURCES ${TESTS}/resources_win32_test.cpp
  LIBS version)
add_dependencies(resources_win32_test corvane)

# The portable suites of the main build, run on Windows as they are.
set(MAIN_TESTS ${CORVANE_ROOT}/tests)
corvane_windows_test(wire_test
  SOURCES ${MAIN_TESTS}/wire/datagram_test.cpp ${MAIN_TESTS}/wire/reassembly_test.cpp
          ${MAIN_TESTS}/wire/routing_test.cpp
  LIBS corvane_wire)
corvane_windows_test(runtime_test SOURCES ${MAIN_TESTS}/runtime/runtime_test.cpp LIBS corvane_runtime)
# Endpoint ids and invite codes need libsodium, the log suite POSIX setenv: they stay in the main
# build.
set(base_suites display_name error ipv4 json_read json_value json_writer log_filter ui_language
    utf8)
list(TRANSFORM base_suites PREPEND ${MAIN_TESTS}/base/)
list(TRANSFORM base_suites APPEND _test.cpp)
corvane_windows_test(base_test SOURCES ${base_suites} LIBS corvane_base)
