#include "legacy/convert_config.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "cvca/build_config.h"
#include "frame/conversions.h"
#include "frame/install_log.h"
#include "frame/unicode.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::legacy {
namespace {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// What a text-mode write puts on the disk: every LF preceded by a CR.
std::string TextModeBytes(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length + length / 16);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::int32_t ConvertConfig(const char16_t* directory) {
  if (directory == nullptr) return 0;
  auto& files = platform::GetFileSystem();
  auto& errors = platform::GetErrors();

  // The separator is always added: a directory that ends in one gives two.
  std::u16string oldName(directory);
  oldName += static_cast<char16_t>(kPathSeparator);
  std::u16string newName = oldName;
  oldName += u"local.xml";
  newName += u"local.old";
  const std::string oldPath = Utf16ToUtf8(oldName);
  const std::string newPath = Utf16ToUtf8(newName);
  InstallLog::TraceW(TRACE_INSTALL, u"caConvertConfigW: getting old xml file %s new file %s\r", oldName, newName);

  platform::FileInfo info;
  if (!files.Stat(oldPath, info)) {
    InstallLog::ErrorW(u"caConvertConfigW: _wstat %s", oldName);
    return 1;
  }
  std::string bytes;
  try {
    if (info.size >= std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
    bytes.resize(static_cast<std::size_t>(info.size) + 1);
  } catch (const std::bad_alloc&) {
    errors.SetLastError(platform::win_error::kNotEnoughMemory);
    InstallLog::Error("caConvertConfig: malloc");
    return 1;
  }
  const std::size_t size = static_cast<std::size_t>(info.size);
  {
    std::unique_ptr<platform::File> file;
    if (info.isDirectory) {
      errors.SetLastError(platform::win_error::kAccessDenied);
    } else {
      file = files.Open(oldPath, platform::OpenMode::kRead);
    }
    if (!file) {
      InstallLog::Error("caConvertConfig: _tfopen_s");
      return 1;
    }
    std::size_t total = 0;
    while (total < size) {
      std::size_t got = 0;
      if (!file->Read(bytes.data() + total, size - total, got) || got == 0) break;
      total += got;
    }
    if (total != size) {
      InstallLog::Error("caConvertConfig: fread %i failed", static_cast<std::int32_t>(size));
      return 1;
    }
  }
  bytes[size] = '\0';

  // The text up to its first zero byte, from the ANSI code page to UTF-8.
  std::unique_ptr<char16_t, FreeDeleter> wide(Util::AnsiToWide(bytes.c_str()));
  std::unique_ptr<char, FreeDeleter> utf8(wide ? Util::Directory(wide.get()) : nullptr);
  if (utf8) {
    if (!files.Move(oldPath, newPath)) {
      // Also when a local.old is there already: local.xml stays as it is.
      InstallLog::ErrorW(u"caConvertConfigW: failed to move %s to %s", oldName, newName);
    } else {
      // From here on only local.old holds the configuration: if the new
      // local.xml cannot be written whole, the old file takes its name back.
      auto restore = [&] {
        if (files.Replace(newPath, oldPath)) {
          InstallLog::TraceW(TRACE_INSTALL, u"caConvertConfig: moved %s back to %s\r", newName, oldName);
        } else {
          InstallLog::ErrorW(u"caConvertConfig: failed to move %s back to %s", newName, oldName);
        }
      };
      // The new local.xml is written beside its name and put in place in
      // one step, so a link someone placed at the name in the meantime is
      // replaced, not written through.
      const std::size_t length = std::char_traits<char>::length(utf8.get());
      const std::string onDisk = TextModeBytes(utf8.get(), length);
      const platform::WriteStep step = platform::WriteReplacing(files, oldPath, onDisk);
      if (step == platform::WriteStep::kCreate) {
        const std::uint32_t error = errors.GetLastError();
        InstallLog::Error("caConvertConfig: _tfopen_s %i ", static_cast<std::int32_t>(error));
        restore();
        return 1;
      }
      const bool written = step == platform::WriteStep::kDone;
      InstallLog::Trace(TRACE_INSTALL, "%i to %i", static_cast<std::int32_t>(length),
                        static_cast<std::int32_t>(written ? length : 0));
      if (!written) {
        InstallLog::Error("caConvertConfig: fread %i failed", static_cast<std::int32_t>(length));
        restore();
        return 1;
      }
    }
  }
  InstallLog::Trace(TRACE_INSTALL, "caConvertConfig: read %i bytes", static_cast<std::int32_t>(size));
  return -1;
}

}  // namespace cvca::legacy
