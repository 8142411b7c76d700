// An Authenticode verifier for PE files on OpenSSL: the PE layout and its
// certificate table, the PKCS #7 SignedData with its SpcIndirectDataContent,
// the image hash, the signer's chain, and the SPC_SP_OPUS_INFO decoder.
// Everything works on bytes already in memory; nothing here touches a file
// or the network. Malformed input is refused, never read past.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/pe_layout.h"
#include "platform/trust.h"

namespace cvca::platform::posix {

using platform::Bytes;
using platform::FirstSignature;
using platform::ParsePe;
using platform::PeLayout;
using platform::PeProblem;

// The image hash with the digest `md` (an EVP_MD*), leaving out the checksum,
// the certificate-table entry and the table itself.
bool ImageHash(Bytes file, const PeLayout& layout, const void* md, std::string& digest);

// Parses the signature; null when it is not an Authenticode SignedData.
PKCS7* ParseSignature(Bytes signature);

// Verifies a whole file against a trust store: the signature over the
// indirect data, the image hash and the signer's chain. Returns 0 or a
// trust result code; `lastError` receives the reason beside it.
std::uint32_t VerifyImage(Bytes file, X509_STORE* store, std::uint32_t& lastError);

// Decodes an SPC_SP_OPUS_INFO value.
bool DecodeOpusInfo(Bytes encoded, OpusInfo& out);

}  // namespace cvca::platform::posix
