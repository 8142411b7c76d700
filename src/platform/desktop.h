// The interactive desktop: its shell, the shell's token, and starting a
// program with a token of the desktop user.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/seam.h"

namespace cvca::platform {

// A token of the desktop user; destruction closes it.
class UserToken {
 public:
  virtual ~UserToken() = default;
  // A primary token (query, assign-primary, duplicate, adjust-default and
  // adjust-session rights, impersonation level); null with the last error.
  virtual std::unique_ptr<UserToken> DuplicatePrimary() = 0;
};

// The shell's process opened for query; destruction closes it.
class ShellProcess {
 public:
  virtual ~ShellProcess() = default;
  // The process's token with the duplicate right; null with the last error.
  virtual std::unique_ptr<UserToken> OpenToken() = 0;
};

// The run-time bound process-creation function; destruction releases its library.
class ProcessCreator {
 public:
  virtual ~ProcessCreator() = default;
  // Starts a program with a primary token on the user's default desktop,
  // with no environment block of ours and no window settings; closes the new
  // process's handles and does not wait. The strings are UTF-16 exactly as
  // the installer passed them (a file name may hold an unpaired surrogate);
  // absent (null) strings are passed absent. False with the last error when
  // the process was not created.
  virtual bool CreateWithToken(UserToken& primary, const char16_t* application, const char16_t* commandLine,
                               const char16_t* currentDirectory) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The desktop shell's window, none when no shell runs.
  virtual std::optional<std::uintptr_t> ShellWindow() = 0;
  // The process that owns a window; 0 on failure.
  virtual std::uint32_t WindowProcessId(std::uintptr_t window) = 0;
  // Opens a process for query; null with the last error.
  virtual std::unique_ptr<ShellProcess> OpenShellProcess(std::uint32_t id) = 0;
  // Looks up the process-creation function; null when it is not available.
  virtual std::unique_ptr<ProcessCreator> LoadProcessCreator() = 0;
};

inline Desktop& GetDesktop() { return Get<Desktop>(); }

}  // namespace cvca::platform
