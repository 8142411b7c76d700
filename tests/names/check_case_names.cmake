# Every case of a table test has a name of its own, and its row prints as
# words: a failure line then says which case failed.
#   cmake -DPROGRAM=<gtest program> [-DEMULATOR=<runner>] -P check_case_names.cmake
# A case named only by its index ("/3") needs a name generator; a row printed
# as "N-byte object <..>" needs a PrintTo for its type.
cmake_minimum_required(VERSION 3.20)

if(NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<gtest program> [-DEMULATOR=<runner>] -P check_case_names.cmake")
endif()
set(command ${PROGRAM} --gtest_list_tests)
if(EMULATOR)
  set(command ${EMULATOR} ${command})
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}): ${err}")
endif()

# Brackets and semicolons in printed rows would split the list.
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(problems "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ]")
    string(REGEX REPLACE "\\..*" "" suite "${line}")
    continue()
  endif()
  string(STRIP "${line}" test)
  string(REGEX REPLACE " *#.*" "" name "${test}")
  if(name MATCHES "/[0-9]+$")
    list(APPEND problems "${suite}.${name}: the case has only a number (give the instantiation a name generator)")
  endif()
  if(test MATCHES "GetParam\\(\\) = [0-9]+-byte object")
    list(APPEND problems "${suite}.${name}: its row prints as bytes (give the row type a PrintTo)")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "cases without a readable name in ${PROGRAM}:\n  ${text}")
endif()
message(STATUS "every table case of ${PROGRAM} has a name and prints as one")
