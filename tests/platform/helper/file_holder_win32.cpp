// Holds a file open the way the C runtime's fopen does (read access, read
// and write sharing, no delete sharing), as the agent's service or tray
// holds local.xml while it reads its configuration. Prints "held" once the
// file is open, then keeps it open until a file named FILE.stop appears
// beside it, or at most SECONDS (default 120), so that it never outlives a
// test that forgot it.
//   cvca_file_holder FILE [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: cvca_file_holder FILE [SECONDS]\n", stderr);
    return 2;
  }
  const std::wstring path = argv[1];
  const long seconds = argc == 3 ? std::wcstol(argv[2], nullptr, 10) : 120;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cvca_file_holder: cannot open the file: %lu\n", GetLastError());
    return 3;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  const std::wstring stop = path + L".stop";
  for (long waited = 0; waited < seconds * 20; ++waited) {
    if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  CloseHandle(file);
  return 0;
}
