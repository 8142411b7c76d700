#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cvca::inject {

// "affiliate", "blob", or a number 0..65535 (decimal or 0x hex).
std::optional<std::uint16_t> ParseKind(std::string_view text);

// Appends one record (header, payload, trailer chained to the previous
// record) to target. The target is rewritten through a scratch copy, so it
// is either unchanged or carries the new record whole. False with a message.
bool AppendRecord(const std::string& target, std::uint16_t kind, std::string_view payload, std::string& error);

// The program's main: arguments without the program name, as UTF-8.
int InjectMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cvca::inject
