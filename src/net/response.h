// Sorting the answer of an HTTP request into success or failure.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/status.h"
#include "platform/http_transport.h"

namespace cvn {

// Buffer of the one body read of a 4xx or 5xx answer.
inline constexpr std::size_t kErrorDocumentBuffer = 8192;

// Waits for the answer of a sent request and classifies its status: 2xx,
// 304 and 305 succeed; 4xx and 5xx give the result code of their JSON error
// document (its detail becomes errorText); anything else fails.
cvca::Status ClassifyResponse(cvca::platform::HttpRequest& request, std::int32_t& status, std::u16string& errorText);

// Reads {"result": <uint32>, "detail": <text>} from a body. The detail
// falls back to the message-table text of the result code.
cvca::Status ReadErrorDocument(std::string_view body, std::uint32_t& result, std::u16string& detail);

}  // namespace cvn
