/*
 * Verifies the Authenticode signature of a PE image held in memory or read through an ImageReader.
 * TakeSnapshot reads the headers once, parses their layout and keeps a copy of the certificate
 * table. VerifyImage takes the first signature from that copy and checks the PKCS #7 signature
 * over the SpcIndirectDataContent. It then recomputes the image digest with ImageHash, compares it
 * with the signed one, and builds the signer's chain against the given store. A small DER reader,
 * ReadTlv, walks the indirect data and the SPC_SP_OPUS_INFO value element by element.
 */
#include "system/authenticode/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/openssl.h"
#include "base/utf.h"
#include "system/authenticode/read_ahead.h"

namespace cvca::system::authenticode {
namespace {

using platform::SpcLinkText;
using platform::kSpcFileLinkChoice;
using platform::kSpcMonikerLinkChoice;
using platform::kSpcUrlLinkChoice;
namespace result = platform::trust_result;

// Matched as dotted text, because OBJ_obj2txt is called with its no-names flag set to 1.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SPC_INDIRECT_DATA_OBJID

// One DER element: single-byte tag, definite length that fits the input.
struct Tlv {
  // The identifier octet as read; the universal and context tags below are compared against it
  // directly.
  std::uint8_t tag = 0;
  // The value octets alone, without tag or length.
  Bytes content;
  // Tag, length and value together, for when an element must be handed to an OpenSSL d2i call
  // whole.
  Bytes whole;
};

// Takes one element off the front of `in` and advances `in` past it only on success; on failure
// `in` and `out` are left untouched. Example: 30 82 01 00 gives count 2, length 0x0100 = 256 and
// header 4, so the element spans 260 bytes.
bool ReadTlv(Bytes& in, Tlv& out) {
  if (in.size() < 2) return false;
  const std::uint8_t tag = in[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags are not used here
  std::size_t length = in[1];
  std::size_t header = 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // A count of 0 is the indefinite form 0x80. At most four length bytes keep the length within
    // 32 bits, so the shift below cannot overflow.
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;  // no indefinite lengths
    length = 0;
    for (std::size_t k = 0; k < count; ++k) length = (length << 8) | in[2 + k];
    header += count;
  }
  // Compared against what remains after the header, so header + length is never computed past the
  // input.
  if (length > in.size() - header) return false;
  out.tag = tag;
  out.content = in.subspan(header, length);
  out.whole = in.subspan(0, header + length);
  in = in.subspan(header + length);
  return true;
}

// The SpcIndirectDataContent of a signature: the bytes its signature covers
// (the SEQUENCE's contents) and the signed image digest with its algorithm.
struct IndirectData {
  // The SEQUENCE's content octets without its tag and length; these are the bytes PKCS7_verify is
  // given as the signed content.
  Bytes signedBytes;
  // A static OpenSSL digest; nothing here frees it.
  const EVP_MD* md = nullptr;
  Bytes digest;
};

// Fails unless the content type is the indirect-data OID and the value is a SEQUENCE.
// value.sequence holds that SEQUENCE's full encoding, so it is read as one element that must fill
// the buffer. md may already be set when a later check fails; signedBytes and digest are written
// only on success.
bool ReadIndirectData(PKCS7* p7, IndirectData& out) {
  PKCS7* contents = p7->d.sign->contents;
  if (contents == nullptr || contents->type == nullptr) return false;
  char oid[80] = {};
  if (OBJ_obj2txt(oid, sizeof oid, contents->type, 1) <= 0 || std::strcmp(oid, kIndirectDataOid) != 0) return false;
  const ASN1_TYPE* other = contents->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr) return false;
  Bytes in(other->value.sequence->data, static_cast<std::size_t>(other->value.sequence->length));
  Tlv sequence, data, digestInfo, algorithm, algorithmOid, digest;
  if (!ReadTlv(in, sequence) || sequence.tag != 0x30 || !in.empty()) return false;
  Bytes body = sequence.content;
  // The SpcAttributeTypeAndOptionalValue is only checked to be a SEQUENCE and then skipped.
  if (!ReadTlv(body, data) || data.tag != 0x30) return false;
  if (!ReadTlv(body, digestInfo) || digestInfo.tag != 0x30) return false;
  Bytes info = digestInfo.content;
  if (!ReadTlv(info, algorithm) || algorithm.tag != 0x30) return false;
  // The DigestInfo: an algorithm SEQUENCE followed by an OCTET STRING.
  if (!ReadTlv(info, digest) || digest.tag != 0x04) return false;
  Bytes algorithmBody = algorithm.content;
  // Only the algorithm's OID is read; any parameters after it are ignored.
  if (!ReadTlv(algorithmBody, algorithmOid) || algorithmOid.tag != 0x06) return false;
  const unsigned char* p = algorithmOid.whole.data();
  // d2i_ASN1_OBJECT needs the tag and length too, hence `whole`.
  Asn1ObjectOwner object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(algorithmOid.whole.size())));
  if (!object) return false;
  // Only SHA-1 and the three SHA-2 sizes are accepted; any other algorithm refuses the signature.
  switch (OBJ_obj2nid(object.get())) {
    case NID_sha1: out.md = EVP_sha1(); break;
    case NID_sha256: out.md = EVP_sha256(); break;
    case NID_sha384: out.md = EVP_sha384(); break;
    case NID_sha512: out.md = EVP_sha512(); break;
    default: return false;
  }
  // The signed digest must have the algorithm's length, for example 32 bytes for SHA-256.
  if (digest.content.size() != static_cast<std::size_t>(EVP_MD_get_size(out.md))) return false;
  out.signedBytes = sequence.content;
  out.digest = digest.content;
  return true;
}

