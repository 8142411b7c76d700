/*
 * Table-driven tests of cvn::ReadErrorDocument, which turns a JSON error body into a result code
 * and detail text, and of cvn::ClassifyResponse, which reads the HTTP status of a scripted request
 * and, for error statuses, its body. WithMessages registers two message texts under library codes
 * so fallback details can be compared exactly; it is a plain base mixed into both parameterized
 * fixtures. ClassifyResponseTest builds session, connection and request from FakeHttp. Each table
 * row carries a name used by PrintTo and by the suite's name generator.
 */
#include "net/response.h"

#include <gtest/gtest.h>

#include "fakes/fake_http.h"
#include "fakes/fake_messages.h"
#include "fakes/fake_platform.h"

namespace {

using cvca::fakes::FakeMessages;
using cvca::platform::MessageSource;
using cvca::platform::ScopedOverride;

constexpr char16_t kBadResponseText[] = u"The server sent a response that could not be read.\r\n";
constexpr char16_t kConversionText[] = u"The text could not be converted.\r\n";

class WithMessages {
 protected:
  // 0xC1050001 is the code whose text ClassifyResponse reports for a bad response in the tables
  // below; 0xC1040003 supplies the text seen when a document has no result.
  WithMessages() {
    messages_.Add(MessageSource::kLibrary, 0xC1050001u, kBadResponseText);
    messages_.Add(MessageSource::kLibrary, 0xC1040003u, kConversionText);
  }
  FakeMessages messages_;
  ScopedOverride<cvca::platform::Messages> useMessages_{messages_};
};

struct DocumentCase {
  const char* name;
  std::string body;
  cvca::Status status;
  std::uint32_t result;
  std::u16string detail;
};

// Prints only the row name, so failures stay readable even for rows with bodies of 8 KB or 5000
// brackets.
void PrintTo(const DocumentCase& row, std::ostream* os) { *os << row.name; }

class ReadErrorDocumentTest : public WithMessages, public testing::TestWithParam<DocumentCase> {};

TEST_P(ReadErrorDocumentTest, Reads) {
  const auto& c = GetParam();
  // Seeded with 77 and "old" so each row shows whether the outputs were filled or reset.
  std::uint32_t result = 77;
  std::u16string detail = u"old";
  EXPECT_EQ(cvn::ReadErrorDocument(c.body, result, detail), c.status);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(detail, c.detail);
}

// Rows expecting kConv also expect result 0 and an empty detail: both outputs are cleared on
// failure.
const cvca::Status kConv = cvca::CVN_E_CONVERSION;

// 3238330369 is 0xC1050001, so a missing detail takes its registered text. Results must be whole
// numbers from 0 to 0xFFFFFFFF: 7.9 truncates to 7 and true gives 1, while negatives, 4294967296,
// strings, arrays and objects fail. A false detail becomes "false", but a number, object or bad
// UTF-8 falls back to the registered text; a null result, top-level array or null yields 0 with
// the 0xC1040003 text. Scalar, non-JSON, empty, truncated or 5000-deep bodies fail; trailing text
// and bytes after an embedded NUL are ignored, and a repeated key keeps its last value.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadErrorDocumentTest,
    testing::Values(
        DocumentCase{"ResultAndDetail", R"({"result":5,"detail":"busy"})", 0, 5, u"busy"},
        DocumentCase{"LargeUnsignedIsOwnCode", R"({"result":3238330369})", 0, 0xC1050001u, kBadResponseText},
        DocumentCase{"MaxUnsigned", R"({"result":4294967295,"detail":"x"})", 0, 0xFFFFFFFFu, u"x"},
        DocumentCase{"TooLarge", R"({"result":4294967296,"detail":"x"})", kConv, 0, u""},
        DocumentCase{"Negative", R"({"result":-5,"detail":"x"})", kConv, 0, u""},
        DocumentCase{"ResultString", R"({"result":"5","detail":"x"})", kConv, 0, u""},
        DocumentCase{"ResultArray", R"({"result":[1],"detail":"x"})", kConv, 0, u""},
        DocumentCase{"ResultObject", R"({"result":{},"detail":"x"})", kConv, 0, u""},
        DocumentCase{"RealTruncated", R"({"result":7.9,"detail":"x"})", 0, 7, u"x"},
        DocumentCase{"BoolTrue", R"({"result":true,"detail":"x"})", 0, 1, u"x"},
        DocumentCase{"NullResultAndDetail", R"({"result":null,"detail":null})", 0, 0, kConversionText},
        DocumentCase{"DetailBool", R"({"result":1,"detail":false})", 0, 1, u"false"},
        DocumentCase{"DetailNumberNotText", R"({"result":3238330369,"detail":12})", 0, 0xC1050001u, kBadResponseText},
        DocumentCase{"DetailObjectNotText", R"({"result":3238330369,"detail":{"a":1}})", 0, 0xC1050001u,
                     kBadResponseText},
        DocumentCase{"DetailUtf8", "{\"result\":1,\"detail\":\"gr\xc3\xbc\xc3\x9f\"}", 0, 1, u"gr\u00fc\u00df"},
        DocumentCase{"DetailEscapedUnicode", R"({"result":1,"detail":"\u00e9"})", 0, 1, u"\u00e9"},
        DocumentCase{"DetailInvalidUtf8FallsBack", "{\"result\":3238330369,\"detail\":\"\xff\"}", 0, 0xC1050001u,
                     kBadResponseText},
        DocumentCase{"TopLevelArray", "[1,2]", 0, 0, kConversionText},
        DocumentCase{"TopLevelNull", "null", 0, 0, kConversionText},
        DocumentCase{"TopLevelNumber", "5", kConv, 0, u""}, DocumentCase{"TopLevelString", R"("x")", kConv, 0, u""},
        DocumentCase{"TopLevelBool", "true", kConv, 0, u""}, DocumentCase{"NotJson", "<html>", kConv, 0, u""},
        DocumentCase{"Empty", "", kConv, 0, u""}, DocumentCase{"Truncated", R"({"result":5,)", kConv, 0, u""},
        DocumentCase{"TrailingTextIgnored", R"({"result":5,"detail":"a"} trailing)", 0, 5, u"a"},
        DocumentCase{"DeepNestingRefused", std::string(5000, '[') + std::string(5000, ']'), kConv, 0, u""},
        DocumentCase{"LastDuplicateWins", R"({"result":1,"result":2,"detail":"d"})", 0, 2, u"d"},
        DocumentCase{"EmbeddedNulInBody", std::string("{\"result\":9,\"detail\":\"a\"}\0zz", 28), 0, 9, u"a"}),
    [](const auto& param) { return std::string(param.param.name); });

