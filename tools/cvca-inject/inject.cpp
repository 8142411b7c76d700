// cvca-inject: the publisher's tool that appends data records to a signed
// setup program, where the extraction actions find them.
#include "tools/cvca-inject/inject.h"

#include <cstdio>
#include <vector>

#include "base/utf.h"
#include "payload/injected_reader.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::inject {
namespace {

using platform::GetFileSystem;
using platform::OpenMode;

// Exit statuses returned by InjectMain and List, matching the usage text; 0 is success.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// Appended to TARGET to name the scratch copy that AppendRecord builds and then swaps in, so the
// scratch file sits beside TARGET in the same directory.
constexpr const char* kScratchSuffix = ".inject-tmp";

const char kUsage[] =
    "usage: cvca-inject TARGET KIND DATAFILE   append one record with DATAFILE's bytes to TARGET\n"
    "       cvca-inject --list TARGET          list TARGET's records, newest first\n"
    "       cvca-inject --help                 show this text\n"
    "\n"
    "KIND is 'affiliate' (1), 'blob' (65535) or a number 0..65535 (decimal or 0x hex).\n"
    "Each record is a 16-byte header, the payload and a 16-byte trailer that points\n"
    "back at the header and ends in the magic \":nvc\"; records chain backwards from\n"
    "the end of the file. TARGET must be at least 16 bytes long and stay below 2 GiB.\n"
    "--list prints one line per record: 'kind K length N offset O' (O: the header's\n"
    "file offset).\n"
    "Exit status: 0 done, 1 failure (TARGET is left unchanged), 2 usage error.\n";

// Appends the platform's last error code, so it must be called straight after the failing call,
// before any other call can change that code.
std::string WithLastError(const std::string& what) {
  return what + " (error " + std::to_string(platform::GetErrors().GetLastError()) + ")";
}

// Formats a status as fixed-width hex for messages, so status 5 becomes "0x00000005"; the 16-byte
// buffer holds those ten characters and the terminator.
std::string Hex(cvca::Status status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// Fills bytes with the whole file at path. The size limit is checked before the buffer is
// allocated, and a short read fails the same way a failed read does.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  auto file = GetFileSystem().Open(path, OpenMode::kRead);
  std::uint64_t size = 0;
  if (!file || !file->Size(size)) {
    error = WithLastError("cannot read " + path);
    return false;
  }
  if (size > cvn::kMaxInjectedFileSize) {
    error = path + " is too large for a record";
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (!file->ReadAt(0, bytes.data(), bytes.size(), got) || got != bytes.size()) {
    error = WithLastError("cannot read " + path);
    return false;
  }
  return true;
}

// Reads the newest record of path back through the reader.
bool NewestRecordIs(const std::string& path, std::uint16_t kind, std::string_view payload, std::string& error) {
  // Uses the same reader that consumes injected records, so the new record passes only if that
  // reader returns exactly this kind and these bytes.
  cvn::CSignedInjectedPEReader reader;
  const std::u16string widePath = Utf8ToUtf16(path);
  cvca::Status hr = reader.Init(widePath.c_str());
  // The one spare byte keeps the buffer non-empty when the payload is empty. size is passed in and
  // out: it holds the buffer capacity going in and the record length coming out.
  std::vector<unsigned char> buffer(payload.size() + 1, 0);
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  std::uint32_t readKind = 0;
  if (!cvca::Failed(hr)) hr = reader.ReadNextRecord(&readKind, buffer.data(), &size);
  if (cvca::Failed(hr)) {
    error = "the new record does not read back (" + Hex(hr) + ")";
    return false;
  }
  if (readKind != kind || size != payload.size() ||
      std::string_view(reinterpret_cast<const char*>(buffer.data()), size) != payload) {
    error = "the new record reads back differently";
    return false;
  }
  return true;
}

int List(const std::string& target, std::ostream& out, std::ostream& err) {
  cvn::CSignedInjectedPEReader reader;
  const std::u16string widePath = Utf8ToUtf16(target);
  // A path that would not fit the reader's path buffer is refused here instead of being passed to
  // Init.
  if (widePath.size() >= cvn::CSignedInjectedPEReader::kPathCapacity) {
    err << "cvca-inject: the reader takes paths of at most 1023 characters\n";
    return kFailure;
  }
  cvca::Status hr = reader.Init(widePath.c_str());
  if (hr == cvca::kStatusUnexpected) return 0;  // no records
  // Init's invalid-argument status is reported as a file that cannot be opened; any other failure
  // means the last record could not be read.
  if (hr == cvca::kStatusInvalidArg) {
    err << "cvca-inject: cannot open " << target << "\n";
    return kFailure;
  }
  if (cvca::Failed(hr)) {
    err << "cvca-inject: cannot read the last record of " << target << " (" << Hex(hr) << ")\n";
    return kFailure;
  }
  std::vector<unsigned char> buffer;
  for (;;) {
    // Taken before the read, so it is the header offset of the record about to be read, which is
    // the O that gets printed.
    const std::uint32_t offset = reader.NextHeaderOffset();
    std::uint32_t kind = 0;
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    // The first read passes a null buffer of size 0. When a record is larger than the buffer, the
    // reader puts the needed length in size, the buffer grows to that length and the read is
    // repeated. The buffer is kept, so later records that fit in it need one call.
    hr = reader.ReadNextRecord(&kind, buffer.empty() ? nullptr : buffer.data(), &size);
    if (hr == cvca::E_INJECTED_BUFFER_TOO_SMALL) {
      buffer.assign(size, 0);
      hr = reader.ReadNextRecord(&kind, buffer.data(), &size);
    }
    // The normal end of the chain: records are listed newest first, walking back from the end of
    // the file.
    if (hr == cvca::E_INJECTED_NO_MORE_RECORDS) return 0;
    if (cvca::Failed(hr)) {
      err << "cvca-inject: corrupt record chain at offset " << offset << " (" << Hex(hr) << ")\n";
      return kFailure;
    }
    out << "kind " << kind << " length " << size << " offset " << offset << "\n";
  }
}

}  // namespace

// Names must match exactly. Otherwise a 0x or 0X prefix switches to hex, and up to five digits
// follow. For example "0x1F" gives 31, and "65536" passes the length test but fails the 0xFFFF
// test. A bare "0x" is too short to count as a prefix, so it is read as decimal and rejected at
// the 'x'.
std::optional<std::uint16_t> ParseKind(std::string_view text) {
  if (text == "affiliate") return cvn::RECORD_KIND_AFFILIATE;
  if (text == "blob") return cvn::RECORD_KIND_BLOB;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // With at most five digits, value stays far below 32-bit overflow (99999 or 0xFFFFF) until the
  // range check. Text left empty after the prefix is rejected.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool AppendRecord(const std::string& target, std::uint16_t kind, std::string_view payload, std::string& error) {
  auto& files = GetFileSystem();
  platform::FileInfo info;
  // A failed Stat or a directory stops the append before anything is copied.
  if (!files.Stat(target, info) || info.isDirectory) {
    error = info.isDirectory ? target + " is a directory" : WithLastError("cannot find " + target);
    return false;
  }
  // The header's offset must not be 0 (that ends a chain) and the trailer
  // before the oldest header must exist.
  if (info.size < cvn::kRecordTrailerSize) {
    error = target + " is shorter than 16 bytes";
    return false;
  }
  // For example, a 1000-byte target and a 100-byte payload give 1000 + 16 + 100 + 16 = 1132 bytes.
  // This total is checked against the limit before any file is touched.
  const std::uint64_t newSize = info.size + cvn::kRecordHeaderSize + payload.size() + cvn::kRecordTrailerSize;
  if (newSize > cvn::kMaxInjectedFileSize) {
    error = target + " would reach 2 GiB";
    return false;
  }
  // The old size is where the new header will start, and EncodeRecord takes it as the offset the
  // trailer points back to; in the example above, the header sits at 1000.
  const std::string record = cvn::EncodeRecord(static_cast<std::uint32_t>(info.size), kind, payload);

  const std::string scratch = target + kScratchSuffix;
  // Every write goes to the scratch copy; the target changes only through the Replace below.
  if (!files.Copy(target, scratch, false)) {
    error = WithLastError("cannot copy " + target + " to " + scratch);
    return false;
  }
  bool ok = false;
  {
    auto file = files.Open(scratch, OpenMode::kAppend);
    std::uint64_t size = 0;
    // If the scratch size differs from the Stat size, the target changed between Stat and Copy,
    // and the offset encoded in the record would be wrong.
    if (!file || !file->Size(size) || size != info.size) {
      error = WithLastError(target + " changed while it was copied");
    } else if (!file->Write(record.data(), record.size()) || !file->Flush() || !file->Sync()) {
      error = WithLastError("cannot write " + scratch);
    } else {
      ok = true;
    }
  }
  // The record must read back through the reader before the target is replaced; when it does not,
  // error holds the read-back message.
  ok = ok && NewestRecordIs(scratch, kind, payload, error);
  if (ok && !files.Replace(scratch, target)) {
    error = WithLastError("cannot replace " + target);
    ok = false;
  }
  // Every failure after the copy ends here: the scratch file is removed and the target is left as
  // it was.
  if (!ok) files.Remove(scratch);
  return ok;
}

// Arguments are checked in this order: help, then --list with exactly one target, then any other
// leading "--" as an unknown option, then exactly TARGET KIND DATAFILE. The data file is read
// before the target is touched, and both steps share one error string for the message.
int InjectMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto usage = [&](const std::string& message) {
    err << "cvca-inject: " << message << "\nTry 'cvca-inject --help'.\n";
    return kUsageError;
  };
  if (args.empty()) return usage("no target given");
  if (args[0] == "--help" || args[0] == "-h") {
    out << kUsage;
    return 0;
  }
  if (args[0] == "--list") {
    if (args.size() != 2) return usage("--list takes one TARGET");
    return List(args[1], out, err);
  }
  // --help and --list were handled above, so any other argument starting with "--" is an unknown
  // option, not a target.
  if (args[0].rfind("--", 0) == 0) return usage("unknown option " + args[0]);
  if (args.size() != 3) return usage("expected TARGET KIND DATAFILE");
  const auto kind = ParseKind(args[1]);
  if (!kind) return usage("KIND '" + args[1] + "' is not affiliate, blob or a number 0..65535");
  std::string payload;
  std::string error;
  if (!ReadWholeFile(args[2], payload, error) || !AppendRecord(args[0], *kind, payload, error)) {
    err << "cvca-inject: " << error << "\n";
    return kFailure;
  }
  out << "appended kind " << *kind << " length " << payload.size() << " to " << args[0] << "\n";
  return 0;
}

}  // namespace cvca::inject
