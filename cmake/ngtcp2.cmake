# The QUIC library, built with our fixes by scripts/build-ngtcp2.sh into a prefix
# (Debian's own build lacks them: a connection that carries only datagrams never
# probes after a loss). Gives the target corvane::ngtcp2.
set(CORVANE_NGTCP2_PREFIX "" CACHE PATH "prefix printed by scripts/build-ngtcp2.sh")
if(NOT CORVANE_NGTCP2_PREFIX)
  message(FATAL_ERROR "CORVANE_NGTCP2_PREFIX is not set: configure through scripts/build.sh, "
                      "or pass the prefix that scripts/build-ngtcp2.sh prints")
endif()
find_path(CORVANE_NGTCP2_INCLUDE ngtcp2/ngtcp2.h PATHS ${CORVANE_NGTCP2_PREFIX}/include
          NO_DEFAULT_PATH NO_CACHE REQUIRED)
find_library(CORVANE_NGTCP2_LIB NAMES ngtcp2_static PATHS ${CORVANE_NGTCP2_PREFIX}/lib
             NO_DEFAULT_PATH NO_CACHE REQUIRED)
find_library(CORVANE_NGTCP2_CRYPTO_LIB NAMES ngtcp2_crypto_gnutls_static
             PATHS ${CORVANE_NGTCP2_PREFIX}/lib NO_DEFAULT_PATH NO_CACHE REQUIRED)
pkg_check_modules(CORVANE_GNUTLS REQUIRED IMPORTED_TARGET gnutls)
add_library(corvane_ngtcp2 INTERFACE)
# The headers of the prefix come before any system copy.
target_include_directories(corvane_ngtcp2 BEFORE INTERFACE ${CORVANE_NGTCP2_INCLUDE})
target_compile_definitions(corvane_ngtcp2 INTERFACE NGTCP2_STATICLIB)
target_link_libraries(corvane_ngtcp2 INTERFACE ${CORVANE_NGTCP2_CRYPTO_LIB} ${CORVANE_NGTCP2_LIB}
                      PkgConfig::CORVANE_GNUTLS)
add_library(corvane::ngtcp2 ALIAS corvane_ngtcp2)
