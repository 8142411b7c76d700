# Cross toolchain: 32-bit Windows (i686) with mingw-w64, built on Debian.
#
#   cmake --preset win32      (or: cmake -S . -B build-win32 -G Ninja
#                                  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake)
#
# Third-party libraries (Expat, JsonCpp, OpenSSL, GoogleTest) are looked up in
# the prefix that scripts/build-windows-libs fills. It is taken, in this order,
# from -DCVCA_WIN32_PREFIX=..., the CVCA_WIN32_PREFIX environment variable, or
# $HOME/.cache/cvca/win32-i686.

set(CMAKE_SYSTEM_PROCESSOR i686)
set(_cvca_triplet i686-w64-mingw32)
set(_cvca_prefix_var CVCA_WIN32_PREFIX)
set(_cvca_prefix_default "$ENV{HOME}/.cache/cvca/win32-i686")
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake")
