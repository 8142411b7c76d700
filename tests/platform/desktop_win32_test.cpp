// The Windows desktop backend starts a real program: the three strings reach
// it unit for unit, unpaired surrogates included.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fakes/temp_dir.h"
#include "platform/desktop.h"

namespace {

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring OwnDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring own(path, n);
  return own.substr(0, own.find_last_of(L'\\'));
}

// Waits for the started program's record; nothing is timed here, the wait
// only bounds a program that never starts.
std::u16string ReadRecord(const std::wstring& path) {
  for (int i = 0; i < 600 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return u"<no record>";
  std::u16string record(32768, u'\0');
  DWORD read = 0;
  ReadFile(file, record.data(), static_cast<DWORD>(record.size() * 2), &read, nullptr);
  CloseHandle(file);
  record.resize(read / 2);
  return record;
}

TEST(Win32DesktopTest, StringsReachTheStartedProgramUnitForUnit) {
  cvca::fakes::TempDir scratch;
  const std::u16string base = scratch.path().u16string();
  // A directory and a program whose names hold unpaired surrogates, where
  // the file system keeps such names (NTFS does); else plain names.
  std::u16string directory = base + u"\\d" + char16_t(0xDC01);
  bool oddNames = CreateDirectoryW(Wide(directory).c_str(), nullptr) != 0;
  if (!oddNames) {
    directory = base + u"\\d";
    ASSERT_TRUE(CreateDirectoryW(Wide(directory).c_str(), nullptr));
  }
  const std::u16string program = directory + (oddNames ? std::u16string(u"\\p") + char16_t(0xD801) : u"\\p") + u".exe";
  ASSERT_TRUE(CopyFileW((OwnDirectory() + L"\\cvca_launch_probe.exe").c_str(), Wide(program).c_str(), TRUE));
  const std::u16string commandLine = u"\"" + program + u"\" /x " + char16_t(0xD83D) + u" " + char16_t(0xDE00) +
                                     u"y \U0001F600";
  if (!oddNames) std::printf("the file system refused names with unpaired surrogates: only the command line has them\n");

  auto& desktop = cvca::platform::GetDesktop();
  const auto own = desktop.OpenShellProcess(GetCurrentProcessId());
  ASSERT_NE(own, nullptr);
  const auto token = own->OpenToken();
  ASSERT_NE(token, nullptr);
  const auto primary = token->DuplicatePrimary();
  ASSERT_NE(primary, nullptr);
  const auto creator = desktop.LoadProcessCreator();
  ASSERT_NE(creator, nullptr);
  if (!creator->CreateWithToken(*primary, program.c_str(), commandLine.c_str(), directory.c_str())) {
    if (GetLastError() == ERROR_PRIVILEGE_NOT_HELD) GTEST_SKIP() << "starting with a token needs SeImpersonatePrivilege";
    FAIL() << "CreateProcessWithTokenW failed: " << GetLastError();
  }
  EXPECT_EQ(ReadRecord(Wide(directory) + L"\\launched.bin"), commandLine + u'\0' + directory);
}

}  // namespace
