// Message tables without Windows: the system table is the errors backend's,
// the network and library tables are compiled in, worded as on Windows.
#include <string_view>

#include "platform/errors.h"
#include "platform/messages.h"

namespace cvca::platform {
namespace {

struct MessageRow {
  std::uint32_t code;
  std::u16string_view text;
};

// System texts the errors backend does not carry.
constexpr MessageRow kMoreSystemTexts[] = {
    {317, u"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {1813, u"The specified resource type cannot be found in the image file.\r\n"},
};

// The network module's texts of the numbers the HTTP transport reports.
constexpr MessageRow kNetworkTexts[] = {
    {12002, u"The operation timed out\r\n"},
    {12004, u"An internal error occurred in the network extensions\r\n"},
    {12005, u"The URL is invalid\r\n"},
    {12006, u"The URL does not use a recognized protocol\r\n"},
    {12007, u"The server name or address could not be resolved\r\n"},
    {12017, u"The operation was canceled\r\n"},
    {12029, u"A connection with the server could not be established\r\n"},
    {12030, u"The connection with the server was terminated abnormally\r\n"},
    {12152, u"The server returned an invalid or unrecognized response\r\n"},
    {12175, u"A security error occurred\r\n"},
};

// The library's own message table (on Windows the sibling module's).
constexpr MessageRow kLibraryTexts[] = {
    {0xC1030001, u"A required configuration value is missing.\r\n"},
    {0xC1030002, u"The web address is not valid.\r\n"},
    {0xC1030003, u"The configuration is not loaded.\r\n"},
    {0xC1040001, u"The size of the converted text could not be determined.\r\n"},
    {0xC1040003, u"The text could not be converted.\r\n"},
    {0xC1050001, u"The server sent a response that could not be read.\r\n"},
    {0xC1050006, u"The response of the server could not be read.\r\n"},
    {0xC1050007, u"The server could not be reached.\r\n"},
};

template <std::size_t N>
MessageText Find(const MessageRow (&table)[N], std::uint32_t code) {
  for (const auto& row : table) {
    if (row.code == code) return {std::u16string(row.text), 0};
  }
  return {std::nullopt, kMessageNotFound};
}

class PosixMessages final : public Messages {
 public:
  MessageText Lookup(MessageSource source, std::uint32_t code) override {
    switch (source) {
      case MessageSource::kSystem:
        if (auto text = GetErrors().SystemText(code)) return {std::move(text), 0};
        return Find(kMoreSystemTexts, code);
      case MessageSource::kNetwork: return Find(kNetworkTexts, code);
      case MessageSource::kLibrary: return Find(kLibraryTexts, code);
    }
    return {std::nullopt, kMessageNotFound};
  }
};

}  // namespace

template <>
Messages& Seam<Messages>::Default() {
  static PosixMessages messages;
  return messages;
}

}  // namespace cvca::platform
