// Code-signature trust: a file's Authenticode signature must verify and its
// signer must be the publisher. The file is opened once; the verdict and the
// signer details are taken from that one open file.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/trust_provider.h"

// The signer details gathered for one file; absent fields stay absent.
struct SignatureInfo {
  std::optional<std::u16string> programName;
  std::optional<std::u16string> publisherLink;
  std::optional<std::u16string> moreInfoLink;
  std::optional<std::u16string> serialNumber;
  std::optional<std::u16string> issuerName;
  std::optional<std::u16string> subjectName;
};

namespace Util {

// 1 when the file's signature verifies and its signer is the publisher, else 0.
std::int32_t VerifyAll(const char16_t* path);
// True when the signer's subject is the publisher's name, exactly.
bool VerifySubject(cvca::platform::TrustFile& file);

}  // namespace Util

namespace Trust {

// True when the platform accepts the file's signature.
bool Verify(cvca::platform::TrustFile& file);
// Fills `info` from the embedded signature; true when the signing
// certificate was found (its summary may be incomplete).
bool Extract(cvca::platform::TrustFile& file, SignatureInfo& info);
// The program name and links of the signer's program/publisher attribute.
bool GetProgAndPublisherInfo(const cvca::platform::SignerInfo& signer, SignatureInfo& info);
// Serial, issuer and subject texts of the signing certificate.
bool PrintCertificateInfo(cvca::platform::SigningCertificate& certificate, SignatureInfo& info);
// "%02x " for each serial byte, most significant first; input least significant first.
std::u16string SerialText(std::span<const std::uint8_t> littleEndian);

}  // namespace Trust
