// The trust logic on a scripted provider: results, signer fields, texts.
#include "system/trust.h"

#include <gtest/gtest.h>

#include "fakes/log_fixture.h"
#include "frame/exports.h"

namespace {

namespace result = cvca::platform::trust_result;
using cvca::platform::ScopedOverride;
using Strings = std::vector<std::string>;

// A provider answering from fields; records how often the file was opened.
class ScriptedTrust final : public cvca::platform::TrustProvider {
 public:
  std::optional<std::uint32_t> openError;
  std::uint32_t verdict = 0;
  std::uint32_t verdictLastError = 0;
  bool hasSignature = true;
  bool signerFails = false;
  bool certificateMissing = false;
  bool decodeFails = false;
  std::vector<cvca::platform::SignerAttribute> attributes{{"1.2.840.113549.1.9.3", std::vector<std::uint8_t>{6}},
                                                          {"1.3.6.1.4.1.311.2.1.12", std::vector<std::uint8_t>{0x30, 0}}};
  cvca::platform::OpusInfo opus;
  std::vector<std::uint8_t> serial{0x01, 0x02, 0x0A};
  std::optional<std::string> issuer = "cvca Test Root";
  std::optional<std::string> subject = "Corvane Corporation";
  int opens = 0;
  int verifies = 0;
  std::vector<std::string> paths;

  std::unique_ptr<cvca::platform::TrustFile> OpenFile(const std::string& path) override {
    ++opens;
    paths.push_back(path);
    if (openError) {
      cvca::platform::GetErrors().SetLastError(*openError);
      return nullptr;
    }
    return std::make_unique<File>(*this);
  }
  bool DecodeOpusInfo(std::span<const std::uint8_t>, cvca::platform::OpusInfo& out) override {
    if (decodeFails) {
      cvca::platform::GetErrors().SetLastError(0x80093102);
      return false;
    }
    out = opus;
    return true;
  }
  std::uint32_t CurrentThreadId() override { return 99; }

 private:
  class Certificate final : public cvca::platform::SigningCertificate {
   public:
    explicit Certificate(ScriptedTrust& owner) : owner_(owner) {}
    std::vector<std::uint8_t> SerialNumber() override { return owner_.serial; }
    std::optional<std::string> DisplayName(bool issuer) override {
      const auto& name = issuer ? owner_.issuer : owner_.subject;
      if (!name) cvca::platform::GetErrors().SetLastError(0x80092004);
      return name;
    }

   private:
    ScriptedTrust& owner_;
  };
  class Message final : public cvca::platform::SignedMessage {
   public:
    explicit Message(ScriptedTrust& owner) : owner_(owner) {}
    bool FirstSigner(cvca::platform::SignerInfo& out) override {
      if (owner_.signerFails) {
        cvca::platform::GetErrors().SetLastError(0x8009200D);
        return false;
      }
      out.authenticatedAttributes = owner_.attributes;
      return true;
    }
    std::unique_ptr<cvca::platform::SigningCertificate> FindSignerCertificate() override {
      if (owner_.certificateMissing) {
        cvca::platform::GetErrors().SetLastError(0x80092004);
        return nullptr;
      }
      return std::make_unique<Certificate>(owner_);
    }

   private:
    ScriptedTrust& owner_;
  };
  class File final : public cvca::platform::TrustFile {
   public:
    explicit File(ScriptedTrust& owner) : owner_(owner) {}
    std::uint32_t VerifyTrust() override {
      ++owner_.verifies;
      cvca::platform::GetErrors().SetLastError(owner_.verdictLastError);
      return owner_.verdict;
    }
    std::unique_ptr<cvca::platform::SignedMessage> QuerySignature() override {
      if (!owner_.hasSignature) return nullptr;
      return std::make_unique<Message>(owner_);
    }

