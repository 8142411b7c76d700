// The error lines of one load of a document. Each goes to the install log as
// it always has and is also kept as a reason of the load, so that a caller
// (the signing tool, a test) can say why a load or a signature check failed
// without reading the log.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "frame/format.h"

namespace cvca::xml {

// Writes the error line and keeps its message (UTF-8, without the log's time
// stamp) in kept. The message is kept whether or not the log is open.
void KeepErrorArgs(std::vector<std::string>& kept, const char* format, std::span<const fmt::Arg> args);
void KeepErrorWArgs(std::vector<std::string>& kept, const char16_t* format, std::span<const fmt::Arg> args);

template <class... A>
void KeepError(std::vector<std::string>& kept, const char* format, const A&... args) {
  const fmt::Arg captured[] = {fmt::MakeArg(args)..., fmt::Arg{}};
  KeepErrorArgs(kept, format, std::span<const fmt::Arg>(captured, sizeof...(A)));
}

template <class... A>
void KeepErrorW(std::vector<std::string>& kept, const char16_t* format, const A&... args) {
  const fmt::Arg captured[] = {fmt::MakeArg(args)..., fmt::Arg{}};
  KeepErrorWArgs(kept, format, std::span<const fmt::Arg>(captured, sizeof...(A)));
}

}  // namespace cvca::xml
