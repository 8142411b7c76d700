#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "tools/cvca-sign/signer.h"

namespace {

using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;

struct SignRun {
  int status;
  std::string out;
  std::string err;
};

SignRun Sign(const std::vector<std::string>& args) {
  SignRun run{};
  run.status = cvca::sign::SignMain(args, run.out, run.err);
  return run;
}

class CvcaSignTest : public testing::Test {
 protected:
  CvcaSignTest() : cwd_(dir_.path()) {}
  cvca::fakes::TempDir dir_;
  cvca::fakes::ScopedCurrentDirectory cwd_;
};

TEST_F(CvcaSignTest, KeygenSignVerifyAndATamperedCopy) {
  const SignRun keygen = Sign({"keygen", "private.pem", "public.pem", "--bits", "1024"});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_NE(ReadFileBytes(dir_.path() / "public.pem").find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
  EXPECT_NE(ReadFileBytes(dir_.path() / "private.pem").find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

  WriteFileBytes(dir_.path() / "policy.in.xml", " <config>\n  <agent>\n   <uuid>X</uuid>\n  </agent>\n </config>\n");
  const SignRun sign = Sign({"sign", "private.pem", "policy.in.xml", "policy.xml"});
  ASSERT_EQ(sign.status, 0) << sign.err;
  const SignRun verify = Sign({"verify", "public.pem", "policy.xml"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "cvca-sign: policy.xml: signature verified\n");

  std::string tampered = ReadFileBytes(dir_.path() / "policy.xml");
  tampered.replace(tampered.find("<uuid>X<"), 8, "<uuid>Y<");
  WriteFileBytes(dir_.path() / "tampered.xml", tampered);
  const SignRun bad = Sign({"verify", "public.pem", "tampered.xml"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "cvca-sign: tampered.xml: CXml::Verify: failed to verify digest\n");

  const SignRun unsignedFile = Sign({"verify", "public.pem", "policy.in.xml"});
  EXPECT_EQ(unsignedFile.status, 1);
  EXPECT_NE(unsignedFile.err.find("Signature node was not found"), std::string::npos) << unsignedFile.err;
}

// What verify prints for each way a document fails: the library's reasons on
// one line.
TEST_F(CvcaSignTest, VerifyPrintsTheReasonOnOneLine) {
  ASSERT_EQ(Sign({"keygen", "private.pem", "public.pem"}).status, 0);
  WriteFileBytes(dir_.path() / "policy.in.xml", " <config>\n  <agent>\n   <uuid>X</uuid>\n  </agent>\n </config>\n");
  ASSERT_EQ(Sign({"sign", "private.pem", "policy.in.xml", "policy.xml"}).status, 0);
  const std::string signedText = ReadFileBytes(dir_.path() / "policy.xml");
  WriteFileBytes(dir_.path() / "garbage.pem", "garbage\n");
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = signedText;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    const char* key;
    std::string text;
    std::string err;
  } cases[] = {
      {"no signature", "public.pem", ReadFileBytes(dir_.path() / "policy.in.xml"),
       "CXml::Load: failed to verify xml signature on file . Signature node was not found"},
      {"payload changed", "public.pem", replaced("<uuid>X<", "<uuid>Y<"), "CXml::Verify: failed to verify digest"},
      {"not well-formed", "public.pem", replaced("</uuid>", "</uid>"),
       "not loaded: malformed XML, or no Signature/SignatureValue"},
      {"key file not PEM: its lines are joined", "garbage.pem", signedText,
       "CXml::Verify: PEM_read_bio_PUBKEY failed(garbage; )"},
      {"two reasons", "public.pem",
       replaced("xmlns='http://www.w3.org/2000/09/xmldsig#'", "xmlns='" + std::string(1100, 'n') + "'"),
       "CXml::UpdateDigestBuffer: namespace text of SignedInfo is too long to digest; "
       "CXml::Verify: the signed elements could not be digested"},
      {"cut off", "public.pem", signedText.substr(0, signedText.find("  </Object>")),
       "CXml::Load:  ends before its top-level element is closed"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir_.path() / "checked.xml", c.text);
    const SignRun run = Sign({"verify", c.key, "checked.xml"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "cvca-sign: checked.xml: " + c.err + "\n") << c.name;
  }
}

TEST_F(CvcaSignTest, SignPrintsWhyTheSignedDocumentDoesNotVerify) {
  ASSERT_EQ(Sign({"keygen", "private.pem", "public.pem"}).status, 0);
  WriteFileBytes(dir_.path() / "long.in.xml", " <c a='" + std::string(999, 'a') + "&amp;' />\n");
  const SignRun run = Sign({"sign", "private.pem", "long.in.xml", "long.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "cvca-sign: long.in.xml: the signed document does not verify: CXml::UpdateDigestBuffer: value of attribute "
            "a is too long to digest; CXml::Verify: the signed elements could not be digested\n");
}

TEST_F(CvcaSignTest, UsageAndFailures) {
  EXPECT_EQ(Sign({"--help"}).status, 0);
  EXPECT_NE(Sign({"--help"}).out.find("usage: cvca-sign keygen"), std::string::npos);
  EXPECT_EQ(Sign({}).status, 2);
  EXPECT_EQ(Sign({"sign", "a"}).status, 2);
  EXPECT_EQ(Sign({"keygen", "a", "b", "--bits", "x"}).status, 2);
  EXPECT_EQ(Sign({"keygen", "a", "b", "--bits", "64"}).status, 1);
  const SignRun missing = Sign({"verify", "nothing.pem", "nothing.xml"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "cvca-sign: cannot read nothing.pem\n");
}

}  // namespace