   private:
    ScriptedTrust& owner_;
  };
};

class TrustTest : public cvca::fakes::LoggingTest {
 protected:
  std::int32_t VerifyW(const std::u16string& path) {
    return caVerifyTrustW(reinterpret_cast<const cvca::ExportChar*>(path.c_str()));
  }
  ScriptedTrust trust_;
  ScopedOverride<cvca::platform::TrustProvider> useTrust_{trust_};
};

TEST_F(TrustTest, TrustedPublisherSignatureIsAcceptedFromOneOpen) {
  EXPECT_EQ(VerifyW(u"C:\\setup\\cvsetup.exe"), 1);
  EXPECT_EQ(Messages(), Strings{"caVerifyTrustWentering"});
  EXPECT_EQ(trust_.opens, 1) << "the verdict and the signer come from one open file";
  EXPECT_EQ(trust_.paths, Strings{"C:\\setup\\cvsetup.exe"});
}

TEST_F(TrustTest, Utf8ExportConvertsThePath) {
  EXPECT_EQ(caVerifyTrust("C:\\setup\\Pr\xc3\xbc" "f.exe"), 1);
  EXPECT_EQ(trust_.paths, Strings{"C:\\setup\\Pr\xc3\xbc" "f.exe"});
  EXPECT_TRUE(Messages().empty()) << "caVerifyTrust writes no line of its own";
  EXPECT_EQ(caVerifyTrust(nullptr), 0);
  EXPECT_EQ(trust_.opens, 1) << "an absent path opens nothing";
  EXPECT_EQ(Messages(), Strings{"ERROR: Util::VerifyAll: signature verification failed"});
}

TEST_F(TrustTest, VerdictsOtherThanSuccessFailWithoutLookingAtTheSigner) {
  const std::pair<std::uint32_t, std::uint32_t> verdicts[] = {
      {result::kNoSignature, result::kNoSignature},       {result::kNoSignature, result::kSubjectFormUnknown},
      {result::kNoSignature, result::kProviderUnknown},   {result::kNoSignature, result::kBadMessage},
      {result::kExplicitDistrust, 0},                     {result::kSecuritySettings, 0},
      {result::kBadDigest, result::kBadDigest},           {result::kUntrustedRoot, result::kUntrustedRoot},
  };
  for (const auto& [verdict, lastError] : verdicts) {
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    trust_.verdict = verdict;
    trust_.verdictLastError = lastError;
    trust_.hasSignature = false;  // a look at the signer would fail the other way
    EXPECT_EQ(VerifyW(u"x.exe"), 0) << verdict;
    const std::string code = lastError == 0 ? "" : " : " + std::to_string(static_cast<std::int32_t>(lastError));
    EXPECT_EQ(Messages(), (Strings{"caVerifyTrustWentering", "ERROR: Util::VerifyAll: signature verification failed" + code}))
        << verdict;
  }
}

TEST_F(TrustTest, FileThatCannotBeOpenedFailsVerification) {
  trust_.openError = 2;
  EXPECT_EQ(VerifyW(u"missing.exe"), 0);
  EXPECT_EQ(Messages().back(),
            "ERROR: Util::VerifyAll: signature verification failed : 2 : The system cannot find the file specified.\r");
}

TEST_F(TrustTest, SubjectMustBeThePublisherExactly) {
  struct Case {
    std::optional<std::string> subject;
    std::int32_t result;
  };
  const Case cases[] = {{"Corvane Corporation", 1},     {"Corvane Corporation Ltd", 0}, {"corvane corporation", 0},
                        {"Corvane Corporatio", 0},      {" Corvane Corporation", 0},    {"", 0},
                        {std::nullopt, 0}};
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    trust_.subject = c.subject;
    EXPECT_EQ(VerifyW(u"x.exe"), c.result) << c.subject.value_or("(absent)");
    if (c.result == 0) {
      const Strings lines = Messages();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().substr(0, 50), "ERROR: Util::VerifyAll: signer verification failed");
    }
  }
}