// Maps an X509 verification error to a trust result. A validity-period error reads as expired, a
// missing or self-signed issuer as an untrusted root, and anything else as a chaining failure.
std::uint32_t ChainResult(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return result::kExpired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return result::kUntrustedRoot;
    case X509_V_ERR_INVALID_PURPOSE: return result::kWrongUsage;
    default: return result::kChaining;
  }
}

// SpcString ::= CHOICE { unicode [0] IMPLICIT BMPString, ascii [1] IMPLICIT IA5String }
bool DecodeSpcString(const Tlv& element, std::string& out) {
  out.clear();
  // [1] IMPLICIT IA5String: each byte is appended as one character through AppendUtf8.
  if (element.tag == 0x81) {
    for (std::uint8_t c : element.content) AppendUtf8(out, c);
    return true;
  }
  // [0] IMPLICIT BMPString: big-endian UTF-16 code units, so an odd byte count is refused.
  if (element.tag != 0x80 || element.content.size() % 2 != 0) return false;
  const Bytes b = element.content;
  std::u16string wide;
  wide.reserve(b.size() / 2);
  // Example: bytes 00 41 become u'A'.
  for (std::size_t k = 0; k < b.size(); k += 2) wide.push_back(static_cast<char16_t>((b[k] << 8) | b[k + 1]));
  out = Utf16ToUtf8(wide);
  // A terminating NUL some encoders add is not part of the text.
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return true;
}

// SpcLink ::= CHOICE { url [0] IMPLICIT IA5String, moniker [1] IMPLICIT
//                      SpcSerializedObject, file [2] EXPLICIT SpcString }
bool DecodeSpcLink(Bytes in, SpcLinkText& out) {
  // The link must be exactly one element that fills `in`; trailing bytes refuse it.
  Tlv link;
  if (!ReadTlv(in, link) || !in.empty()) return false;
  switch (link.tag) {
    case 0x80:
      out.choice = kSpcUrlLinkChoice;
      out.text.clear();
      for (std::uint8_t c : link.content) AppendUtf8(out.text, c);
      return true;
    // The moniker's serialized object is not decoded; only the choice is recorded, with empty
    // text.
    case 0xA1:
      out.choice = kSpcMonikerLinkChoice;
      out.text.clear();
      return true;
    // [2] EXPLICIT wraps exactly one SpcString element.
    case 0xA2: {
      Bytes inner = link.content;
      Tlv text;
      if (!ReadTlv(inner, text) || !inner.empty()) return false;
      out.choice = kSpcFileLinkChoice;
      return DecodeSpcString(text, out.text);
    }
    default: return false;
  }
}

}  // namespace

