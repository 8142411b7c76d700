# Cases for check_status_codes.cmake: a small source tree of the three places
# that name the library's status codes, changed in one spot per case, and
# whether the check must pass.
#   cmake -DCHECK=<path>/check_status_codes.cmake -DWORK_DIR=<scratch> -P check_status_codes_cases.cmake
cmake_minimum_required(VERSION 3.20)

set(status_h [=[
inline constexpr Status kStatusFail = MakeStatus(0x80004005u);            // E_FAIL
inline constexpr Status CVN_E_CONFIG_MISSING_VALUE = MakeStatus(0xC1030001u);
inline constexpr Status CVN_E_HTTP_READ = MakeStatus(0xC1050006u);
inline constexpr Status E_INJECTED_BUFFER_TOO_SMALL = MakeStatus(0x80380001u);
]=])
set(messages_posix_cpp [=[
constexpr MessageRow kNetworkTexts[] = {
    {12002, u"The operation timed out\r\n"},
};
constexpr MessageRow kLibraryTexts[] = {
    {0xC1030001, u"A required configuration value is missing.\r\n"},
    {0xC1050006, u"The response of the server could not be read.\r\n"},
};
]=])
set(vlx_mc [=[
MessageIdTypedef=DWORD
SeverityNames=(Success=0x0:STATUS_SEVERITY_SUCCESS
               Error=0x3:STATUS_SEVERITY_ERROR)
FacilityNames=(Config=0x103:FACILITY_CVN_CONFIG
               Http=0x105:FACILITY_CVN_HTTP)
LanguageNames=(English=0x409:MSG00409)

MessageId=0x1
Severity=Error
Facility=Config
SymbolicName=CVN_E_CONFIG_MISSING_VALUE
Language=English
A required configuration value is missing.
.

MessageId=0x6
Severity=Error
Facility=Http
SymbolicName=CVN_E_HTTP_READ
Language=English
The response of the server could not be read.
.
]=])

# name | file changed | text replaced | replacement | expected result (PASS or FAIL) | what a failure says
set(cases
  "the three agree|status.h|||PASS|"
  "a value differs in the constants|status.h|0xC1050006u|0xC1050007u|FAIL|0xC1050006 is missing from status.h"
  "a value differs in the POSIX table|messages_posix.cpp|0xC1050006|0xC1050007|FAIL|0xC1050006 is missing from messages_posix.cpp"
  "a message number differs in the message table|vlx.mc|MessageId=0x6|MessageId=0x7|FAIL|0xC1050006 is missing from vlx.mc"
  "a facility differs in the message table|vlx.mc|Http=0x105|Http=0x106|FAIL|0xC1050006 is missing from vlx.mc"
  "a symbol differs in the message table|vlx.mc|SymbolicName=CVN_E_HTTP_READ|SymbolicName=CVN_E_HTTP_READING|FAIL|named CVN_E_HTTP_READ in status.h but CVN_E_HTTP_READING in vlx.mc"
  "a text differs in the POSIX table|messages_posix.cpp|could not be read.|could not be read|FAIL|0xC1050006: texts differ"
  "a text differs in the message table|vlx.mc|value is missing.|value is absent.|FAIL|0xC1030001: texts differ"
  "the POSIX text lacks its line end|messages_posix.cpp|is missing.\\r\\n|is missing.|FAIL|0xC1030001: texts differ"
  "a code missing from the constants|status.h|CVN_E_HTTP_READ = MakeStatus(0xC1050006u)|CVN_E_HTTP_READ = MakeStatus(0x80050006u)|FAIL|0xC1050006 is missing from status.h"
  "a code missing from the POSIX table|messages_posix.cpp|{0xC1050006, u\"The response of the server could not be read.\\r\\n\"},||FAIL|0xC1050006 is missing from messages_posix.cpp"
  "a text on two lines in the message table only|vlx.mc|could not be read.|could not\nbe read.|FAIL|0xC1050006: texts differ"
  "a text on two lines in both|both|could not be read.|could not\nbe read.|PASS|"
  "an unknown facility in the message table|vlx.mc|Facility=Http|Facility=Web|FAIL|unknown facility Web"
  "a text of the message table not closed|vlx.mc|be read.\n.|be read.|FAIL|has no closing"
  "a code listed twice in the POSIX table|messages_posix.cpp|{0xC1050006,|{0xC1030001, u\"A required configuration value is missing.\\r\\n\"},\n    {0xC1050006,|FAIL|0xC1030001 is listed twice in messages_posix.cpp"
)

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 changed)
  list(GET fields 2 from)
  list(GET fields 3 to)
  list(GET fields 4 expected)
  list(GET fields 5 says)
  math(EXPR index "${index} + 1")
  set(root "${WORK_DIR}/case${index}/src")
  file(REMOVE_RECURSE "${WORK_DIR}/case${index}")
  # The fixture's files: where each goes, and the variable holding its text.
  foreach(file "frame/status.h|status_h" "platform/posix/messages_posix.cpp|messages_posix_cpp"
               "platform/win32/vlx/vlx.mc|vlx_mc")
    string(REPLACE "|" ";" file "${file}")
    list(GET file 0 path)
    list(GET file 1 variable)
    get_filename_component(base "${path}" NAME)
    set(text "${${variable}}")
    if(NOT from STREQUAL "" AND (changed STREQUAL base OR (changed STREQUAL "both" AND NOT base STREQUAL "status.h")))
      set(replacement "${to}")
      if(changed STREQUAL "both" AND base STREQUAL "messages_posix.cpp")
        # The same text in the POSIX table: each line ends in CR LF.
        string(REPLACE "\n" "\\r\\n" replacement "${replacement}")
      endif()
      string(FIND "${text}" "${from}" at)
      if(at EQUAL -1)
        list(APPEND failures "${name}: the fixture holds no \"${from}\" in ${base}")
      endif()
      string(REPLACE "${from}" "${replacement}" text "${text}")
    endif()
    file(WRITE "${root}/${path}" "${text}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(actual PASS)
  else()
    set(actual FAIL)
  endif()
  if(actual STREQUAL "FAIL" AND NOT err MATCHES "${says}")
    list(APPEND failures "${name}: the failure does not say \"${says}\": ${err}")
  endif()
  if(NOT actual STREQUAL expected)
    list(APPEND failures "${name}: expected ${expected}, got ${actual}: ${err}")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "cases of the status-code check failed:\n  ${failures}")
endif()
list(LENGTH cases count)
message(STATUS "status-code check: ${count} cases as expected")