// ClassifyResponse over a scripted request.
struct ClassifyCase {
  const char* name;
  std::u16string statusText;
  std::string body;
  cvca::Status expected;
  std::int32_t status;
  std::u16string errorText;  // after the call (starts as "unchanged")
  // Body reads the fake logged during the call.
  int reads;
};

void PrintTo(const ClassifyCase& row, std::ostream* os) { *os << row.name; }

class ClassifyResponseTest : public WithMessages, public testing::TestWithParam<ClassifyCase> {
 protected:
  cvca::fakes::FakeHttp http_;
  cvca::fakes::FakeErrors errors_;
  ScopedOverride<cvca::platform::Errors> useErrors_{errors_};

  // Session and connection are kept in members so they outlive this call; only the request is
  // handed back.
  std::unique_ptr<cvca::platform::HttpRequest> Request() {
    session_ = http_.Open(u"ua");
    connection_ = session_->Connect(u"h", 80);
    return connection_->OpenRequest(u"POST", u"/", 0);
  }

 private:
  std::unique_ptr<cvca::platform::HttpSession> session_;
  std::unique_ptr<cvca::platform::HttpConnection> connection_;
};

TEST_P(ClassifyResponseTest, Classifies) {
  const auto& c = GetParam();
  // The fake answers the status query with statusText and serves body when the body is read.
  http_.script.statusText = c.statusText;
  http_.script.body = c.body;
  auto request = Request();
  // -1 and "unchanged" show which outputs each row overwrites.
  std::int32_t status = -1;
  std::u16string errorText = u"unchanged";
  EXPECT_EQ(cvn::ClassifyResponse(*request, status, errorText), c.expected);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(errorText, c.errorText);
  EXPECT_EQ(http_.log.reads, c.reads);
}

