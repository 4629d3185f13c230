# The Windows build of the same tree (toolchain cmake/mingw-w64.cmake): the libraries come from
# scripts/build-windows-deps.sh's prefix through pkg-config; the header-only ones from the build
# machine, reached through a folder of links so that /usr/include itself (with its Linux headers)
# never joins the include path.
if(NOT CORVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "CORVANE_WINDOWS_DEPS: the prefix of scripts/build-windows-deps.sh is not set")
endif()
enable_language(RC)
# The resources name the icon and the manifest by file name.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CMAKE_SOURCE_DIR}/backend/icons -I${CMAKE_SOURCE_DIR}/backend/win32")

set(header_links ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_links})
foreach(h asio asio.hpp nlohmann spdlog fmt)
  if(NOT EXISTS ${header_links}/${h})
    file(CREATE_LINK /usr/include/${h} ${header_links}/${h} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${header_links})
add_compile_definitions(SPDLOG_HEADER_ONLY FMT_HEADER_ONLY ASIO_STANDALONE)
link_libraries(ws2_32 mswsock)

# find_package of the header-only libraries finds these small configurations.
set(configs ${CMAKE_BINARY_DIR}/header-only-config)
foreach(pkg spdlog fmt nlohmann_json)
  file(WRITE ${configs}/${pkg}/${pkg}-config.cmake
       "if(NOT TARGET ${pkg}::${pkg})\n  add_library(${pkg}::${pkg} INTERFACE IMPORTED GLOBAL)\nendif()\n")
  set(${pkg}_DIR ${configs}/${pkg} CACHE PATH "header-only ${pkg} for Windows" FORCE)
endforeach()

# GoogleTest from the build machine's sources; each test program is one ctest entry, run through
# Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