bool MemoryImage::ReadAt(std::size_t offset, std::span<std::uint8_t> out) {
  // Written as a subtraction so that offset + size cannot overflow; an empty read at offset ==
  // size succeeds.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  if (out.empty()) return true;  // an empty span may carry a null pointer, which memcpy must not see
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

// When the header read fails, the snapshot keeps its default problem, kNotPe. Later signature work
// uses only `table`, never a fresh read of the file.
ImageSnapshot TakeSnapshot(ImageReader& image) {
  ImageSnapshot snapshot;
  std::vector<std::uint8_t> headers(std::min(image.Size(), ImageSnapshot::kHeaderBytes));
  if (!image.ReadAt(0, headers)) return snapshot;
  // ParsePe gets the whole image size so it can place the table beyond the header prefix.
  snapshot.problem = ParsePe(headers, image.Size(), snapshot.layout);
  if (snapshot.problem != PeProblem::kNone) return snapshot;
  snapshot.table.resize(snapshot.layout.certTableSize);
  if (!image.ReadAt(snapshot.layout.certTableOffset, snapshot.table)) {
    snapshot.table.clear();
    // A table that cannot be read in full is dropped, and the image is treated as having a bad
    // table.
    snapshot.problem = PeProblem::kBadCertificateTable;
  }
  return snapshot;
}

// Hashes [0, end), where end is the table's offset, or the image size when the offset is 0. The
// 4-byte checksum and the 8-byte table entry are skipped, in that order. The gaps may cross piece
// boundaries: with pieceBytes 0xDA and the checksum at 0xD8, the first piece hashes [0, 0xD8) and
// ends with from = 0xDA. The next piece then starts inside the gap and resumes at 0xDC.
bool ImageHash(ImageReader& image, const PeLayout& layout, const EVP_MD* md, std::string& digest,
               std::size_t pieceBytes) {
  const std::size_t end = layout.certTableOffset != 0 ? layout.certTableOffset : image.Size();
  // Both gaps must lie in order inside the hashed range; the gap loop below relies on that order.
  if (layout.certEntryOffset == 0 || layout.checksumOffset + 4 > layout.certEntryOffset ||
      layout.certEntryOffset + 8 > end || end > image.Size()) {
    return false;
  }
  DigestContextOwner ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  // Everything before the table but the checksum and the table's entry, in order.
  const std::size_t left[2][2] = {{layout.checksumOffset, layout.checksumOffset + 4},
                                  {layout.certEntryOffset, layout.certEntryOffset + 8}};
  ReadAhead pieces(image, end, pieceBytes);
  std::size_t at = 0;  // where the piece starts in the image
  // ReadAhead signals the end with an empty piece; only then is the digest finished.
  for (std::span<const std::uint8_t> piece; pieces.Next(piece);) {
    if (piece.empty()) {
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      if (EVP_DigestFinal_ex(ctx.get(), out, &size) != 1) return false;
      digest.assign(reinterpret_cast<const char*>(out), size);
      return true;
    }
    const std::size_t to = at + piece.size();
    std::size_t from = at;
    for (const auto& gap : left) {
      // Skips a gap that does not overlap this piece.
      if (gap[1] <= from || gap[0] >= to) continue;
      // Hashes from the current position up to the gap's start, when the gap starts inside this
      // piece.
      if (gap[0] > from && EVP_DigestUpdate(ctx.get(), piece.data() + (from - at), gap[0] - from) != 1) return false;
      // Jumps past the gap, or only to the piece's end when the gap runs on into the next piece.
      from = std::min(gap[1], to);
    }
    if (from < to && EVP_DigestUpdate(ctx.get(), piece.data() + (from - at), to - from) != 1) return false;
    at = to;
  }
  return false;  // a read failed or came short
}

// Returns an owned PKCS7 only when it is SignedData with at least one signer and indirect data
// that ReadIndirectData accepts. The size bound keeps the length within the `long` that d2i_PKCS7
// takes.
PKCS7* ParseSignature(Bytes signature) {
  if (signature.empty() || signature.size() > 0x7FFFFFFF) return nullptr;
  const unsigned char* p = signature.data();
  Pkcs7Owner p7(d2i_PKCS7(nullptr, &p, static_cast<long>(signature.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return nullptr;
  if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) < 1) return nullptr;
  IndirectData data;
  if (!ReadIndirectData(p7.get(), data)) return nullptr;
  return p7.release();
}

// Wraps the bytes so they go through the same snapshot-then-verify path as a reader.
std::uint32_t VerifyImage(Bytes file, X509_STORE* store, std::uint32_t& lastError) {
  MemoryImage image(file);
  return VerifyImage(image, TakeSnapshot(image), store, lastError);
}

// Steps run in order: snapshot problems, parsing, the signature over the indirect data, the image
// digest, the signer's chain, and then the signer's key usage. The first failure returns;
// `lastError` carries the finer reason.
std::uint32_t VerifyImage(ImageReader& image, const ImageSnapshot& snapshot, X509_STORE* store,
                          std::uint32_t& lastError) {
  const PeLayout& layout = snapshot.layout;
  switch (snapshot.problem) {
    case PeProblem::kNone: break;
    case PeProblem::kNotPe:
      lastError = result::kSubjectFormUnknown;
      return result::kNoSignature;
    case PeProblem::kNoSignature:
      lastError = result::kNoSignature;
      return result::kNoSignature;
    case PeProblem::kBadCertificateTable:
      lastError = result::kBadMessage;
      return result::kNoSignature;
  }
  const auto signature = FirstSignatureInTable(snapshot.table);
  Pkcs7Owner p7(signature ? ParseSignature(*signature) : nullptr);
  if (!p7) {
    lastError = result::kBadMessage;
    return result::kNoSignature;
  }
  IndirectData data;
  // Its result can be ignored: ParseSignature already accepted this same message through
  // ReadIndirectData.
  ReadIndirectData(p7.get(), data);

  // The signature over the indirect data (its signed attributes and their
  // message digest); the chain is checked below with code-signing rules.
  // The content goes in behind a buffering filter: given a bare memory BIO,
  // PKCS7_verify copies it and leaks the copy when the signature's digest
  // setup fails.
  BioOwner content(BIO_new(BIO_f_buffer()));
  // Reads in place from signedBytes, which point into p7's content, so p7 must outlive this BIO.
  BioOwner memory(BIO_new_mem_buf(data.signedBytes.data(), static_cast<int>(data.signedBytes.size())));
  if (content && memory) {
    BIO_push(content.get(), memory.release());
  } else {
    content.reset();
  }
  // PKCS7_NOVERIFY leaves the chain to the store check below. PKCS7_BINARY keeps the content bytes
  // untranslated.
  if (!content || PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    // Leaves no OpenSSL errors queued on this thread for later calls.
    ERR_clear_error();
    lastError = result::kBadDigest;
    return result::kBadDigest;
  }

  std::string imageDigest;
  // Sizes are compared first so that memcmp never reads past the shorter digest.
  if (!ImageHash(image, layout, data.md, imageDigest) || imageDigest.size() != data.digest.size() ||
      std::memcmp(imageDigest.data(), data.digest.data(), imageDigest.size()) != 0) {
    lastError = result::kBadDigest;
    return result::kBadDigest;
  }

  // Looks the signers up among the message's own certificates. Only the stack is owned; the
  // certificates stay p7's.
  X509StackOwner signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) < 1) {
    ERR_clear_error();
    lastError = result::kBadMessage;
    return result::kNoSignature;
  }
  // Only the first signer is chained.
  X509* signer = sk_X509_value(signers.get(), 0);
  X509StoreContextOwner ctx(X509_STORE_CTX_new());
  // The message's certificates serve as untrusted intermediates; only `store` supplies roots.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, signer, p7->d.sign->cert) != 1) {
    lastError = result::kChaining;
    return result::kChaining;
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    const std::uint32_t code = ChainResult(X509_STORE_CTX_get_error(ctx.get()));
    ERR_clear_error();
    lastError = code;
    return code;
  }
  // A signer that names its uses must name code signing.
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(signer) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
    lastError = result::kWrongUsage;
    return result::kWrongUsage;
  }
  // Success leaves lastError at 0, which VerifyImage's callers publish as well.
  lastError = 0;
  return result::kSuccess;
}

