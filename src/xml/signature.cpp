// Signed documents: the canonical-text digests fed by the reader and the
// check of the signature once the document is read.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <string>

#include "frame/install_log.h"
#include "xml/canonical.h"
#include "xml/digest.h"
#include "xml/node.h"
#include "xml/xml.h"

namespace cvca::xml {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}


// OpenSSL's text of its latest error, or an empty text.
std::string LatestOpenSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return std::string();
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

EVP_PKEY* ReadPublicKey(std::string_view pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

// The built-in key, read once per load of the library (a new reference each
// call); released when the library is unloaded.
EVP_PKEY* BuiltInKey() {
  static const std::unique_ptr<EVP_PKEY, KeyDeleter> key(ReadPublicKey(BuiltInPublicKey()));
  if (!key || EVP_PKEY_up_ref(key.get()) != 1) return nullptr;
  return key.get();
}

// The only element named exactly name among the direct children of parent.
Node* ExactChild(Node* parent, std::string_view name) {
  if (parent == nullptr) return nullptr;
  for (Node* child = parent->firstChild; child != nullptr; child = child->next) {
    if (child->hasName && child->name == name) return child;
  }
  return nullptr;
}

}  // namespace

DigestState::DigestState() = default;

DigestState::~DigestState() {
  EVP_MD_CTX_free(signature_);
  EVP_MD_CTX_free(payload_);
}

void DigestState::Reset(bool active, bool capture) {
  active_ = active;
  capture_ = capture;
  failed_ = false;
  progress_ = kNoDigest;
  EVP_MD_CTX_free(signature_);
  EVP_MD_CTX_free(payload_);
  signature_ = nullptr;
  payload_ = nullptr;
  signedInfo_ = nullptr;
  object_ = nullptr;
  capturedSignedInfo_.clear();
  capturedObject_.clear();
  reports_.clear();
  pending_.clear();
  // The saved namespace text belongs to the document and outlives a load.
}

void DigestState::Report(std::string line) {
  failed_ = true;
  reports_.push_back(std::move(line));
}

void DigestState::ReleaseSignature() {
  EVP_MD_CTX_free(signature_);
  signature_ = nullptr;
}

void DigestState::Start(Node* element) {
  if (progress_ == kNoDigest) {
    signature_ = EVP_MD_CTX_new();
    if (signature_ == nullptr || EVP_DigestInit_ex(signature_, EVP_sha1(), nullptr) != 1) {
      Report("CXml::InitDigestBuffer: init failure: " + LatestOpenSslError());
      failed_ = true;
    }
    signedInfo_ = element;
    progress_ = kSignatureRunning;
  } else if (progress_ == kSignatureDone) {
    payload_ = EVP_MD_CTX_new();
    if (payload_ == nullptr || EVP_DigestInit_ex(payload_, EVP_sha1(), nullptr) != 1) {
      Report("CXml::InitDigestBuffer: init failure: " + LatestOpenSslError());
      failed_ = true;
    }
    object_ = element;
    progress_ = kPayloadRunning;
  }
}

void GatherBuffer::Grow(std::size_t room) {
  std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity - size_ < room) capacity *= 2;
  auto data = std::make_unique<char[]>(capacity);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void DigestState::CaptureSince(std::size_t from) {
  if (failed_ || from >= pending_.size()) return;
  (progress_ == kSignatureRunning ? capturedSignedInfo_ : capturedObject_)
      .append(pending_.data() + from, pending_.size() - from);
}

void DigestState::FlushPending() {
  if (pending_.empty()) return;
  EVP_MD_CTX* context = progress_ == kSignatureRunning ? signature_ : progress_ == kPayloadRunning ? payload_ : nullptr;
  if (context != nullptr && !failed_ && EVP_DigestUpdate(context, pending_.data(), pending_.size()) != 1) {
    Report("CXml::UpdateDigestBuffer: update failure: " + LatestOpenSslError());
  }
  pending_.clear();
}

void DigestState::Finish() {
  FlushPending();
  for (const std::string& line : reports_) InstallLog::Error("%s", line);
  reports_.clear();
}