TEST_F(TrustTest, SignerStepFailuresAndTheirLines) {
  struct Case {
    const char* what;
    void (*setUp)(ScriptedTrust&);
    std::int32_t result;
    Strings lines;
  };
  const Case cases[] = {
      {"no embedded signature", [](ScriptedTrust& t) { t.hasSignature = false; }, 0,
       {"ERROR: Util::VerifyAll: signer verification failed"}},
      {"signer info", [](ScriptedTrust& t) { t.signerFails = true; }, 0,
       {"ERROR: Trust::Extract: CryptMsgGetParam failed : -2146885619",
        "ERROR: Util::VerifyAll: signer verification failed"}},
      {"certificate", [](ScriptedTrust& t) { t.certificateMissing = true; }, 0,
       {"ERROR: Trust::Extract: CertFindCertificateInStore failed : -2146885628",
        "ERROR: Util::VerifyAll: signer verification failed"}},
      // The program/publisher attribute is optional: a failed decode is logged
      // and the subject still decides.
      {"opus decode", [](ScriptedTrust& t) { t.decodeFails = true; }, 1,
       {"ERROR: Trust::GetProgAndPublisherInfo: CryptDecodeObject failed : -2146881278"}},
      {"no opus attribute", [](ScriptedTrust& t) { t.attributes.pop_back(); }, 1, {}},
      {"issuer name", [](ScriptedTrust& t) { t.issuer.reset(); }, 0,
       {"ERROR: Trust::PrintCertificateInfo: CertGetNameString failed : -2146885628",
        "ERROR: Util::VerifyAll: signer verification failed"}},
      {"subject name", [](ScriptedTrust& t) { t.subject.reset(); }, 0,
       {"ERROR: Trust::PrintCertificateInfo: CertGetNameString failed : -2146885628",
        "ERROR: Util::VerifyAll: signer verification failed"}},
  };
  for (const auto& c : cases) {
    ScriptedTrust trust;
    c.setUp(trust);
    ScopedOverride<cvca::platform::TrustProvider> use(trust);
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    EXPECT_EQ(Util::VerifyAll(u"x.exe"), c.result) << c.what;
    EXPECT_EQ(Messages(), c.lines) << c.what;
    EXPECT_EQ(trust.opens, 1) << c.what;
  }
}

TEST_F(TrustTest, ProgramAndLinksComeFromTheAttribute) {
  trust_.opus.programName = "Corvane Agent Setup";
  trust_.opus.moreInfo = cvca::platform::SpcLinkText{cvca::platform::kSpcUrlLinkChoice, "https://www.corvane.example/"};
  trust_.opus.publisherInfo = cvca::platform::SpcLinkText{cvca::platform::kSpcFileLinkChoice, "readme.txt"};
  cvca::platform::SignerInfo signer{trust_.attributes};
  SignatureInfo info;
  EXPECT_TRUE(Trust::GetProgAndPublisherInfo(signer, info));
  EXPECT_EQ(info.programName, u"Corvane Agent Setup");
  EXPECT_EQ(info.moreInfoLink, u"https://www.corvane.example/");
  EXPECT_EQ(info.publisherLink, u"readme.txt");

  // A moniker link gives no text; an attribute whose OID differs in case or
  // length is not the one.
  trust_.opus.moreInfo = cvca::platform::SpcLinkText{cvca::platform::kSpcMonikerLinkChoice, ""};
  SignatureInfo moniker;
  EXPECT_TRUE(Trust::GetProgAndPublisherInfo(signer, moniker));
  EXPECT_EQ(moniker.moreInfoLink, std::nullopt);
  SignatureInfo none;
  EXPECT_FALSE(Trust::GetProgAndPublisherInfo({{{"1.3.6.1.4.1.311.2.1.120", {}}, {"1.3.6.1.4.1.311.2.1.1", {}}}}, none));
  EXPECT_EQ(none.programName, std::nullopt);
}

TEST(TrustSerialText, MostSignificantByteFirstEachWithABlank) {
  const std::pair<std::vector<std::uint8_t>, std::u16string> cases[] = {
      {{0x01, 0x02, 0x0A}, u"0a 02 01 "},
      {{0xFF}, u"ff "},
      {{0x80, 0x00}, u"00 80 "},
      {{}, u""},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Trust::SerialText(bytes), text);
}

}  // namespace
