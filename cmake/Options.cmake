# Build settings of the library.
set(CVCA_CONFIG_PUBLIC_KEY "${PROJECT_SOURCE_DIR}/demo/keys/config-public.pem" CACHE FILEPATH
    "PEM public key (SubjectPublicKeyInfo) that verifies signed configuration documents; the default is the DEMO key")
if(WIN32)
  # The Windows builds convert with the system's own ANSI code page.
  if(DEFINED CVCA_ANSI_CODE_PAGE)
    message(WARNING "CVCA_ANSI_CODE_PAGE is a setting of the POSIX build; the Windows builds use the system's "
                    "ANSI code page: ignored, and removed from the cache")
    unset(CVCA_ANSI_CODE_PAGE CACHE)
    unset(CVCA_ANSI_CODE_PAGE)
  endif()
else()
  set(CVCA_ANSI_CODE_PAGE "1252" CACHE STRING
      "Stand-in for the system's ANSI code page (legacy text, system texts of narrow error lines): 1252 or 28591")
endif()
option(CVCA_TOLERATE_SERVER_CERTIFICATE_ERRORS
       "Accept HTTPS event endpoints whose certificate has an unknown issuer, a wrong name or usage, or is out of date (default: such endpoints are refused)" OFF)
set(CVCA_HTTPS_EXTRA_ROOT "" CACHE FILEPATH
    "PEM root certificate that HTTPS event endpoints may chain to besides the system's roots; built into the library (empty: none)")
option(CVCA_HTTPS_TEST_CA
       "Test builds only: make a throw-away root CA in the build directory (test-ca/) and trust it for HTTPS" OFF)
option(CVCA_WERROR "Treat warnings as errors" OFF)
option(CVCA_BUILD_TESTS "Build the tests" ON)
option(CVCA_FUZZ "Build the libFuzzer targets (clang)" OFF)
option(CVCA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(CVCA_E2E_WIN32_RUNNER "" CACHE FILEPATH
    "cvca.exe of the i686 Windows build: the end-to-end tests also run through it under 32-bit Wine")
set(CVCA_E2E_WIN64_RUNNER "" CACHE FILEPATH
    "cvca.exe of the x86_64 Windows build: the end-to-end tests also run through it under 64-bit Wine")

if(NOT EXISTS "${CVCA_CONFIG_PUBLIC_KEY}")
  message(FATAL_ERROR "CVCA_CONFIG_PUBLIC_KEY: no such file: ${CVCA_CONFIG_PUBLIC_KEY}")
endif()
if(NOT WIN32 AND NOT CVCA_ANSI_CODE_PAGE MATCHES "^(1252|28591)$")
  message(FATAL_ERROR "CVCA_ANSI_CODE_PAGE must be 1252 or 28591")
endif()

find_package(EXPAT REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(GTest QUIET)
find_package(benchmark QUIET)
if(CVCA_BUILD_TESTS AND NOT GTest_FOUND)
  message(FATAL_ERROR "GoogleTest not found: run scripts/bootstrap, or pass -DCVCA_BUILD_TESTS=OFF")
endif()
if(benchmark_FOUND AND NOT CMAKE_CROSSCOMPILING AND NOT CVCA_SANITIZE AND NOT CVCA_FUZZ)
  set(CVCA_BUILD_BENCH ON)
else()
  set(CVCA_BUILD_BENCH OFF)
endif()

if(CVCA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # Every function and object in a section of its own (the static libraries
  # of scripts/build-windows-libs are built the same way), and links that keep
  # only what they reach: the DLL carries no unused code of its libraries.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
  # The link options of every Windows module: the C and C++ runtimes and the
  # threads library linked in, so that each imports system DLLs only
  # (tests/exports/check_imports.cmake).
  set(CVCA_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
  # Optimised for size: nothing in the library is bound by the processor.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-Os)
  endif()
  set(CVCA_PLATFORM_DIR win32)
  set(CVCA_EXPORT_CHAR wchar_t)
  set(CVCA_PATH_SEPARATOR "\\\\")
  set(CVCA_EXPORT_ATTRIBUTE "__declspec(dllexport)")
  set(CVCA_CALL_ATTRIBUTE "__cdecl")
else()
  set(CVCA_PLATFORM_DIR posix)
  set(CVCA_EXPORT_CHAR char16_t)
  set(CVCA_PATH_SEPARATOR "/")
  set(CVCA_EXPORT_ATTRIBUTE "__attribute__((visibility(\"default\")))")
  set(CVCA_CALL_ATTRIBUTE "")
endif()

# System actions.
set(CVCA_SERVICE_WAIT_LIMIT_MS "600000" CACHE STRING
    "Longest time caServiceStart/caServiceStop wait for a service, in milliseconds (default 10 minutes)")
set(CVCA_PUBLISHER_SUBJECT "Corvane Corporation" CACHE STRING
    "Subject name of the publisher's code-signing certificate that caVerifyTrust accepts")
set(CVCA_TRUST_EXTRA_ROOT "" CACHE FILEPATH
    "PEM root certificate the POSIX signature verifier trusts besides the system's roots (empty: none)")
set(CVCA_DESKTOP_SHELL "gnome-shell" CACHE STRING
    "Executable file name of the desktop shell whose owner caExecute starts programs as (POSIX)")
if(NOT CVCA_SERVICE_WAIT_LIMIT_MS MATCHES "^[1-9][0-9]*$" OR CVCA_SERVICE_WAIT_LIMIT_MS GREATER 4294967295)
  message(FATAL_ERROR "CVCA_SERVICE_WAIT_LIMIT_MS must be a positive number of milliseconds below 2^32")
endif()
if(CVCA_PUBLISHER_SUBJECT MATCHES "[\"\\\\]" OR CVCA_DESKTOP_SHELL MATCHES "[\"\\\\/]" OR CVCA_TRUST_EXTRA_ROOT MATCHES "[\"\\\\]")
  message(FATAL_ERROR "CVCA_PUBLISHER_SUBJECT, CVCA_DESKTOP_SHELL and CVCA_TRUST_EXTRA_ROOT must not hold quotes or backslashes (and the shell name no slash)")
endif()
if(NOT CVCA_HTTPS_EXTRA_ROOT STREQUAL "" AND CVCA_HTTPS_TEST_CA)
  message(FATAL_ERROR "CVCA_HTTPS_EXTRA_ROOT and CVCA_HTTPS_TEST_CA exclude each other")
endif()
if(WIN32 AND (CVCA_HTTPS_TEST_CA OR NOT CVCA_HTTPS_EXTRA_ROOT STREQUAL ""))
  message(FATAL_ERROR "CVCA_HTTPS_EXTRA_ROOT and CVCA_HTTPS_TEST_CA: the Windows transport trusts the system's roots only")
endif()
set(CVCA_HTTPS_ROOT_FILE "${CVCA_HTTPS_EXTRA_ROOT}")
if(CVCA_HTTPS_TEST_CA)
  include(${CMAKE_CURRENT_LIST_DIR}/TestCa.cmake)  # sets CVCA_HTTPS_ROOT_FILE and CVCA_HTTPS_TEST_CA_DIR
endif()
if(NOT CVCA_TRUST_EXTRA_ROOT STREQUAL "" AND NOT EXISTS "${CVCA_TRUST_EXTRA_ROOT}")
  message(FATAL_ERROR "CVCA_TRUST_EXTRA_ROOT: no such file: ${CVCA_TRUST_EXTRA_ROOT}")
endif()
