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
