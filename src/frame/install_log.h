// The install log "corvex_install.log": the library's only diagnostic channel.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/format.h"

using TraceLevel = std::uint64_t;

inline constexpr TraceLevel TRACE_NETWORK = 0x1000;
inline constexpr TraceLevel TRACE_INSTALL = 0x20000;
inline constexpr TraceLevel TRACE_DETAIL = 0x40000;
inline constexpr TraceLevel TRACE_TRUST = 0x200000;
inline constexpr TraceLevel TRACE_SIGNER = 0x40000000;

namespace InstallLog {

inline constexpr const char* kFileName = "corvex_install.log";

// The open log file as a text sink: every LF written becomes CR LF on disk.
class LogStream {
 public:
  virtual ~LogStream() = default;
  virtual void Write(std::string_view text) = 0;
  virtual void Flush() = 0;
};

// Opens the log in the current directory unless it is open already.
void Open();
// The open log, or null while it is absent.
LogStream* Stream();

void TraceArgs(TraceLevel level, const char* format, std::span<const cvca::fmt::Arg> args);
void TraceWArgs(TraceLevel level, const char16_t* format, std::span<const cvca::fmt::Arg> args);
void ErrorArgs(const char* format, std::span<const cvca::fmt::Arg> args);
void ErrorWArgs(const char16_t* format, std::span<const cvca::fmt::Arg> args);

template <class... A>
void Trace(TraceLevel level, const char* format, const A&... args) {
  const cvca::fmt::Arg captured[] = {cvca::fmt::MakeArg(args)..., cvca::fmt::Arg{}};
  TraceArgs(level, format, std::span<const cvca::fmt::Arg>(captured, sizeof...(A)));
}

template <class... A>
void TraceW(TraceLevel level, const char16_t* format, const A&... args) {
  const cvca::fmt::Arg captured[] = {cvca::fmt::MakeArg(args)..., cvca::fmt::Arg{}};
  TraceWArgs(level, format, std::span<const cvca::fmt::Arg>(captured, sizeof...(A)));
}

template <class... A>
void Error(const char* format, const A&... args) {
  const cvca::fmt::Arg captured[] = {cvca::fmt::MakeArg(args)..., cvca::fmt::Arg{}};
  ErrorArgs(format, std::span<const cvca::fmt::Arg>(captured, sizeof...(A)));
}

template <class... A>
void ErrorW(const char16_t* format, const A&... args) {
  const cvca::fmt::Arg captured[] = {cvca::fmt::MakeArg(args)..., cvca::fmt::Arg{}};
  ErrorWArgs(format, std::span<const cvca::fmt::Arg>(captured, sizeof...(A)));
}

// Closes the log and forgets its state, as a fresh load of the library would.
void ResetForTesting();

}  // namespace InstallLog
