# Cross toolchain: 64-bit Windows (x86_64) with mingw-w64, built on Debian.
#
#   cmake --preset win64      (or: cmake -S . -B build-win64 -G Ninja
#                                  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake)
#
# Third-party libraries (Expat, JsonCpp, OpenSSL, GoogleTest) are looked up in
# the prefix that scripts/build-windows-libs fills. It is taken, in this order,
# from -DCVCA_WIN64_PREFIX=..., the CVCA_WIN64_PREFIX environment variable, or
# $HOME/.cache/cvca/win64-x86_64.

set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_cvca_triplet x86_64-w64-mingw32)
set(_cvca_prefix_var CVCA_WIN64_PREFIX)
set(_cvca_prefix_default "$ENV{HOME}/.cache/cvca/win64-x86_64")
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake")
