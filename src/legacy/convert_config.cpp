#include "legacy/convert_config.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/owners.h"
#include "base/utf.h"
#include "cvca/build_config.h"
#include "frame/conversions.h"
#include "frame/install_log.h"
#include "frame/text_mode.h"
#include "legacy/whole_file.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::legacy {
namespace {

// "DIRECTORY\local.xml" and "DIRECTORY\local.old", wide for the log lines
// and UTF-8 for the file system.
struct ConvertNames {
  std::u16string oldName;
  std::u16string newName;
  std::string oldPath;
  std::string newPath;
};

// The separator is always added: a directory that ends in one gives two.
ConvertNames NamesIn(const char16_t* directory) {
  ConvertNames names;
  names.oldName = directory;
  names.oldName += static_cast<char16_t>(kPathSeparator);
  names.newName = names.oldName;
  names.oldName += u"local.xml";
  names.newName += u"local.old";
  names.oldPath = Utf16ToUtf8(names.oldName);
  names.newPath = Utf16ToUtf8(names.newName);
  return names;
}

// local.xml's bytes and one zero byte after them; false (after its error
// line) when the file cannot be read whole.
bool ReadOldFile(const ConvertNames& names, std::string& bytes, std::size_t& size) {
  std::string refusal;
  switch (ReadWholeFile(platform::GetFileSystem(), names.oldPath, bytes, size, refusal)) {
    case ReadStep::kDone:
      return true;
    case ReadStep::kStat:
      InstallLog::ErrorW(u"caConvertConfigW: _wstat %s", names.oldName);
      return false;
    case ReadStep::kRefused:
      InstallLog::ErrorW(u"caConvertConfig: refused %s: %S", names.oldName, refusal);
      return false;
    case ReadStep::kMemory:
      InstallLog::Error("caConvertConfig: malloc");
      return false;
    case ReadStep::kOpen:
      InstallLog::Error("caConvertConfig: _tfopen_s");
      return false;
    case ReadStep::kRead:
      InstallLog::Error("caConvertConfig: fread %i failed", static_cast<std::int32_t>(size));
      return false;
  }
  return false;
}

// The text up to its first zero byte, from the ANSI code page to UTF-8;
// none when it cannot be converted.
HeapOwner<char> AnsiTextAsUtf8(const std::string& bytes) {
  const HeapOwner<char16_t> wide(Util::AnsiToWide(bytes.c_str()));
  return HeapOwner<char>(wide ? Util::Directory(wide.get()) : nullptr);
}

// After a failed write only local.old holds the configuration: it takes
// local.xml's name back.
void RestoreOldFile(const ConvertNames& names) {
  if (platform::GetFileSystem().Replace(names.newPath, names.oldPath)) {
    InstallLog::TraceW(TRACE_INSTALL, u"caConvertConfig: moved %s back to %s\r", names.newName, names.oldName);
  } else {
    InstallLog::ErrorW(u"caConvertConfig: failed to move %s back to %s", names.newName, names.oldName);
  }
}

// Writes the new local.xml with CR LF line ends. It is written beside its
// name and put in place in one step, so a link someone placed at the name in
// the meantime is replaced, not written through. False (after its lines and
// the old file's return) when it cannot be written whole.
bool WriteNewFile(const ConvertNames& names, const char* utf8) {
  auto& files = platform::GetFileSystem();
  const std::size_t length = std::char_traits<char>::length(utf8);
  // The new file takes the access rules of the old one, now local.old, so
  // that whoever could read or write the configuration still can.
  platform::WriteOptions options;
  options.accessFrom = names.newPath;
  const platform::WriteStep step =
      platform::WriteReplacing(files, names.oldPath, TextModeBytes({utf8, length}), options);
  if (step == platform::WriteStep::kAccess) {
    InstallLog::ErrorW(u"caConvertConfig: the access rules of %s could not be given to the new %s", names.newName,
                       names.oldName);
    RestoreOldFile(names);
    return false;
  }
  if (step == platform::WriteStep::kCreate) {
    InstallLog::Error("caConvertConfig: _tfopen_s %i ", platform::GetErrors().RuntimeError());
    RestoreOldFile(names);
    return false;
  }
  const bool written = step == platform::WriteStep::kDone || step == platform::WriteStep::kDoneInPlace;
  InstallLog::Trace(TRACE_INSTALL, "%i to %i", static_cast<std::int32_t>(length),
                    static_cast<std::int32_t>(written ? length : 0));
  if (!written) {
    InstallLog::Error("caConvertConfig: fread %i failed", static_cast<std::int32_t>(length));
    RestoreOldFile(names);
    return false;
  }
  return true;
}

}  // namespace

std::int32_t ConvertConfig(const char16_t* directory) {
  if (directory == nullptr) return 0;
  const ConvertNames names = NamesIn(directory);
  InstallLog::TraceW(TRACE_INSTALL, u"caConvertConfigW: getting old xml file %s new file %s\r", names.oldName,
                     names.newName);

  std::string bytes;
  std::size_t size = 0;
  if (!ReadOldFile(names, bytes, size)) return 1;

  if (const auto utf8 = AnsiTextAsUtf8(bytes)) {
    if (!platform::GetFileSystem().Move(names.oldPath, names.newPath)) {
      // Also when a local.old is there already: local.xml stays as it is.
      InstallLog::ErrorW(u"caConvertConfigW: failed to move %s to %s", names.oldName, names.newName);
    } else if (!WriteNewFile(names, utf8.get())) {
      return 1;
    }
  }
  InstallLog::Trace(TRACE_INSTALL, "caConvertConfig: read %i bytes", static_cast<std::int32_t>(size));
  return -1;
}

}  // namespace cvca::legacy