void DigestState::DigestStartTag(Node* element, const char* name, const char** attributes) {
  const std::string_view tagName(element->name);  // the name as read
  const bool digested = (tagName.size() == 10 && EqualsIgnoringCase(tagName, "SignedInfo")) ||
                        (tagName.size() == 6 && EqualsIgnoringCase(tagName, "Object"));
  if (digested) Start(element);
  const bool feeding = Feeding() && !failed_;
  if (feeding && !digested && attributes[0] == nullptr) {
    // Most start tags: a name alone.
    const std::size_t tagStart = pending_.size();
    const std::size_t length = tagName.size();
    char* out = pending_.Room(length + 2);
    out[0] = '<';
    GatherBuffer::Copy(out + 1, tagName.data(), length);
    out[length + 1] = '>';
    pending_.Advance(length + 2);
    Capture(tagStart);
    if (pending_.size() >= kPendingBlock) FlushPending();
    return;
  }
  // The canonical start tag is built straight into the gathered text (and
  // copied from there when it is also kept for the caller).
  GatherBuffer& out = pending_;
  const std::size_t tagStart = out.size();
  if (feeding) {
    out.Push('<');
    out.Append(tagName);
    if (digested) {
      if (namespaceTooLong_) Report(std::string("CXml::UpdateDigestBuffer: namespace text of ") + name + " is too long to digest");
      out.Append(namespaceText_);
    }
  }
  for (std::size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
    const std::string_view attributeName(attributes[i]);
    const bool isNamespace = EqualsIgnoringCase(attributeName, "xmlns");
    if (!feeding && !isNamespace) continue;
    const std::size_t start = out.size();
    out.Push(' ');
    out.Append(attributeName);
    out.Append("=\"", 2);
    scratch_.clear();
    AppendCanonicalAttributeValue(scratch_, attributes[i + 1]);
    out.Append(scratch_);
    const bool valueTooLong = scratch_.size() >= kAttributeValueRoom;
    out.Push('"');
    if (isNamespace) {
      const std::size_t length = out.size() - start;
      namespaceTooLong_ = valueTooLong || length > kNamespaceTextMax;
      if (namespaceTooLong_) {
        namespaceText_.clear();
      } else {
        namespaceText_.assign(out.data() + start, length);
      }
    }
    if (feeding && valueTooLong) {
      Report(std::string("CXml::UpdateDigestBuffer: value of attribute ") + attributes[i] + " is too long to digest");
    }
    if (!feeding) out.Shrink(start);
  }
  if (!feeding) {
    out.Shrink(tagStart);
    return;
  }
  out.Push('>');
  Capture(tagStart);
  if (pending_.size() >= kPendingBlock) FlushPending();
}

void DigestState::DigestEndTag(Node* element) {
  if (!failed_) {
    // The end tag names the element it closes.
    const std::size_t tagStart = pending_.size();
    const std::size_t length = element->name.size();
    char* out = pending_.Room(length + 3);
    out[0] = '<';
    out[1] = '/';
    GatherBuffer::Copy(out + 2, element->name.data(), length);
    out[length + 2] = '>';
    pending_.Advance(length + 3);
    Capture(tagStart);
  }
  // A digest ends with the element that started it, not with the first
  // end tag of a similar name inside it.
  if ((progress_ == kSignatureRunning && element == signedInfo_) || (progress_ == kPayloadRunning && element == object_)) {
    FlushPending();
    progress_ = progress_ == kSignatureRunning ? kSignatureDone : kPayloadDone;
  } else if (pending_.size() >= kPendingBlock) {
    FlushPending();
  }
}

void DigestState::DigestText(std::string_view data) {
  while (!data.empty()) {
    const std::string_view slice = data.substr(0, kTextSlice);
    data.remove_prefix(slice.size());
    const std::size_t start = pending_.size();
    char* out = pending_.Room(slice.size() * 5 + 8);
    pending_.Advance(static_cast<std::size_t>(WriteCanonicalText(out, slice) - out));
    Capture(start);
    if (pending_.size() >= kPendingBlock) FlushPending();
  }
}

std::optional<std::string> DigestState::FinishPayload() {
  if (payload_ == nullptr || progress_ != kPayloadDone) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(payload_, digest, &size) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::optional<std::string> EncodeBase64(const unsigned char* bytes, std::size_t size) {
  BIO* memory = BIO_new(BIO_s_mem());
  if (memory == nullptr) {
    InstallLog::Error("CXml::EncodeBase64: failed to run bio_mem");
    return std::nullopt;
  }
  BIO* filter = BIO_new(BIO_f_base64());
  if (filter == nullptr) {
    BIO_free(memory);
    return std::nullopt;
  }
  std::unique_ptr<BIO, BioDeleter> chain(BIO_push(filter, memory));
  if (BIO_write(chain.get(), bytes, static_cast<int>(size)) != static_cast<int>(size) || BIO_flush(chain.get()) != 1) {
    return std::nullopt;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory, &data);
  if (length <= 0 || data == nullptr) return std::nullopt;
  try {
    // All but the line feed the filter appends.
    return std::string(data, static_cast<std::size_t>(length) - 1);
  } catch (...) {
    InstallLog::Error("CXml::EncodeBase64: failed to allocate buffer");
    return std::nullopt;
  }
}

int DecodeBase64(const char* text, std::size_t length, unsigned char* output, std::size_t& capacity) {
  if (length % 4 != 0) return -1;
  auto sextet = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
  };
  std::size_t left = capacity;
  std::size_t written = 0;
  for (std::size_t i = 0; i < length; i += 4) {
    if (left < 3) return -1;
    const unsigned bits = (sextet(text[i]) << 18) | (sextet(text[i + 1]) << 12) | (sextet(text[i + 2]) << 6) |
                          sextet(text[i + 3]);
    output[written++] = static_cast<unsigned char>(bits >> 16);
    output[written++] = static_cast<unsigned char>(bits >> 8);
    output[written++] = static_cast<unsigned char>(bits);
    left -= 3;
  }
  capacity = written;
  return 0;
}

}  // namespace cvca::xml