// The value is a SEQUENCE of optional fields [0], [1] and [2] that must appear in rising order. A1
// then A0 is refused, as is a duplicate; A0 then A2 is accepted. `out` is reset first, but may be
// partly filled when a later field fails.
bool DecodeOpusInfo(Bytes encoded, OpusInfo& out) {
  out = OpusInfo{};
  Tlv sequence;
  Bytes in = encoded;
  if (!ReadTlv(in, sequence) || sequence.tag != 0x30 || !in.empty()) return false;
  Bytes body = sequence.content;
  int lastField = -1;
  while (!body.empty()) {
    Tlv field;
    if (!ReadTlv(body, field)) return false;
    // Context-specific constructed tags map to 0, 1 and 2; smaller tags give negative numbers and
    // are refused.
    const int number = field.tag - 0xA0;
    if (number < 0 || number > 2 || number <= lastField) return false;
    lastField = number;
    if (number == 0) {
      Bytes inner = field.content;
      Tlv text;
      std::string name;
      // programName is [0] EXPLICIT, so it wraps exactly one SpcString element.
      if (!ReadTlv(inner, text) || !inner.empty() || !DecodeSpcString(text, name)) return false;
      out.programName = std::move(name);
    } else {
      SpcLinkText link;
      if (!DecodeSpcLink(field.content, link)) return false;
      (number == 1 ? out.moreInfo : out.publisherInfo) = std::move(link);
    }
  }
  return true;
}

}  // namespace cvca::system::authenticode
