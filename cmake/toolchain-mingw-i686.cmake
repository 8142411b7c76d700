# Cross toolchain: 32-bit Windows (i686) with mingw-w64, built on Debian.
#
#   cmake -S . -B build-win32 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#
# Third-party libraries (Expat, JsonCpp, OpenSSL, GoogleTest) are looked up in
# the prefix that scripts/bootstrap-win32 fills. It is taken, in this order,
# from -DCVCA_WIN32_PREFIX=..., the CVCA_WIN32_PREFIX environment variable,
# or $HOME/.cache/cvca/win32-i686.
#
# Test executables are run through Wine (CMAKE_CROSSCOMPILING_EMULATOR), so
# ctest and gtest_discover_tests() work; run ctest under scripts/wine-env,
# which keeps one wineserver up for the whole run:
#   scripts/wine-env ctest --test-dir build-win32 --output-on-failure

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_cvca_triplet i686-w64-mingw32)

# Programs always come from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The posix-threads flavour of the compilers is wanted (std::thread, std::mutex
# and friends need it). Prefer the explicitly suffixed binaries so that the
# state of update-alternatives does not matter.
find_program(_cvca_cc NAMES ${_cvca_triplet}-gcc-posix ${_cvca_triplet}-gcc
             NO_CMAKE_FIND_ROOT_PATH)
find_program(_cvca_cxx NAMES ${_cvca_triplet}-g++-posix ${_cvca_triplet}-g++
             NO_CMAKE_FIND_ROOT_PATH)
find_program(_cvca_rc NAMES ${_cvca_triplet}-windres NO_CMAKE_FIND_ROOT_PATH)
if(NOT _cvca_cc OR NOT _cvca_cxx)
  message(FATAL_ERROR
    "${_cvca_triplet} compilers not found; run scripts/bootstrap-win32")
endif()
set(CMAKE_C_COMPILER "${_cvca_cc}")
set(CMAKE_CXX_COMPILER "${_cvca_cxx}")
if(_cvca_rc)
  set(CMAKE_RC_COMPILER "${_cvca_rc}")
else()
  set(CMAKE_RC_COMPILER ${_cvca_triplet}-windres)
endif()

# Prefix holding the statically built Windows dependencies.
if(NOT CVCA_WIN32_PREFIX)
  if(DEFINED ENV{CVCA_WIN32_PREFIX} AND NOT "$ENV{CVCA_WIN32_PREFIX}" STREQUAL "")
    set(_cvca_prefix "$ENV{CVCA_WIN32_PREFIX}")
  else()
    set(_cvca_prefix "$ENV{HOME}/.cache/cvca/win32-i686")
  endif()
  set(CVCA_WIN32_PREFIX "${_cvca_prefix}" CACHE PATH
      "Prefix with the static i686 Windows dependencies (see scripts/bootstrap-win32)")
endif()
# try_compile() projects re-read this file; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CVCA_WIN32_PREFIX)

set(CMAKE_FIND_ROOT_PATH "/usr/${_cvca_triplet}" "${CVCA_WIN32_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindOpenSSL: use the static libcrypto/libssl from the prefix. With static
# libraries the module adds ws2_32 and crypt32 to OpenSSL::Crypto itself;
# list them (and bcrypt, harmless when unused) after OpenSSL::Crypto anyway:
#   target_link_libraries(x PRIVATE OpenSSL::Crypto ws2_32 crypt32 bcrypt)
if(NOT OPENSSL_ROOT_DIR)
  set(OPENSSL_ROOT_DIR "${CVCA_WIN32_PREFIX}")
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Run the produced .exe files under Wine (ctest, gtest_discover_tests), always
# in the project's 32-bit Wine prefix, whether or not the caller went through
# scripts/wine-env (a plain `wine` would create and use ~/.wine).
if(DEFINED ENV{CVCA_WINEPREFIX} AND NOT "$ENV{CVCA_WINEPREFIX}" STREQUAL "")
  set(_cvca_wineprefix "$ENV{CVCA_WINEPREFIX}")
else()
  set(_cvca_wineprefix "$ENV{HOME}/.cache/cvca/wineprefix")
endif()
if(DEFINED ENV{WINEDEBUG})
  set(_cvca_winedebug "$ENV{WINEDEBUG}")
else()
  set(_cvca_winedebug "-all")
endif()
find_program(_cvca_wine NAMES wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT _cvca_wine)
  set(_cvca_wine wine)
endif()
# An emulator given on the command line or by a preset (a cache entry) wins.
if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "WINEPREFIX=${_cvca_wineprefix}" WINEARCH=win32 "WINEDEBUG=${_cvca_winedebug}"
      "${_cvca_wine}")
endif()

# Discover gtest cases when ctest runs (under scripts/wine-env), not as a
# post-build step that would start Wine in the middle of the build.
if(NOT DEFINED CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