using cvca::xml::Node;

std::int32_t CXml::Verify() {
  cvca::xml::DigestState& digest = *digest_;
  std::int32_t result = 0;
  struct SignatureRelease {
    cvca::xml::DigestState& digest;
    ~SignatureRelease() { digest.ReleaseSignature(); }
  } release{digest};

  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  // The signed parts are looked up as direct children of the one top-level
  // element, which must be named exactly Signature.
  Node* signature = root_->firstChild;
  if (signature != nullptr && signature->name != "Signature") signature = nullptr;
  Node* signatureValue = cvca::xml::ExactChild(signature, "SignatureValue");
  if (signatureValue == nullptr || !signatureValue->hasText) return 0;

  unsigned char decoded[1024];
  std::size_t decodedSize = sizeof decoded;
  if (cvca::xml::DecodeBase64(signatureValue->text.data(), signatureValue->text.size(), decoded, decodedSize) != 0) {
    InstallLog::Error("CXml::Verify: failed to decode signature %s", signatureValue->text);
    return 0;
  }

  if (digest.failed()) {
    InstallLog::Error("CXml::Verify: the signed elements could not be digested");
    return 0;
  }

  const std::string_view pem = publicKey_.empty() ? cvca::xml::BuiltInPublicKey() : std::string_view(publicKey_);
  std::unique_ptr<EVP_PKEY, cvca::xml::KeyDeleter> key(publicKey_.empty() ? cvca::xml::BuiltInKey()
                                                                          : cvca::xml::ReadPublicKey(pem));
  if (!key) {
    InstallLog::Error("CXml::Verify: PEM_read_bio_PUBKEY failed(%s)", std::string(pem));
    return 0;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    InstallLog::Error("CXml::Verify: Invalid key type: %u", static_cast<std::uint32_t>(EVP_PKEY_get_base_id(key.get())));
    return 0;
  }

  // Only the elements that started the digests count, and only as the
  // Signature's own children of exactly these names: a decoy placed before
  // them or the signed parts wrapped inside another element do not pass.
  Node* signedInfo = digest.signedInfo();
  if (digest.progress() < cvca::xml::kSignatureDone || signedInfo == nullptr || signature == nullptr ||
      signedInfo->parent != signature || signedInfo->name != "SignedInfo" || digest.signatureContext() == nullptr) {
    InstallLog::Error("CXml::Verify: final failure: %s", "no SignedInfo directly inside the Signature");
    return 0;
  }
  const int keySize = EVP_PKEY_get_size(key.get());
  if (keySize <= 0 || static_cast<std::size_t>(keySize) > decodedSize) {
    InstallLog::Error("CXml::Verify: final failure: %s", "signature shorter than the key");
    return 0;
  }
  ERR_clear_error();
  if (EVP_VerifyFinal(digest.signatureContext(), decoded, static_cast<unsigned int>(keySize), key.get()) != 1) {
    InstallLog::Error("CXml::Verify: final failure: %s", cvca::xml::LatestOpenSslError());
    return 0;
  }

  Node* reference = cvca::xml::ExactChild(signedInfo, "Reference");
  Node* digestValue = cvca::xml::ExactChild(reference, "DigestValue");
  if (digestValue == nullptr) {
    InstallLog::Error("CXml::Verify: failed to get digest xml value");
    return 0;
  }
  Node* object = digest.object();
  if (object != nullptr && (object->parent != signature || object->name != "Object")) {
    InstallLog::Error("CXml::Verify: the digested Object is not the Signature's own Object");
    return 0;
  }
  const auto payloadDigest = object != nullptr ? digest.FinishPayload() : std::nullopt;
  if (!payloadDigest) {
    InstallLog::Error("CXml::Verify: failed to finalize digest");
    return 0;
  }
  const auto encoded =
      cvca::xml::EncodeBase64(reinterpret_cast<const unsigned char*>(payloadDigest->data()), payloadDigest->size());
  if (!encoded) {
    InstallLog::Error("CXml::Verify: failed to encode digest");
    return 0;
  }
  if (!digestValue->hasText || !cvca::xml::EqualsIgnoringCase(*encoded, digestValue->text)) {
    InstallLog::Error("CXml::Verify: failed to verify digest");
    return 0;
  }
  base_ = object;
  verified_ = true;
  result = 1;
  return result;
}
