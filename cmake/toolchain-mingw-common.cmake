# Cross toolchain for Windows with mingw-w64, built on Debian: the part both
# architectures share. Include it from toolchain-mingw-i686.cmake or
# toolchain-mingw-x86_64.cmake, which set:
#   _cvca_triplet        i686-w64-mingw32 or x86_64-w64-mingw32
#   _cvca_prefix_var     CVCA_WIN32_PREFIX or CVCA_WIN64_PREFIX
#   _cvca_prefix_default the cache prefix scripts/build-windows-libs fills
#
# Test executables are run through Wine (CMAKE_CROSSCOMPILING_EMULATOR), so
# ctest and gtest_discover_tests() work; run ctest under scripts/wine-env,
# which keeps one wineserver up for the whole run.

set(CMAKE_SYSTEM_NAME Windows)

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
    "${_cvca_triplet} compilers not found; run scripts/build-windows-libs")
endif()
set(CMAKE_C_COMPILER "${_cvca_cc}")
set(CMAKE_CXX_COMPILER "${_cvca_cxx}")
if(_cvca_rc)
  set(CMAKE_RC_COMPILER "${_cvca_rc}")
else()
  set(CMAKE_RC_COMPILER ${_cvca_triplet}-windres)
endif()

# Prefix holding the statically built Windows dependencies.
if(NOT ${_cvca_prefix_var})
  if(DEFINED ENV{${_cvca_prefix_var}} AND NOT "$ENV{${_cvca_prefix_var}}" STREQUAL "")
    set(_cvca_prefix "$ENV{${_cvca_prefix_var}}")
  else()
    set(_cvca_prefix "${_cvca_prefix_default}")
  endif()
  set(${_cvca_prefix_var} "${_cvca_prefix}" CACHE PATH
      "Prefix with the static ${CMAKE_SYSTEM_PROCESSOR} Windows dependencies (see scripts/build-windows-libs)")
endif()
set(_cvca_windows_prefix "${${_cvca_prefix_var}}")
# try_compile() projects re-read this file; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${_cvca_prefix_var})

set(CMAKE_FIND_ROOT_PATH "/usr/${_cvca_triplet}" "${_cvca_windows_prefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindOpenSSL: use the static libcrypto/libssl from the prefix. With static
# libraries the module adds ws2_32 and crypt32 to OpenSSL::Crypto itself;
# list them (and bcrypt, harmless when unused) after OpenSSL::Crypto anyway:
#   target_link_libraries(x PRIVATE OpenSSL::Crypto ws2_32 crypt32 bcrypt)
if(NOT OPENSSL_ROOT_DIR)
  set(OPENSSL_ROOT_DIR "${_cvca_windows_prefix}")
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Run the produced .exe files under Wine (ctest, gtest_discover_tests):
# scripts/wine-run picks the loader and the project's Wine prefix of the
# program's architecture, whether or not the caller went through
# scripts/wine-env. An emulator given on the command line or by a preset (a
# cache entry) wins.
if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  get_filename_component(_cvca_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_cvca_source_dir}/scripts/wine-run")
endif()

# Discover gtest cases when ctest runs (under scripts/wine-env), not as a
# post-build step that would start Wine in the middle of the build.
if(NOT DEFINED CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
