# The direction of includes between the base, the core and the platform
# backends.
#   cmake -DSOURCE_DIR=<repository>/src -P check_includes.cmake
#
# src/ holds four layers:
#   base     src/base/**: UTF conversion, text helpers and resource owners,
#            below everything else;
#   backend  src/platform/posix/**, src/platform/win32/**: the adapters to one
#            operating system;
#   seam     the files directly in src/platform: the interfaces and the small
#            header-only helpers both sides share;
#   core     everything else under src/.
# The rules:
#   - the base includes only the base and tests no platform macro;
#   - a backend includes the base, the seam and its own backend, nothing of the
#     core and nothing of the other backend;
#   - the seam includes the base and the seam (frame/status.h would be the one
#     core header allowed there, for a status type an interface returns);
#   - the core includes the base, the core and the seam, never a backend, and
#     does not test _WIN32 (or any other platform macro): what differs per
#     platform is behind the seam.
# A generated header "cvca/NAME.h" belongs where its NAME.h.in lives.
# Only quoted includes count; system headers (<...>) are the backends' own.
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_includes: SOURCE_DIR (the src folder) is required")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(seam_may_include_from_core "frame/status.h")

# The layer of a path relative to src/ ("" when it is not a layer's file).
function(layer_of relative out)
  if(relative MATCHES "^base/")
    set(${out} "base" PARENT_SCOPE)
  elseif(relative MATCHES "^platform/(posix|win32)/")
    set(${out} "backend:${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(relative MATCHES "^platform/[^/]+$")
    set(${out} "seam" PARENT_SCOPE)
  else()
    set(${out} "core" PARENT_SCOPE)
  endif()
endfunction()

# The file under src/ an include names: a generated header by its template.
function(resolve_include name out)
  set(${out} "" PARENT_SCOPE)
  if(name MATCHES "^cvca/([^/]+)$")
    file(GLOB_RECURSE templates RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*/${CMAKE_MATCH_1}.in")
    list(LENGTH templates count)
    if(count EQUAL 1)
      set(${out} "${templates}" PARENT_SCOPE)
    endif()
  elseif(EXISTS "${SOURCE_DIR}/${name}")
    set(${out} "${name}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h.in"
     "${SOURCE_DIR}/*.cpp.in")
list(SORT sources)
set(violations "")
foreach(source IN LISTS sources)
  layer_of("${source}" from)
  file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*(include[ \t]*\"|if|elif)")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name "${CMAKE_MATCH_1}")
      resolve_include("${name}" target)
      if(target STREQUAL "")
        continue()  # not a file of src/ (a test's or a tool's header)
      endif()
      layer_of("${target}" to)
      set(bad FALSE)
      if(from STREQUAL "base")
        if(NOT to STREQUAL "base")
          set(bad TRUE)
        endif()
      elseif(to STREQUAL "base")
        # Every layer may use the base.
      elseif(from MATCHES "^backend:")
        if(NOT to STREQUAL "seam" AND NOT to STREQUAL from)
          set(bad TRUE)
        endif()
      elseif(from STREQUAL "seam")
        if(NOT to STREQUAL "seam" AND NOT (to STREQUAL "core" AND name IN_LIST seam_may_include_from_core))
          set(bad TRUE)
        endif()
      elseif(to MATCHES "^backend:")
        set(bad TRUE)
      endif()
      if(bad)
        list(APPEND violations "${source} (${from}) includes \"${name}\" (${to})")
      endif()
    elseif((from STREQUAL "core" OR from STREQUAL "base") AND line MATCHES "(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|__MINGW32__)")
      list(APPEND violations "${source} (${from}) tests a platform macro: ${line}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes across the layers:\n  ${text}")
endif()
list(LENGTH sources checked)
message(STATUS "check_includes: ${checked} files keep the include direction")
