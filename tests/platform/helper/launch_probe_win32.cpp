// Started by the desktop launch tests: writes the command line it was given
// and its current directory, as raw UTF-16 units separated by one 0 unit, to
// "launched.bin" in that directory (through "launched.partial", so a reader
// never sees half of it).
#include <windows.h>

#include <cwchar>
#include <string>

int main() {
  std::wstring record = GetCommandLineW();
  record.push_back(L'\0');
  wchar_t directory[4096];
  const DWORD length = GetCurrentDirectoryW(4096, directory);
  if (length == 0 || length >= 4096) return 2;
  record.append(directory, length);
  HANDLE file = CreateFileW(L"launched.partial", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(record.size() * sizeof(wchar_t));
  const BOOL ok = WriteFile(file, record.data(), size, &written, nullptr);
  CloseHandle(file);
  if (!ok || written != size) return 4;
  return MoveFileW(L"launched.partial", L"launched.bin") ? 0 : 5;
}
