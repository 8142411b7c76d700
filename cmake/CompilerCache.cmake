# A compiler cache (ccache) in front of every compiler of the build, the cross
# compilers and clang included, when it is installed (scripts/bootstrap
# installs it). Its results are shared between clones of the project at any
# path on one machine:
#   - base_dir is the source tree, so ccache hashes the paths below it (the
#     sources, -I folders, the build folder inside the tree) relative to the
#     build folder;
#   - the debug information names the source tree as "." (-fdebug-prefix-map),
#     so the build folder's own path need not be hashed either.
# Paths compiled in as values (definitions such as CVCA_SOURCE_DIR, generated
# headers) are hashed as they are: two clones never share such an object.
# The cache lives in ccache's own default folder (~/.cache/ccache) unless
# CCACHE_DIR says otherwise.
option(CVCA_COMPILER_CACHE "Compile through ccache when it is installed" ON)

if(CVCA_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(CVCA_CCACHE_PROGRAM ccache)
  find_program(CVCA_ENV_PROGRAM env)
  if(CVCA_CCACHE_PROGRAM AND CVCA_ENV_PROGRAM)
    set(_cvca_launcher ${CVCA_ENV_PROGRAM} "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" ${CVCA_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_cvca_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_cvca_launcher})
    add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
  endif()
endif()
