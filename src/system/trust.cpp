/*
 * Decides whether the platform accepts a file's embedded signature and whether its signer is the
 * publisher, tracing the signer details on the way. VerifyAll opens the file once and passes that
 * one TrustFile to Trust::Verify and then to Util::VerifySubject. VerifySubject fills a
 * SignatureInfo through Trust::Extract, which reads the first signer, decodes its program
 * attribute and reads the certificate names. Only the subject name decides the outcome.
 */
#include "system/trust.h"

#include "base/utf.h"
#include "cvca/system_config.h"
#include "frame/install_log.h"
#include "platform/errors.h"

namespace {

namespace result = cvca::platform::trust_result;
// The authenticated attribute with this identifier is the one decoded as OpusInfo.
constexpr const char* kOpusInfoOid = "1.3.6.1.4.1.311.2.1.12";

std::optional<std::u16string> LinkText(const std::optional<cvca::platform::SpcLinkText>& link) {
  if (!link) return std::nullopt;
  // Only URL and file link choices carry text; any other choice leaves the field absent.
  if (link->choice != cvca::platform::kSpcUrlLinkChoice && link->choice != cvca::platform::kSpcFileLinkChoice) {
    return std::nullopt;
  }
  return cvca::Utf8ToUtf16(link->text);
}

void TraceField(const char* format, const std::optional<std::u16string>& value) {
  // Absent fields write no trace line.
  if (value) InstallLog::Trace(TRACE_SIGNER, format, *value);
}

}  // namespace

namespace Trust {

std::u16string SerialText(std::span<const std::uint8_t> littleEndian) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string text;
  text.reserve(littleEndian.size() * 3);
  // Walks from the last byte to the first, so bytes {0x01, 0xab} give "ab 01 ". Each byte adds two
  // lowercase hex digits and a space, matching the reserve of three characters a byte. An empty
  // span gives an empty string.
  for (std::size_t k = littleEndian.size(); k-- > 0;) {
    text += kHex[littleEndian[k] >> 4];
    text += kHex[littleEndian[k] & 0xF];
    text += u' ';
  }
  return text;
}

bool Verify(cvca::platform::TrustFile& file) {
  auto& provider = cvca::platform::GetTrustProvider();
  const std::uint32_t thread = provider.CurrentThreadId();
  const std::uint32_t status = file.VerifyTrust();
  // Read right after the verification call, before any logging; it only picks the log text of the
  // no-signature case.
  const std::uint32_t lastError = cvca::platform::GetErrors().GetLastError();
  switch (status) {
    case result::kSuccess:
      InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: file has valid signature: 0x%x", thread, status);
      break;
    case result::kNoSignature:
      InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: verification failed: 0x%x", thread, status);
      if (lastError == result::kNoSignature) {
        InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: file is not signed", thread);
      } else if (lastError == result::kSubjectFormUnknown) {
        InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: subject form unknown", thread);
      } else if (lastError == result::kProviderUnknown) {
        InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: provider unknown", thread);
      } else {
        InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: signature is not valid", thread);
      }
      break;
    case result::kExplicitDistrust:
      InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: signature present by disallowed", thread);
      break;
    case result::kSecuritySettings:
      InstallLog::Trace(TRACE_TRUST, "[%d] Trust::Verify: not trusted due to administrative policy", thread);
      break;
    // Any other status writes no line and yields false.
    default:
      break;
  }
  return status == result::kSuccess;
}

