/*
 * Judges an HTTP answer by its status line. 2xx, 304 and 305 pass. For a 4xx or 5xx answer, the
 * first chunk of body is parsed as a JSON error document: its numeric result becomes the returned
 * status and its detail the error text. ReadErrorDocument supplies the library's message when the
 * document has no usable detail.
 */
#include "net/response.h"

#include <json/json.h>

#include <cstring>
#include <exception>
#include <memory>

#include "base/text.h"
#include "frame/install_log.h"
#include "net/error_text.h"

namespace cvn {
namespace {

bool ParseJson(std::string_view body, Json::Value& root) {
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    return reader.parse(body.data(), body.data() + body.size(), root, false);
  } catch (const std::exception&) {
    return false;  // nesting deeper than the reader's limit
  }
}

}  // namespace

cvca::Status ReadErrorDocument(std::string_view body, std::uint32_t& result, std::u16string& detail) {
  result = 0;
  detail.clear();
  Json::Value root;
  // Any other top-level JSON, such as a number or string, is refused like unparsable text.
  if (!ParseJson(body, root) || !(root.isObject() || root.isArray() || root.isNull())) return cvca::CVN_E_CONVERSION;

  // An array or null reads as an object without members.
  const Json::Value absent;
  const Json::Value& document = root;
  const Json::Value& resultValue = document.isObject() ? document["result"] : absent;
  const Json::Value& detailValue = document.isObject() ? document["detail"] : absent;

  // A missing result reads as null and gives 0. For example, {"detail":"x"} yields result 0 with
  // detail "x".
  std::uint32_t code = 0;
  try {
    code = resultValue.asUInt();  // refuses negatives, larger numbers, strings, arrays, objects
  } catch (const std::exception&) {
    return cvca::CVN_E_CONVERSION;
  }

  std::string text;
  if (detailValue.isString()) {
    text = detailValue.asString();
  } else if (detailValue.isBool()) {
    text = detailValue.asBool() ? "true" : "false";
  }  // null gives the empty text; numbers, arrays and objects are not read as text
  std::u16string wide;
  if (!text.empty() && cvca::Succeeded(Utf8ToUtf16(text, wide))) detail = std::move(wide);
  // When detail is missing, empty, not valid UTF-8 or of another type, the text of the result code
  // is used instead. For example, {"result":0} gives the library text for status 0, or else the
  // CVN_E_CONVERSION text.
  if (detail.empty()) FormatStatusText(static_cast<cvca::Status>(code), detail);

  result = code;
  return cvca::kStatusOk;
}

cvca::Status ClassifyResponse(cvca::platform::HttpRequest& request, std::int32_t& status, std::u16string& errorText) {
  if (!request.ReceiveResponse()) return cvca::kStatusFail;

  std::u16string code;
  if (!request.QueryStatusCode(code)) return cvca::CVN_E_CONVERSION;
  status = cvca::LeadingDecimal(code);  // as the C runtime's atol reads it

  if (status >= 200 && status < 300) return cvca::kStatusOk;
  if (status == 304) {
    InstallLog::Trace(TRACE_NETWORK, "Response: 304/HTTP_STATUS_NOT_MODIFIED");
    return cvca::kStatusOk;
  }
  if (status == 305) {
    InstallLog::Trace(TRACE_NETWORK, "Response: 305/HTTP_STATUS_USE_PROXY.");
    return cvca::kStatusOk;
  }
  if (status >= 400 && status < 600) {
    const auto buffer = std::make_unique<char[]>(kErrorDocumentBuffer);
    std::memset(buffer.get(), 0, kErrorDocumentBuffer);
    std::size_t read = 0;
    // A failed body read returns kStatusOk even for a 4xx or 5xx status. An empty body, or one
    // filling the whole buffer and so possibly cut, counts as a bad response.
    if (!request.ReadData(buffer.get(), kErrorDocumentBuffer, read)) return cvca::kStatusOk;
    if (read == 0 || read >= kErrorDocumentBuffer) return cvca::CVN_E_HTTP_BAD_RESPONSE;
    std::uint32_t result = 0;
    std::u16string detail;
    if (cvca::Failed(ReadErrorDocument(std::string_view(buffer.get(), read), result, detail))) {
      return cvca::CVN_E_HTTP_BAD_RESPONSE;
    }
    InstallLog::TraceW(TRACE_NETWORK, u"received 0x%08x, %s", result, detail);
    errorText = detail;
    // The server's result becomes the status as it is, so a result of 0 makes the error answer
    // count as success.
    return static_cast<cvca::Status>(result);
  }
  InstallLog::Trace(TRACE_NETWORK, "Received an unhandled http response: %d", status);
  return cvca::kStatusFail;
}

}  // namespace cvn