// 200, 204, 304 and 305 succeed without reading the body; 302, 100, 600 and a non-numeric status
// fail, the last leaving status 0. For 4xx and 5xx the body is read once as an error document:
// result 5 is returned with its detail, a 404 with result 0 succeeds, and result 0xC1050001 gives
// CVN_E_HTTP_BAD_RESPONSE with its registered text. Other unusable bodies give
// CVN_E_HTTP_BAD_RESPONSE and leave the text. A body of 22 + 8167 + 2 = 8191 bytes is read whole;
// one holding 8200 x's is not.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyResponseTest,
    testing::Values(
        ClassifyCase{"Ok200", u"200", "body", 0, 200, u"unchanged", 0},
        ClassifyCase{"NoContent204", u"204", "", 0, 204, u"unchanged", 0},
        ClassifyCase{"NotModified304", u"304", "", 0, 304, u"unchanged", 0},
        ClassifyCase{"UseProxy305", u"305", "", 0, 305, u"unchanged", 0},
        ClassifyCase{"Found302", u"302", "", cvca::kStatusFail, 302, u"unchanged", 0},
        ClassifyCase{"Continue100", u"100", "", cvca::kStatusFail, 100, u"unchanged", 0},
        ClassifyCase{"Status600", u"600", "", cvca::kStatusFail, 600, u"unchanged", 0},
        ClassifyCase{"NotANumber", u"abc", "", cvca::kStatusFail, 0, u"unchanged", 0},
        ClassifyCase{"ServerErrorWithDocument", u"500", R"({"result":5,"detail":"busy"})", 5, 500, u"busy", 1},
        ClassifyCase{"NegativeResultCode", u"503", R"({"result":3238330369})", cvca::CVN_E_HTTP_BAD_RESPONSE, 503,
                     kBadResponseText, 1},
        ClassifyCase{"NotFoundWithZeroResult", u"404", R"({"result":0,"detail":"gone"})", 0, 404, u"gone", 1},
        ClassifyCase{"NegativeJsonNumber", u"500", R"({"result":-5})", cvca::CVN_E_HTTP_BAD_RESPONSE, 500,
                     u"unchanged", 1},
        ClassifyCase{"ResultIsString", u"500", R"({"result":"5"})", cvca::CVN_E_HTTP_BAD_RESPONSE, 500, u"unchanged",
                     1},
        ClassifyCase{"EmptyBody", u"500", "", cvca::CVN_E_HTTP_BAD_RESPONSE, 500, u"unchanged", 1},
        ClassifyCase{"NotJson", u"400", "<html/>", cvca::CVN_E_HTTP_BAD_RESPONSE, 400, u"unchanged", 1},
        ClassifyCase{"BareNumber", u"400", "5", cvca::CVN_E_HTTP_BAD_RESPONSE, 400, u"unchanged", 1},
        ClassifyCase{"FullBuffer", u"500", R"({"result":5,"detail":")" + std::string(8200, 'x') + "\"}",
                     cvca::CVN_E_HTTP_BAD_RESPONSE, 500, u"unchanged", 1},
        ClassifyCase{"JustBelowFullBuffer", u"500", R"({"result":5,"detail":")" + std::string(8191 - 24, 'x') + "\"}",
                     5, 500, std::u16string(8191 - 24, u'x'), 1}),
    [](const auto& param) { return std::string(param.param.name); });

// Reuses the request set-up for scripted failures outside the table.
class ClassifyFailureTest : public ClassifyResponseTest {};

TEST_F(ClassifyFailureTest, NoAnswerUnreadableStatusAndFailedRead) {
  {
    // No response at all: kStatusFail, with status left at its seed.
    http_.script.receiveFails = true;
    auto request = Request();
    std::int32_t status = 42;
    std::u16string text = u"t";
    EXPECT_EQ(cvn::ClassifyResponse(*request, status, text), cvca::kStatusFail);
    EXPECT_EQ(status, 42);
  }
  {
    // Resetting the script clears the previous failure flag before the next one is set.
    http_.script = {};
    // The status cannot be queried: CVN_E_CONVERSION, status still untouched.
    http_.script.queryFails = true;
    auto request = Request();
    std::int32_t status = 42;
    std::u16string text = u"t";
    EXPECT_EQ(cvn::ClassifyResponse(*request, status, text), cvca::CVN_E_CONVERSION);
    EXPECT_EQ(status, 42);
  }
  {
    // A 5xx whose body cannot be read: the status alone tells what happened.
    http_.script = {};
    http_.script.statusText = u"502";
    http_.script.failReadAfter = 0;
    auto request = Request();
    std::int32_t status = 0;
    std::u16string text = u"t";
    // The failed read is not reported; the call succeeds with the status and leaves the text.
    EXPECT_EQ(cvn::ClassifyResponse(*request, status, text), cvca::kStatusOk);
    EXPECT_EQ(status, 502);
    EXPECT_EQ(text, u"t");
  }
}

}  // namespace
