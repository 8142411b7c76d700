#include "frame/install_log.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/utf.h"
#include "frame/conversions.h"
#include "frame/text_mode.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace InstallLog {
namespace {

namespace platform = cvca::platform;

constexpr std::uint32_t kDebugErrorLevel = 0x61000;  // TRACE_NETWORK | TRACE_INSTALL | TRACE_DETAIL
constexpr std::size_t kSystemTextCapacity = 255;      // characters or bytes, terminator included

// The log file; without one (standard output only), a stream that keeps
// nothing.
class FileLogStream final : public LogStream {
 public:
  explicit FileLogStream(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}

  void Write(std::string_view text) override {
    if (!file_) return;
    // Text mode: each LF reaches the disk as CR LF, whatever the platform.
    const std::string bytes = cvca::TextModeBytes(text);
    file_->Write(bytes.data(), bytes.size());  // write errors are ignored
  }
  void Flush() override {
    if (file_) file_->Flush();
  }

 private:
  std::unique_ptr<platform::File> file_;
};

struct State {
  std::unique_ptr<FileLogStream> stream;
  std::uint32_t lastTick = 0;
};

State& GetState() {
  static State state;
  return state;
}

std::string TimeStamp(std::int64_t calendarTime) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  platform::LocalTime local;
  if (!platform::GetClock().ToLocalTime(calendarTime, local) || local.month < 1 || local.month > 12) {
    return std::string();
  }
  return cvca::fmt::Sprintf("%s %02d %02d:%02d:%02d", kMonths[local.month - 1], local.day, local.hour,
                            local.minute, local.second)
      .value_or(std::string());
}

// A finished line in memory (ends in LF) goes to standard output first, then
// to the file, which is flushed at once so a dying installer loses nothing.
void Emit(const std::string& line) {
  platform::GetConsole().WriteStdout(line);
  State& state = GetState();
  if (state.stream) {
    state.stream->Write(line);
    state.stream->Flush();
  }
}

// Formats the trace layout; the message is in the writer's own width.
template <class CharT>
std::optional<std::basic_string<CharT>> TraceLine(std::uint32_t tick, std::uint32_t delta, const std::string& stamp,
                                                  const std::basic_string<CharT>& message) {
  if constexpr (sizeof(CharT) == 1) {
    return cvca::fmt::Sprintf("(%d, +%d ms) %s: %s\n", tick, delta, stamp, message);
  } else {
    return cvca::fmt::SprintfW(u"(%d, +%d ms) %S: %s\n", tick, delta, stamp, message);
  }
}

std::string ToBytes(const std::string& line) { return line; }
std::string ToBytes(const std::u16string& line) { return cvca::WideToLatin1(line); }

// The message of a line in the writer's width; none when the format refuses
// its arguments (the line is then dropped).
template <class CharT>
std::optional<std::basic_string<CharT>> Expand(const CharT* format, std::span<const cvca::fmt::Arg> args) {
  if constexpr (sizeof(CharT) == 1) {
    return cvca::fmt::FormatNarrow(format, args);
  } else {
    return cvca::fmt::FormatWide(format, args);
  }
}

template <class CharT>
void WriteTrace(TraceLevel level, const CharT* format, std::span<const cvca::fmt::Arg> args) {
  auto& clock = platform::GetClock();
  const std::int64_t now = clock.Now();
  State& state = GetState();
  // Only lines with the install-trace bit (TRACE_INSTALL, 0x20000) reach the
  // file; the others are dropped by design, whatever else their level says.
  if (!state.stream || (level & TRACE_INSTALL) == 0 || format == nullptr) return;
  try {
    const std::optional<std::basic_string<CharT>> message = Expand(format, args);
    if (!message) return;
    const std::string stamp = TimeStamp(now);
    const std::uint32_t tick = clock.TickCount();
    const auto line = TraceLine<CharT>(tick, tick - state.lastTick, stamp, *message);
    if (!line) return;
    state.lastTick = tick;
    Emit(ToBytes(*line));
  } catch (const std::bad_alloc&) {
    Error("trace: malloc");
  }
}

