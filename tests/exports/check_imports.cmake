# Fails when a Windows module imports anything but system DLLs: the library
# must carry its C and C++ runtime statically.
#   -DMODULE=path -DOBJDUMP=i686-w64-mingw32-objdump
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" rows "${dump}")
set(system_dlls
  kernel32.dll user32.dll advapi32.dll msvcrt.dll ntdll.dll ws2_32.dll crypt32.dll bcrypt.dll
  wintrust.dll winhttp.dll iphlpapi.dll shell32.dll ole32.dll oleaut32.dll userenv.dll wtsapi32.dll
  secur32.dll version.dll shlwapi.dll rpcrt4.dll psapi.dll gdi32.dll)
set(bad "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^DLL Name: " "" name "${row}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  list(FIND system_dlls "${lower}" at)
  if(at EQUAL -1 AND NOT lower MATCHES "^api-ms-win-")
    list(APPEND bad "${name}")
  endif()
  message(STATUS "imports ${name}")
endforeach()
if(bad)
  message(FATAL_ERROR "${MODULE} imports non-system DLLs: ${bad}")
endif()
