/*
 * Tests signature checking on load: SetUp signs kPayload with the demo private key, and each test
 * edits that signed text with Replace and Between, loads it through LoadSigned or Load, and checks
 * the result, the reasons in LoadErrors and the error lines TakeLog returns. UsePublicKey must
 * come before Load or LoadText, since verification runs inside the load, and CaptureCanonicalText
 * must come before a load for CanonicalObject and CanonicalSignedInfo to hold text. Every case
 * builds a fresh CXml except the test that checks how LoadErrors carries over between loads on one
 * object.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_keys.h"
#include "fakes/temp_dir.h"
#include "tools/cvca-sign/signer.h"
#include "xml/xml.h"
#include "xml_fixture.h"

namespace {

using cvca::fakes::WriteFileBytes;
using cvca::fakes::kDemoPrivateKey;
using cvca::fakes::kDemoPublicKey;
using cvca::fakes::XmlTest;

// Cases replace strings of this payload in the signed text, such as "0F1E2D3C" or "build='3'
// kind='x'". There its lines sit deeper, as the replaced "   </config>\n" shows. The &amp; entity
// reads back as a single '&'.
constexpr const char* kPayload =
    " <config>\n"
    "  <agent build='3' kind='x'>\n"
    "   <uuid>0F1E2D3C</uuid>\n"
    "  </agent>\n"
    "  <nimbo>\n"
    "   <endpoint>\n"
    "    <event>https://events.example.test/v1?a=1&amp;b=2</event>\n"
    "   </endpoint>\n"
    "  </nimbo>\n"
    " </config>\n";

// Only the first match is replaced. A pattern that is not found records a test failure and returns
// the text unchanged, so a case built on a pattern that no longer matches cannot pass by testing
// the untouched document.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Takes the text from after the first open up to the next close after it; for example, "<a>x</a>"
// with "<a>" and "</a>" gives start 3, close at 4, result "x".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t start = text.find(open) + open.size();
  return text.substr(start, text.find(close, start) - start);
}

class SignatureTest : public XmlTest {
 protected:
  // Signs once per test, so signed_ is fresh for each one. TakeLog then drops the lines signing
  // wrote, so a test's log checks see only its own loads.
  void SetUp() override {
    const auto signedOk = cvca::sign::SignDocument(kDemoPrivateKey, kPayload, signed_);
    ASSERT_TRUE(signedOk.ok) << signedOk.reason;
    TakeLog();
  }

  // Loads a text as a file with verification, with the demo key.
  std::int32_t LoadSigned(CXml& xml, const std::string& text, std::int32_t verify = 1) {
    // The load gets the bare name global.xml, and that name appears in the error reasons checked
    // below.
    WriteFileBytes(dir_.path() / "global.xml", text);
    xml.UsePublicKey(kDemoPublicKey);
    return xml.Load(u"global.xml", verify);
  }

  // The Base64 SHA-1 of what the library digests as the Object of text: an
  // attacker can compute it for any payload.
  static std::string ObjectDigestOf(const std::string& text) {
    CXml xml;
    // The load's result is ignored: only the canonical Object text it captured is digested, so
    // this works on texts whose signature no longer verifies.
    xml.CaptureCanonicalText(true);
    xml.LoadText(text, 1);
    const std::string& canonical = xml.CanonicalObject();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-1 gives 20 bytes, which Base64 turns into 28 characters plus the terminating NUL that
    // EVP_EncodeBlock writes, well inside the 64-byte buffer.
    EVP_Digest(canonical.data(), canonical.size(), digest, &size, EVP_sha1(), nullptr);
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return reinterpret_cast<const char*>(encoded);
  }

  std::string signed_;
};

// A verified load makes the signed Object the base of all paths, so the config subtree resolves
// and the Signature's own elements do not.
TEST_F(SignatureTest, ValidDocumentLoadsAndPathsResolveBelowObject) {
  CXml xml;
  ASSERT_EQ(LoadSigned(xml, signed_), 1) << TakeLog();
  EXPECT_TRUE(xml.HasVerifiedSignature());
  EXPECT_EQ(Take(xml.Get("config/agent/uuid")), "0F1E2D3C");
  EXPECT_EQ(Take(xml.Get("config/nimbo/endpoint/event")), "https://events.example.test/v1?a=1&b=2");
  EXPECT_EQ(Take(xml.Get("Signature/SignatureValue")), "<none>") << "outside the base node";
  EXPECT_EQ(xml.GetChildCount(nullptr), 1) << "the Object's children";
  // A clean verified load writes no log lines at all.
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(SignatureTest, BuiltInKeyIsTheDemoKeyByDefault) {
  CXml xml;
  WriteFileBytes(dir_.path() / "global.xml", signed_);
  // There is no UsePublicKey call here, so Load checks with the key the library holds by default.
  // The test runs only while the demo key text still contains this fragment.
  if (std::string(cvca::fakes::kDemoPublicKey).find("MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCxnyMG") ==
      std::string::npos) {
    GTEST_SKIP() << "demo key replaced";
  }
  EXPECT_EQ(xml.Load(u"global.xml", 1), 1) << TakeLog();
}

TEST_F(SignatureTest, TamperingFailsWithTheRightLine) {
  const std::string digestValue = Between(signed_, "<DigestValue>", "</DigestValue>");
  const std::string signatureValue = Between(signed_, "<SignatureValue>", "</SignatureValue>");
  // The table pairs a failing load with the error line it must write. "attributes reordered"
  // failing shows the digest keeps attribute order, and the longer whitespace line failing
  // contrasts with the four-byte blank line that passes in ChangesThatKeepTheDigest.
  struct Case {
    const char* name;
    std::string text;
    const char* line;  // nullptr: fails without a line
  } cases[] = {
      {"one payload character", Replace(signed_, "0F1E2D3C", "0F1E2D3D"), "CXml::Verify: failed to verify digest"},
      {"SignedInfo changed", Replace(signed_, "URI='#config'", "URI='#other'"), "CXml::Verify: final failure: "},
      {"attributes reordered", Replace(signed_, "build='3' kind='x'", "kind='x' build='3'"),
       "CXml::Verify: failed to verify digest"},
      {"longer whitespace line in Object", Replace(signed_, "   </config>\n", "         \n   </config>\n"),
       "CXml::Verify: failed to verify digest"},
      {"Base64 length not a multiple of 4", Replace(signed_, signatureValue, signatureValue + "A"),
       "CXml::Verify: failed to decode signature "},
      {"SignatureValue over 1364 characters", Replace(signed_, signatureValue, signatureValue + std::string(1368, 'A')),
       "CXml::Verify: failed to decode signature "},
      {"SignatureValue shorter than the key", Replace(signed_, signatureValue, "AAAA"), "CXml::Verify: final failure: "},
      {"no SignatureValue", Replace(signed_, "<SignatureValue>" + signatureValue + "</SignatureValue>", ""), nullptr},
      {"no DigestValue", Replace(signed_, "<DigestValue>" + digestValue + "</DigestValue>", "<Digest />"),
       "CXml::Verify: final failure: "},
      {"Signature nested deeper", " <Wrapper>\n" + signed_ + " </Wrapper>\n", nullptr},
      {"second Object before the signed one",
       Replace(signed_, "  <Object Id='config'>", "  <Object>\n   <config />\n  </Object>\n  <Object Id='config'>"),
       "CXml::Verify: failed to verify digest"},
      {"Object before SignedInfo",
       Replace(signed_, "  <SignedInfo>", "  <Object>\n   <x />\n  </Object>\n  <SignedInfo>"),
       "CXml::Verify: final failure: "},
  };
  // Each case uses a fresh object and must leave nothing loaded and the payload path unreachable.
  for (const auto& c : cases) {
    CXml xml;
    EXPECT_EQ(LoadSigned(xml, c.text), 0) << c.name;
    EXPECT_EQ(xml.IsLoaded(), 0) << c.name;
    EXPECT_EQ(xml.Get("config/agent/uuid"), nullptr) << c.name;
    const std::string log = TakeLog();
    // Cases with a line must log "ERROR: " followed by it. Cases without one must write no
    // CXml::Verify line at all.
    if (c.line != nullptr) {
      EXPECT_NE(log.find(std::string("ERROR: ") + c.line), std::string::npos) << c.name << "\n" << log;
    } else {
      EXPECT_EQ(log.find("CXml::Verify"), std::string::npos) << c.name << "\n" << log;
    }
  }
}

// An RSA-PSS public key as PEM: a key the check refuses by its type.
std::string RsaPssPublicKey() {
  // Generates a 1024-bit RSA-PSS key pair and writes its public half as PEM into a memory BIO. Any
  // failed step leaves the string empty, which the caller asserts against. The frees run on every
  // path and accept null.
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA_PSS, nullptr);
  EVP_PKEY* key = nullptr;
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  if (context != nullptr && bio != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(context, 1024) == 1 && EVP_PKEY_keygen(context, &key) == 1 &&
      PEM_write_bio_PUBKEY(bio, key) == 1) {
    char* data = nullptr;
    // The BIO's data is not NUL-terminated, so it is copied by its size before BIO_free releases
    // it.
    const long size = BIO_get_mem_data(bio, &data);
    if (size > 0) pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(bio);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(context);
  return pem;
}

// Each way a load or its signature check fails, and the reasons the document
// keeps: the messages of the error lines the load wrote, which stay as they
// were.
TEST_F(SignatureTest, LoadErrorsNameEachFailure) {
  const std::string digestValue = Between(signed_, "<DigestValue>", "</DigestValue>");
  const std::string signatureValue = Between(signed_, "<SignatureValue>", "</SignatureValue>");
  // Cuts out the signed Object from its start tag through its end line; 12 is the length of "
  // </Object>\n" (2 spaces, 9 for the tag, 1 newline).
  const std::string object = signed_.substr(signed_.find("  <Object Id='config'>"),
                                            signed_.find("  </Object>\n") + 12 - signed_.find("  <Object Id='config'>"));
  // With the DigestValue gone, SignedInfo is signed again so its signature still holds and the
  // load gets as far as the digest lookup. Without this step the same edit fails at the final
  // check, as in TamperingFailsWithTheRightLine.
  std::string withoutDigestValue = Replace(signed_, "<DigestValue>" + digestValue + "</DigestValue>", "<Digest />");
  ASSERT_TRUE(cvca::sign::ResignSignedInfo(kDemoPrivateKey, withoutDigestValue).ok);
  const std::string pssKey = RsaPssPublicKey();
  ASSERT_FALSE(pssKey.empty());
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> reasons;
    bool lastIsPrefix = false;  // the last reason ends in OpenSSL's own text
    std::string key = kDemoPublicKey;
  } cases[] = {
      {"payload changed", Replace(signed_, "0F1E2D3C", "0F1E2D3D"), {"CXml::Verify: failed to verify digest"}},
      {"SignedInfo changed", Replace(signed_, "URI='#config'", "URI='#other'"), {"CXml::Verify: final failure: "}, true},
      {"signed with another key", signed_, {"CXml::Verify: final failure: "}, true, [] {
         std::string privatePem, publicPem;
         cvca::sign::GenerateKey(1024, privatePem, publicPem);
         return publicPem;
       }()},
      {"Base64 length not a multiple of 4", Replace(signed_, signatureValue, signatureValue + "A"),
       {"CXml::Verify: failed to decode signature " + signatureValue + "A"}},
      {"SignatureValue shorter than the key", Replace(signed_, signatureValue, "AAAA"),
       {"CXml::Verify: final failure: signature shorter than the key"}},
      {"Object before SignedInfo", Replace(signed_, "  <SignedInfo>", "  <Object>\n   <x />\n  </Object>\n  <SignedInfo>"),
       {"CXml::Verify: final failure: no SignedInfo directly inside the Signature"}},
      {"no DigestValue in the signed SignedInfo", withoutDigestValue, {"CXml::Verify: failed to get digest xml value"}},
      {"no Object", Replace(signed_, object, ""), {"CXml::Verify: failed to finalize digest"}},
      {"signed Object wrapped", Replace(signed_, object, "  <Wrapper>\n" + object + "  </Wrapper>\n"),
       {"CXml::Verify: the digested Object is not the Signature's own Object"}},
      {"namespace too long to digest",
       Replace(signed_, "xmlns='http://www.w3.org/2000/09/xmldsig#'", "xmlns='" + std::string(1100, 'n') + "'"),
       {"CXml::UpdateDigestBuffer: namespace text of SignedInfo is too long to digest",
        "CXml::Verify: the signed elements could not be digested"}},
      {"key not PEM", signed_, {"CXml::Verify: PEM_read_bio_PUBKEY failed(not a key\n)"}, false, "not a key\n"},
      {"key not plain RSA", signed_, {"CXml::Verify: Invalid key type: 912"}, false, pssKey},
      {"no Signature", kPayload,
       {"CXml::Load: failed to verify xml signature on file global.xml. Signature node was not found"}},
      {"cut off inside the top-level element", signed_.substr(0, signed_.find("  </Object>")),
       {"CXml::Load: global.xml ends before its top-level element is closed"}},
      // Failures the load has no line for.
      {"not well-formed", Replace(signed_, "</uuid>", "</uid>"), {}},
      {"no SignatureValue", Replace(signed_, "<SignatureValue>" + signatureValue + "</SignatureValue>", ""), {}},
      {"Signature nested deeper", " <Wrapper>\n" + signed_ + " </Wrapper>\n", {}},
  };
  // Drops the lines written while generating keys and re-signing for the table.
  TakeLog();  // what preparing the cases wrote
  for (const auto& c : cases) {
    CXml xml;
    WriteFileBytes(dir_.path() / "global.xml", c.text);
    xml.UsePublicKey(c.key);
    EXPECT_EQ(xml.Load(u"global.xml", 1), 0) << c.name;
    const std::vector<std::string>& reasons = xml.LoadErrors();
    // The count must match first, so extra or missing reasons fail before any text is compared.
    ASSERT_EQ(reasons.size(), c.reasons.size()) << c.name << "\n" << ::testing::PrintToString(reasons);
    for (std::size_t i = 0; i < reasons.size(); ++i) {
      if (c.lastIsPrefix && i + 1 == reasons.size()) {
        // rfind with position 0 tests that the reason starts with the expected text. The size
        // check then requires OpenSSL's text to follow it.
        EXPECT_EQ(reasons[i].rfind(c.reasons[i], 0), 0u) << c.name << ": " << reasons[i];
        EXPECT_GT(reasons[i].size(), c.reasons[i].size()) << c.name << ": OpenSSL's text follows";
      } else {
        EXPECT_EQ(reasons[i], c.reasons[i]) << c.name;
      }
    }
    // The log got one error line for each reason, in the same order.
    const std::string log = TakeLog();
    // Each reason is searched from the end of the previous match, so the error lines must appear
    // in the same order as the reasons.
    std::size_t at = 0, lines = 0;
    for (const std::string& reason : reasons) {
      at = log.find("ERROR: " + reason, at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << reason << "\n" << log;
      at += reason.size();
    }
    // Counts every ": ERROR: " in the log, so a load that writes an error line with no matching
    // reason fails the count below.
    for (std::size_t found = log.find(": ERROR: "); found != std::string::npos; found = log.find(": ERROR: ", found + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, reasons.size()) << c.name << "\n" << log;
  }
}

// LoadErrors holds only the reasons of the most recent Load, Parse or LoadText. A successful one
// empties it.
TEST_F(SignatureTest, LoadErrorsBelongToTheLastLoadAndAreKeptWhileTheLogIsClosed) {
  CXml xml;
  ASSERT_EQ(LoadSigned(xml, Replace(signed_, "0F1E2D3C", "0F1E2D3D")), 0);
  ASSERT_EQ(xml.LoadErrors().size(), 1u);
  ASSERT_EQ(LoadSigned(xml, signed_), 1);
  EXPECT_TRUE(xml.LoadErrors().empty()) << "a load that succeeds has no reasons";
  EXPECT_EQ(xml.Load(u"missing.xml", 1), 0);
  EXPECT_EQ(xml.LoadErrors(), std::vector<std::string>{"CXml::Load: of missing.xml failed with error -1"});
  EXPECT_EQ(xml.Parse("<a>\n</b>"), 0);
  EXPECT_EQ(xml.LoadErrors(), std::vector<std::string>{"Parse error at line u:2\nmismatched tag\n"});
  EXPECT_EQ(xml.LoadText(signed_, 0), 1);
  EXPECT_TRUE(xml.LoadErrors().empty());
  TakeLog();

  // Once the log is reset, loads write nothing, yet the failed load still records its reason.
  InstallLog::ResetForTesting();
  EXPECT_EQ(LoadSigned(xml, Replace(signed_, "0F1E2D3C", "0F1E2D3D")), 0);
  EXPECT_EQ(xml.LoadErrors(), std::vector<std::string>{"CXml::Verify: failed to verify digest"});
  EXPECT_EQ(TakeLog(), "") << "nothing is written while the log is closed";
}

// Each change below still verifies, and the payload is still read from the signed Object.
TEST_F(SignatureTest, ChangesThatKeepTheDigest) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"blank line of four bytes in Object", Replace(signed_, "   </config>\n", "   \n   </config>\n")},
      {"declaration line before the document", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + signed_},
      {"second Object after the signed one", Replace(signed_, "  </Object>\n", "  </Object>\n  <Object>\n   <config />\n  </Object>\n")},
      {"second SignedInfo after the Object", Replace(signed_, "  </Object>\n", "  </Object>\n  <SignedInfo />\n")},
      {"CR LF line ends", [&] {
         // Puts '\r' before every '\n', turning every line end into CR LF.
         std::string crlf;
         for (char ch : signed_) {
           if (ch == '\n') crlf.push_back('\r');
           crlf.push_back(ch);
         }
         return crlf;
       }()},
  };
  for (const auto& c : cases) {
    CXml xml;
    EXPECT_EQ(LoadSigned(xml, c.text), 1) << c.name << "\n" << TakeLog();
    EXPECT_EQ(Take(xml.Get("config/agent/uuid")), "0F1E2D3C") << c.name << ": the signed Object is the base";
  }
}

// Swaps the case of every ASCII letter in the DigestValue and signs SignedInfo again, so only the
// digest comparison sees the change.
TEST_F(SignatureTest, DigestValueIsComparedIgnoringCase) {
  const std::string digestValue = Between(signed_, "<DigestValue>", "</DigestValue>");
  std::string flipped = digestValue;
  for (char& ch : flipped) {
    if (ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 'a' + 'A');
    } else if (ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
  }
  // A digest with no letters would leave the text unchanged and the test empty.
  ASSERT_NE(flipped, digestValue);
  std::string text = Replace(signed_, digestValue, flipped);
  ASSERT_TRUE(cvca::sign::ResignSignedInfo(kDemoPrivateKey, text).ok);
  CXml xml;
  EXPECT_EQ(LoadSigned(xml, text), 1) << TakeLog();
}

// The element's name starts with DigestValue. Even with SignedInfo signed again, the load must
// fail on the digest lookup, so a name that merely starts that way is not taken.
TEST_F(SignatureTest, SignedInfoWithoutDigestValue) {
  std::string text = Replace(signed_, "<DigestValue>" + Between(signed_, "<DigestValue>", "</DigestValue>") + "</DigestValue>",
                             "<DigestValueX />");
  ASSERT_TRUE(cvca::sign::ResignSignedInfo(kDemoPrivateKey, text).ok);
  CXml xml;
  EXPECT_EQ(LoadSigned(xml, text), 0);
  EXPECT_NE(TakeLog().find("ERROR: CXml::Verify: failed to get digest xml value"), std::string::npos);
}

TEST_F(SignatureTest, DocumentWithoutSignatureIsRefusedWhenVerificationIsAsked) {
  CXml xml;
  // With verification asked, an unsigned document is refused and nothing is readable. The same
  // file loads with verify 0.
  EXPECT_EQ(LoadSigned(xml, kPayload), 0);
  EXPECT_FALSE(xml.HasVerifiedSignature());
  EXPECT_NE(TakeLog().find("ERROR: CXml::Load: failed to verify xml signature on file global.xml. "
                           "Signature node was not found"),
            std::string::npos);
  EXPECT_EQ(xml.Get("config/agent/uuid"), nullptr);
  // Without verification the same file loads as before.
  CXml plain;
  EXPECT_EQ(LoadSigned(plain, kPayload, 0), 1);
  EXPECT_EQ(Take(plain.Get("config/agent/uuid")), "0F1E2D3C");
}

// The canonical form writes attributes in double quotes in their order, writes a tab reference as
// &#x9;, declares the namespace on Object, and keeps entities escaped. Reading the attribute gives
// the unescaped "x&y".
TEST_F(SignatureTest, CanonicalTextEscapesAndKeepsAttributeOrder) {
  std::string signedText;
  ASSERT_TRUE(cvca::sign::SignDocument(kDemoPrivateKey, " <c a='x&amp;y' b='&quot;&#9;'>1 &gt; 0 &amp;</c>\n", signedText).ok);
  CXml xml;
  xml.CaptureCanonicalText(true);
  xml.UsePublicKey(kDemoPublicKey);
  ASSERT_EQ(xml.LoadText(signedText, 1), 1) << TakeLog();
  EXPECT_EQ(xml.CanonicalObject(),
            "<Object xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"config\">\n"
            "   <c a=\"x&amp;y\" b=\"&quot;&#x9;\">1 &gt; 0 &amp;</c>\n"
            "  </Object>");
  EXPECT_EQ(xml.CanonicalSignedInfo().rfind("<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">\n", 0), 0u);
  EXPECT_EQ(Take(xml.Get("c@a")), "x&y");
}

// Texts are checked for the bytes to escape several bytes at a time: a
// byte to escape at the start, in the middle or at the end of texts around
// those widths (the last block overlaps the one before it) is escaped.
TEST_F(SignatureTest, CanonicalTextEscapesEveryPositionOfLongerTexts) {
  // CDATA puts the raw byte into each element's text, and the canonical Object must show it
  // escaped. That makes 12 sizes × 3 positions × 3 bytes = 108 elements; for example size 9,
  // position 4, '<' expects "aaaa&lt;aaaa".
  std::string payload = " <c>\n";
  std::vector<std::string> expected;
  for (const std::size_t size : {1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47}) {
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      for (const char special : {'&', '<', '>'}) {
        std::string text(size, 'a');
        text[at] = special;
        const std::string name = "e" + std::to_string(expected.size());
        payload += "  <" + name + "><![CDATA[" + text + "]]></" + name + ">\n";
        const char* escaped = special == '&' ? "&amp;" : special == '<' ? "&lt;" : "&gt;";
        expected.push_back("<" + name + ">" + text.substr(0, at) + escaped + text.substr(at + 1) + "</" + name + ">");
      }
    }
  }
  payload += " </c>\n";
  std::string signedText;
  ASSERT_TRUE(cvca::sign::SignDocument(kDemoPrivateKey, payload, signedText).ok);
  CXml xml;
  xml.CaptureCanonicalText(true);
  xml.UsePublicKey(kDemoPublicKey);
  ASSERT_EQ(xml.LoadText(signedText, 1), 1) << TakeLog();
  for (const std::string& element : expected) {
    EXPECT_NE(xml.CanonicalObject().find(element), std::string::npos) << element;
  }
}

// The digests run over the first SignedInfo and Object met; the parts the
// check then reads must be those very elements.
TEST_F(SignatureTest, WrappingAttacksFail) {
  // Each block pairs a changed payload with extra elements built to look signed, and the load must
  // refuse it.
  const std::string evilPayload = "   <config>\n    <agent>\n     <uuid>EVIL</uuid>\n    </agent>\n   </config>\n";
  const std::string signedObject = signed_.substr(signed_.find("  <Object Id='config'>"),
                                                  signed_.find("  </Object>\n") + 12 - signed_.find("  <Object Id='config'>"));

  // 1. A decoy SignedInfoX with its own DigestValue first, the payload swapped.
  {
    // The decoy carries the correct digest of the swapped Object and comes first. The load still
    // fails on the digest, so the DigestValue is taken from the signed SignedInfo.
    std::string text = Replace(signed_, signedObject, "  <Object Id='config'>\n" + evilPayload + "  </Object>\n");
    const std::string decoy = "  <SignedInfoX>\n   <Reference>\n    <DigestValue>" + ObjectDigestOf(text) +
                              "</DigestValue>\n   </Reference>\n  </SignedInfoX>\n";
    text = Replace(text, "  <SignedInfo>\n", decoy + "  <SignedInfo>\n");
    CXml xml;
    EXPECT_EQ(LoadSigned(xml, text), 0);
    EXPECT_NE(TakeLog().find("ERROR: CXml::Verify: failed to verify digest"), std::string::npos);
    EXPECT_EQ(xml.Get("config/agent/uuid"), nullptr);
  }
  // 2. The signed Object wrapped in another element, a new Object added.
  {
    // The signed Object is kept byte for byte inside Wrapper. The load must still refuse, because
    // the Object it digested is not the one directly in the Signature.
    const std::string text =
        Replace(signed_, signedObject,
                "  <Wrapper>\n" + signedObject + "  </Wrapper>\n  <Object Id='config'>\n" + evilPayload + "  </Object>\n");
    CXml xml;
    EXPECT_EQ(LoadSigned(xml, text), 0);
    EXPECT_NE(TakeLog().find("ERROR: CXml::Verify: the digested Object is not the Signature's own Object"),
              std::string::npos);
  }
  // 3. A DigestValue decoy in a second Reference-like element that a prefix
  //    lookup would find: ReferenceX cannot be added inside the signed
  //    SignedInfo, so it goes into a SignedInfo2 placed first.
  {
    // Only a failed load with no payload readable is required here, not a particular line.
    std::string text = Replace(signed_, signedObject, "  <Object Id='config'>\n" + evilPayload + "  </Object>\n");
    text = Replace(text, "  <SignedInfo>\n",
                   "  <SignedInfo2>\n   <Reference>\n    <DigestValue>" + ObjectDigestOf(text) +
                       "</DigestValue>\n   </Reference>\n  </SignedInfo2>\n  <SignedInfo>\n");
    CXml xml;
    EXPECT_EQ(LoadSigned(xml, text), 0);
    EXPECT_EQ(xml.Get("config/agent/uuid"), nullptr);
  }
  // 4. A nested end tag named like the Object does not end its digest early.
  {
    // The inner element's end tag is named like Object in lower case. Changing text after it must
    // fail, so the digest runs to the real end of the Object.
    std::string withInner;
    ASSERT_TRUE(cvca::sign::SignDocument(kDemoPrivateKey, " <config>\n  <object>1</object>\n  <x>2</x>\n </config>\n",
                                         withInner)
                    .ok);
    CXml xml;
    ASSERT_EQ(LoadSigned(xml, withInner), 1);
    CXml changed;
    EXPECT_EQ(LoadSigned(changed, Replace(withInner, "<x>2</x>", "<x>3</x>")), 0)
        << "text after the inner end tag is signed too";
  }
}

TEST_F(SignatureTest, OverlongValuesFailClearlyInsteadOfOverflowing) {
  // A value of 999 'a's signs. Adding one '&', which the canonical text writes as the five bytes
  // &amp;, must fail with a named reason.
  const std::string fits(999, 'a');
  std::string out;
  EXPECT_TRUE(cvca::sign::SignDocument(kDemoPrivateKey, " <c a='" + fits + "' />\n", out).ok);
  const auto tooLong = cvca::sign::SignDocument(kDemoPrivateKey, " <c a='" + fits + "&amp;' />\n", out);
  EXPECT_FALSE(tooLong.ok);
  EXPECT_NE(tooLong.reason.find("CXml::UpdateDigestBuffer: value of attribute a is too long to digest"),
            std::string::npos)
      << tooLong.reason;

  // An 1100-byte namespace on SignedInfo makes the load fail with a named reason on the digest.
  const std::string longNamespace(1100, 'n');
  CXml xml;
  EXPECT_EQ(LoadSigned(xml, Replace(signed_, "xmlns='http://www.w3.org/2000/09/xmldsig#'", "xmlns='" + longNamespace + "'")), 0);
  const std::string log = TakeLog();
  EXPECT_NE(log.find("ERROR: CXml::UpdateDigestBuffer: namespace text of SignedInfo is too long to digest"),
            std::string::npos)
      << log;
}

// The signer refuses a mismatched tag, an empty payload and a non-PEM key. A freshly generated
// pair signs and verifies, and the demo public key rejects that text at the final step.
TEST_F(SignatureTest, SignerRefusesWhatItCannotSign) {
  std::string out;
  EXPECT_FALSE(cvca::sign::SignDocument(kDemoPrivateKey, " <c>\n  <a>1</b>\n </c>\n", out).ok);
  EXPECT_FALSE(cvca::sign::SignDocument(kDemoPrivateKey, "", out).ok);
  EXPECT_FALSE(cvca::sign::SignDocument("not a key", kPayload, out).ok);
  std::string privatePem, publicPem;
  ASSERT_TRUE(cvca::sign::GenerateKey(1024, privatePem, publicPem).ok);
  ASSERT_TRUE(cvca::sign::SignDocument(privatePem, kPayload, out).ok);
  EXPECT_TRUE(cvca::sign::VerifyDocument(publicPem, out).ok);
  const auto otherKey = cvca::sign::VerifyDocument(kDemoPublicKey, out);
  EXPECT_FALSE(otherKey.ok);
  EXPECT_NE(otherKey.reason.find("CXml::Verify: final failure"), std::string::npos) << otherKey.reason;
}

}  // namespace
