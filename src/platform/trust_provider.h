// Authenticode verification of one open file and the signer details of its
// embedded signature. The file is opened once: the verdict and the signer
// come from the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace cvca::platform {

// Results of a verification, as the Windows trust provider words them.
namespace trust_result {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kProviderUnknown = 0x800B0001;     // TRUST_E_PROVIDER_UNKNOWN
inline constexpr std::uint32_t kSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr std::uint32_t kNoSignature = 0x800B0100;         // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kExpired = 0x800B0101;             // CERT_E_EXPIRED
inline constexpr std::uint32_t kUntrustedRoot = 0x800B0109;       // CERT_E_UNTRUSTEDROOT
inline constexpr std::uint32_t kChaining = 0x800B010A;            // CERT_E_CHAINING
inline constexpr std::uint32_t kWrongUsage = 0x800B0110;          // CERT_E_WRONG_USAGE
inline constexpr std::uint32_t kExplicitDistrust = 0x800B0111;    // TRUST_E_EXPLICIT_DISTRUST
inline constexpr std::uint32_t kBadDigest = 0x80096010;           // TRUST_E_BAD_DIGEST
inline constexpr std::uint32_t kBadMessage = 0x8009200D;          // CRYPT_E_BAD_MSG
inline constexpr std::uint32_t kSecuritySettings = 0x80092026;    // CRYPT_E_SECURITY_SETTINGS
inline constexpr std::uint32_t kNotFound = 0x80092004;            // CRYPT_E_NOT_FOUND
inline constexpr std::uint32_t kAsn1EndOfData = 0x80093102;       // CRYPT_E_ASN1_EOD
}  // namespace trust_result

// One authenticated attribute of the signer: its object identifier in dotted
// form and the DER encoding of its first value (none when it has no value).
struct SignerAttribute {
  std::string oid;
  std::optional<std::vector<std::uint8_t>> firstValue;
};

struct SignerInfo {
  std::vector<SignerAttribute> authenticatedAttributes;
};

// A link of the program/publisher attribute.
inline constexpr std::uint32_t kSpcUrlLinkChoice = 1;
inline constexpr std::uint32_t kSpcMonikerLinkChoice = 2;
inline constexpr std::uint32_t kSpcFileLinkChoice = 3;
struct SpcLinkText {
  std::uint32_t choice = 0;
  std::string text;  // UTF-8; empty for a moniker
};

// The decoded "1.3.6.1.4.1.311.2.1.12" attribute (SPC_SP_OPUS_INFO).
struct OpusInfo {
  std::optional<std::string> programName;  // UTF-8
  std::optional<SpcLinkText> moreInfo;
  std::optional<SpcLinkText> publisherInfo;
};

// The certificate that made the signature.
class SigningCertificate {
 public:
  virtual ~SigningCertificate() = default;
  // The serial number's bytes, least significant first (as the certificate's
  // integer blob holds them).
  virtual std::vector<std::uint8_t> SerialNumber() = 0;
  // The simple display name (UTF-8) of the issuer or the subject; none with
  // the last error when it cannot be produced.
  virtual std::optional<std::string> DisplayName(bool issuer) = 0;
};

// The embedded signature of the file.
class SignedMessage {
 public:
  virtual ~SignedMessage() = default;
  // The first signer's information; false with the last error.
  virtual bool FirstSigner(SignerInfo& out) = 0;
  // The first signer's certificate, found by issuer and serial number in the
  // signature's certificates; null with the last error.
  virtual std::unique_ptr<SigningCertificate> FindSignerCertificate() = 0;
};

class TrustFile {
 public:
  virtual ~TrustFile() = default;
  // Verifies the file's Authenticode signature (no revocation checks, no
  // user interface) and releases the verification state; 0 when it is valid
  // and trusted, else a result code, with the thread's last error as the
  // provider left it.
  virtual std::uint32_t VerifyTrust() = 0;
  // The embedded PKCS #7 signature; null (last error set) when there is none.
  virtual std::unique_ptr<SignedMessage> QuerySignature() = 0;
};

class TrustProvider {
 public:
  virtual ~TrustProvider() = default;
  // Opens a file (UTF-8 path) once for reading and keeps it from being
  // changed while open; null with the last error.
  virtual std::unique_ptr<TrustFile> OpenFile(const std::string& path) = 0;
  // Decodes an SPC_SP_OPUS_INFO value; false with the last error.
  virtual bool DecodeOpusInfo(std::span<const std::uint8_t> encoded, OpusInfo& out) = 0;
  virtual std::uint32_t CurrentThreadId() = 0;
};

inline TrustProvider& GetTrustProvider() { return Get<TrustProvider>(); }

// Random access to the bytes of an open file.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  virtual std::size_t Size() const = 0;
  // Reads exactly out.size() bytes at `offset`; false on a failure or a short read.
  virtual bool ReadAt(std::size_t offset, std::span<std::uint8_t> out) = 0;
};

// What the portable Authenticode verifier needs of a system that has no
// verifier of its own.
class ImageFiles {
 public:
  virtual ~ImageFiles() = default;
  // Opens a regular file (UTF-8 path) once for reading; null with the last
  // error.
  virtual std::unique_ptr<ImageReader> Open(const std::string& path) = 0;
  virtual std::uint32_t CurrentThreadId() = 0;
};

// The portable Authenticode verifier on OpenSSL (it lives in the core,
// system/authenticode): files come from `files`, trusted roots are the
// system's certificate store when `systemRoots` (read from local files, no
// network) and the certificates of the PEM files `extraRoots`. The headers
// and the certificate table are read once, when a file is opened; the
// verdict and the signer details both come from that copy.
std::unique_ptr<TrustProvider> MakeAuthenticodeProvider(std::unique_ptr<ImageFiles> files, bool systemRoots,
                                                        std::vector<std::string> extraRoots);

}  // namespace cvca::platform
