# Cases for check_includes.cmake: small source trees, each with one include
# that keeps or breaks the direction, and whether the check must pass.
#   cmake -DCHECK=<path>/check_includes.cmake -DWORK_DIR=<scratch> -P check_includes_cases.cmake
cmake_minimum_required(VERSION 3.20)

# name | file | its text | expected result (PASS or FAIL)
set(cases
  "backend includes the seam|platform/posix/a_posix.cpp|#include \"platform/files.h\"|PASS"
  "backend includes its own backend|platform/win32/a_win32.cpp|#include \"platform/win32/helper.h\"|PASS"
  "backend includes a core header|platform/posix/a_posix.cpp|#include \"frame/unicode.h\"|FAIL"
  "backend includes a core header, spaced|platform/win32/a_win32.cpp|  #  include \"xml/xml.h\"|FAIL"
  "backend includes the core's generated header|platform/posix/a_posix.cpp|#include \"cvca/system_config.h\"|FAIL"
  "backend includes the seam's generated header|platform/posix/a_posix.cpp|#include \"cvca/platform_config.h\"|PASS"
  "backend includes the other backend|platform/posix/a_posix.cpp|#include \"platform/win32/helper.h\"|FAIL"
  "core includes the seam|system/a.cpp|#include \"platform/files.h\"|PASS"
  "core includes a backend|frame/a.cpp|#include \"platform/posix/helper.h\"|FAIL"
  "core tests _WIN32|xml/a.cpp|#ifdef _WIN32|FAIL"
  "core tests a platform macro in an expression|xml/a.cpp|#if defined(__linux__) && 1|FAIL"
  "backend tests _WIN32|platform/win32/a_win32.cpp|#ifdef _WIN32|PASS"
  "seam includes the seam|platform/b.h|#include \"platform/files.h\"|PASS"
  "seam includes the status type|platform/b.h|#include \"frame/status.h\"|PASS"
  "seam includes another core header|platform/b.h|#include \"frame/unicode.h\"|FAIL"
  "seam includes a backend|platform/b.h|#include \"platform/posix/helper.h\"|FAIL"
  "system header in a backend|platform/posix/a_posix.cpp|#include <frame/unicode.h>|PASS"
  "include of a file outside src|platform/posix/a_posix.cpp|#include \"fakes/fake.h\"|PASS"
  "backend includes the base|platform/win32/a_win32.cpp|#include \"base/utf.h\"|PASS"
  "seam includes the base|platform/b.h|#include \"base/utf.h\"|PASS"
  "core includes the base|xml/a.cpp|#include \"base/utf.h\"|PASS"
  "base includes the base|base/a.cpp|#include \"base/utf.h\"|PASS"
  "base includes a core header|base/a.cpp|#include \"frame/status.h\"|FAIL"
  "base includes the seam|base/a.h|#include \"platform/files.h\"|FAIL"
  "base includes a backend|base/a.cpp|#include \"platform/posix/helper.h\"|FAIL"
  "base includes a generated header|base/a.cpp|#include \"cvca/platform_config.h\"|FAIL"
  "base tests _WIN32|base/a.cpp|#ifdef _WIN32|FAIL"
)

# The tree every case starts from: one file of each kind an include may name.
set(base_files
  platform/files.h platform/platform_config.h.in platform/posix/helper.h platform/win32/helper.h
  frame/unicode.h frame/status.h xml/xml.h system/system_config.h.in base/utf.h)

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 text)
  list(GET fields 3 expected)
  math(EXPR index "${index} + 1")
  set(root "${WORK_DIR}/case${index}/src")
  file(REMOVE_RECURSE "${WORK_DIR}/case${index}")
  foreach(base IN LISTS base_files)
    file(WRITE "${root}/${base}" "// ${base}\n")
  endforeach()
  file(WRITE "${root}/${file}" "// ${name}\n${text}\nint x;\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(actual PASS)
  else()
    set(actual FAIL)
    # A failure names the offending file.
    if(NOT err MATCHES "${file}")
      list(APPEND failures "${name}: the failure does not name ${file}: ${err}")
    endif()
  endif()
  if(NOT actual STREQUAL expected)
    list(APPEND failures "${name}: expected ${expected}, got ${actual}: ${err}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "check_includes cases:\n  ${text}")
endif()