template <class CharT>
void WriteError(const CharT* format, std::span<const cvca::fmt::Arg> args) {
  if (format == nullptr) return;
  auto& errors = platform::GetErrors();
  const std::uint32_t code = errors.GetLastError();  // before anything else can change it
  auto& clock = platform::GetClock();
  const std::int64_t now = clock.Now();
  State& state = GetState();
  if (!state.stream) return;
  try {
    // The system text in the writer's width: the narrow writer converts it to
    // the ANSI code page and keeps what fits its buffer in bytes, the wide
    // writer keeps what fits in characters.
    std::optional<std::basic_string<CharT>> systemText;
    if (code != 0) {
      if (auto text = errors.SystemText(code)) {
        if constexpr (sizeof(CharT) == 1) {
          // A text the platform cannot convert leaves the buffer empty.
          systemText = cvca::WideToAnsi(*text, kSystemTextCapacity - 1).value_or(std::string());
        } else {
          if (text->size() > kSystemTextCapacity - 1) text->resize(kSystemTextCapacity - 1);
          systemText = std::move(*text);
        }
      }
      errors.SetLastError(0);
    }
    const std::optional<std::basic_string<CharT>> message = Expand(format, args);
    if (!message) return;
    const std::string stamp = TimeStamp(now);
    const std::uint32_t tick = clock.TickCount();
    const std::uint32_t delta = tick - state.lastTick;
    const auto codeValue = static_cast<std::int32_t>(code);
    std::optional<std::basic_string<CharT>> line;
    if constexpr (sizeof(CharT) == 1) {
      if (code == 0) {
        line = cvca::fmt::Sprintf("(%d, +%d ms) %s: ERROR: %s\n", tick, delta, stamp, *message);
      } else if (systemText) {
        line = cvca::fmt::Sprintf("(%d, +%d ms) %s: ERROR: %s : %i : %s\n", tick, delta, stamp, *message, codeValue,
                                  *systemText);
      } else {
        line = cvca::fmt::Sprintf("(%d, +%d ms) %s: ERROR: %s : %i\n", tick, delta, stamp, *message, codeValue);
      }
    } else {
      if (code == 0) {
        line = cvca::fmt::SprintfW(u"(%d, +%d ms) %S: ERROR: %s\n", tick, delta, stamp, *message);
      } else if (systemText) {
        line = cvca::fmt::SprintfW(u"(%d, +%d ms) %S: ERROR: %s : %i : %s\n", tick, delta, stamp, *message,
                                   codeValue, *systemText);
      } else {
        line = cvca::fmt::SprintfW(u"(%d, +%d ms) %S: ERROR: %s : %i\n", tick, delta, stamp, *message, codeValue);
      }
    }
    if (!line) return;
    state.lastTick = tick;
    Emit(ToBytes(*line));
  } catch (const std::bad_alloc&) {
    // the line is dropped
  }
}

}  // namespace

void Open() {
  State& state = GetState();
  if (state.stream) return;
  auto& errors = platform::GetErrors();
  errors.SetDebugErrorLevel(kDebugErrorLevel);
  state.lastTick = platform::GetClock().TickCount();
  auto& files = platform::GetFileSystem();
  // Created readable and writable by its owner only. An existing log is
  // appended to only when it is this user's own file that nobody else may
  // read or change: the lines carry install tokens, and the library runs
  // with the highest rights in folders other users may write.
  auto file = files.Open(kFileName, platform::OpenMode::kAppend);
  platform::FileFacts facts;
  platform::Refusal refusal = platform::Refusal::kLink;
  if (file) {
    if (!file->Facts(facts)) return;
    refusal = platform::JudgePrivateFile(facts);
  } else if (errors.GetLastError() != platform::win_error::kStoppedOnSymlink) {
    return;  // it cannot be opened at all: no log for now
  }
  try {
    if (refusal == platform::Refusal::kNone) {
      state.stream = std::make_unique<FileLogStream>(std::move(file));
      return;
    }
    file.reset();
    const std::uint32_t refusalError = errors.GetLastError();
    // Someone else's file: this run starts a new log beside it, or writes
    // to standard output only, and says so.
    std::string beside;
    auto fresh = platform::CreateUnique(files, "corvex_install.", ".log", beside);
    const bool hasFile = fresh != nullptr;
    state.stream = std::make_unique<FileLogStream>(std::move(fresh));
    errors.SetLastError(refusalError);
    const std::string reason = platform::RefusalText(refusal, facts, 0);
    if (hasFile) {
      Error("InstallLog::Open: %s is not written to: %s; this run logs to %s", kFileName, reason, beside);
    } else {
      Error("InstallLog::Open: %s is not written to: %s; this run logs to standard output only", kFileName, reason);
    }
  } catch (const std::bad_alloc&) {
  }
}

LogStream* Stream() { return GetState().stream.get(); }

void TraceArgs(TraceLevel level, const char* format, std::span<const cvca::fmt::Arg> args) {
  WriteTrace<char>(level, format, args);
}
void TraceWArgs(TraceLevel level, const char16_t* format, std::span<const cvca::fmt::Arg> args) {
  WriteTrace<char16_t>(level, format, args);
}
void ErrorArgs(const char* format, std::span<const cvca::fmt::Arg> args) { WriteError<char>(format, args); }
void ErrorWArgs(const char16_t* format, std::span<const cvca::fmt::Arg> args) {
  WriteError<char16_t>(format, args);
}

void ResetForTesting() {
  State& state = GetState();
  state.stream.reset();
  state.lastTick = 0;
}

}  // namespace InstallLog
