// An Authenticode verifier for PE files on OpenSSL: the PE layout and its
// certificate table, the PKCS #7 SignedData with its SpcIndirectDataContent,
// the image hash, the signer's chain, and the SPC_SP_OPUS_INFO decoder.
// Everything works on bytes already in memory or read through an
// ImageReader; nothing here opens a file or touches the network. Malformed
// input is refused, never read past. Portable: the backend of a system
// without a verifier of its own supplies only the file access
// (platform::MakeAuthenticodeProvider).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/pe_layout.h"
#include "platform/trust_provider.h"
#include "system/authenticode/read_ahead.h"

namespace cvca::system::authenticode {

using platform::Bytes;
using platform::FirstSignature;
using platform::FirstSignatureInTable;
using platform::ImageReader;
using platform::OpusInfo;
using platform::ParsePe;
using platform::PeLayout;
using platform::PeProblem;

// An image held in memory.
class MemoryImage final : public ImageReader {
 public:
  explicit MemoryImage(Bytes bytes) : bytes_(bytes) {}
  std::size_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::size_t offset, std::span<std::uint8_t> out) override;

 private:
  Bytes bytes_;
};

// What is read of an image once and kept: its headers (a prefix of at most
// kHeaderBytes), their layout, and a private copy of the certificate table.
// The signature and the signer are always taken from this copy.
struct ImageSnapshot {
  static constexpr std::size_t kHeaderBytes = 64 * 1024;
  PeProblem problem = PeProblem::kNotPe;
  PeLayout layout;
  std::vector<std::uint8_t> table;
};

ImageSnapshot TakeSnapshot(ImageReader& image);

// The image hash with the digest `md`, leaving out the checksum, the
// certificate-table entry and the table itself; read in pieces of
// `pieceBytes` one ahead of the hash (ReadAhead).
bool ImageHash(ImageReader& image, const PeLayout& layout, const EVP_MD* md, std::string& digest,
               std::size_t pieceBytes = ReadAhead::kPieceBytes);

// Parses a signature; null when it is not an Authenticode SignedData.
PKCS7* ParseSignature(Bytes signature);

// Verifies an image against a trust store: the signature over the indirect
// data, the image hash and the signer's chain. Returns 0 or a trust result
// code; `lastError` receives the reason beside it.
std::uint32_t VerifyImage(ImageReader& image, const ImageSnapshot& snapshot, X509_STORE* store,
                          std::uint32_t& lastError);
// The same for a whole file in memory.
std::uint32_t VerifyImage(Bytes file, X509_STORE* store, std::uint32_t& lastError);

// Decodes an SPC_SP_OPUS_INFO value.
bool DecodeOpusInfo(Bytes encoded, OpusInfo& out);

}  // namespace cvca::system::authenticode
