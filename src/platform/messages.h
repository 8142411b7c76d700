// Message tables: the texts of error numbers and of the library's own codes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/seam.h"

namespace cvca::platform {

enum class MessageSource {
  kSystem,   // the system's table, user's default language, inserts ignored
  kNetwork,  // the network module's table (12000 range), default search order
  kLibrary,  // the library's own message module beside it, user's default language
};

struct MessageText {
  std::optional<std::u16string> text;  // exactly as the table holds it (as a rule ending in CR LF)
  std::uint32_t error = 0;             // Windows error number of a failed lookup
};

class Messages {
 public:
  virtual ~Messages() = default;
  // Inserts ("%1") are never expanded: texts come back as stored.
  virtual MessageText Lookup(MessageSource source, std::uint32_t code) = 0;
};

inline Messages& GetMessages() { return Get<Messages>(); }

// Error number of a lookup whose code the table does not hold.
inline constexpr std::uint32_t kMessageNotFound = 317;

}  // namespace cvca::platform