bool GetProgAndPublisherInfo(const cvca::platform::SignerInfo& signer, SignatureInfo& info) {
  const cvca::platform::SignerAttribute* found = nullptr;
  // The first matching attribute wins. Without one, the function returns false and leaves info
  // untouched.
  for (const auto& attribute : signer.authenticatedAttributes) {
    if (attribute.oid == kOpusInfoOid) {
      found = &attribute;
      break;
    }
  }
  if (found == nullptr) return false;
  cvca::platform::OpusInfo opus;
  const std::span<const std::uint8_t> value =
      found->firstValue ? std::span<const std::uint8_t>(*found->firstValue) : std::span<const std::uint8_t>();
  if (!cvca::platform::GetTrustProvider().DecodeOpusInfo(value, opus)) {
    InstallLog::Error("Trust::GetProgAndPublisherInfo: CryptDecodeObject failed");
    return false;
  }
  info.programName = opus.programName ? std::optional(cvca::Utf8ToUtf16(*opus.programName)) : std::nullopt;
  info.publisherLink = LinkText(opus.publisherInfo);
  info.moreInfoLink = LinkText(opus.moreInfo);
  return true;
}

bool PrintCertificateInfo(cvca::platform::SigningCertificate& certificate, SignatureInfo& info) {
  // The serial is stored before the name lookups, so it survives a failed lookup. A failed issuer
  // lookup leaves the subject unset.
  info.serialNumber = SerialText(certificate.SerialNumber());
  const auto issuer = certificate.DisplayName(true);
  if (!issuer) {
    InstallLog::Error("Trust::PrintCertificateInfo: CertGetNameString failed");
    return false;
  }
  info.issuerName = cvca::Utf8ToUtf16(*issuer);
  const auto subject = certificate.DisplayName(false);
  if (!subject) {
    InstallLog::Error("Trust::PrintCertificateInfo: CertGetNameString failed");
    return false;
  }
  info.subjectName = cvca::Utf8ToUtf16(*subject);
  return true;
}

bool Extract(cvca::platform::TrustFile& file, SignatureInfo& info) {
  const auto message = file.QuerySignature();
  if (!message) return false;
  cvca::platform::SignerInfo signer;
  if (!message->FirstSigner(signer)) {
    InstallLog::Error("Trust::Extract: CryptMsgGetParam failed");
    return false;
  }
  // The result is ignored; a signer without the attribute leaves the program and link fields
  // absent.
  GetProgAndPublisherInfo(signer, info);
  const auto certificate = message->FindSignerCertificate();
  if (!certificate) {
    InstallLog::Error("Trust::Extract: CertFindCertificateInStore failed");
    return false;
  }
  // The result is ignored too: true once the certificate is found, even if its names could not be
  // read.
  PrintCertificateInfo(*certificate, info);
  return true;
}

}  // namespace Trust

namespace Util {

bool VerifySubject(cvca::platform::TrustFile& file) {
  SignatureInfo info;
  if (!Trust::Extract(file, info)) return false;
  TraceField("Util::VerifySubject: signature/program: %S", info.programName);
  TraceField("Util::VerifySubject: signature/publisherlink: %S", info.publisherLink);
  TraceField("Util::VerifySubject: signature/infolink: %S", info.moreInfoLink);
  TraceField("Util::VerifySubject: signature/serial: %S", info.serialNumber);
  TraceField("Util::VerifySubject: signature/issuer: %S", info.issuerName);
  TraceField("Util::VerifySubject: signature/subject: %S", info.subjectName);
  // An absent subject fails; a present one must equal the publisher subject character for
  // character.
  return info.subjectName && *info.subjectName == cvca::system::kPublisherSubject;
}

std::int32_t VerifyAll(const char16_t* path) {
  // One open file answers both questions, so it cannot be swapped between them.
  std::unique_ptr<cvca::platform::TrustFile> file;
  // A null path leaves file empty, which fails just like a file that cannot be opened.
  if (path != nullptr) file = cvca::platform::GetTrustProvider().OpenFile(cvca::Utf16ToUtf8(path));
  if (!file || !Trust::Verify(*file)) {
    InstallLog::Error("Util::VerifyAll: signature verification failed");
    return 0;
  }
  if (!VerifySubject(*file)) {
    InstallLog::Error("Util::VerifyAll: signer verification failed");
    return 0;
  }
  InstallLog::Trace(TRACE_SIGNER, "Util::VerifyAll: signer verified");
  return 1;
}

}  // namespace Util
