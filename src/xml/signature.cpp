// Signed documents: the canonical-text digests fed by the reader and the
// check of the signature once the document is read.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/openssl.h"
#include "base/text.h"
#include "frame/install_log.h"
#include "xml/canonical.h"
#include "xml/digest.h"
#include "xml/load_errors.h"
#include "xml/node.h"
#include "xml/xml.h"

namespace cvca::xml {
namespace {

// Parses a PEM public key held in memory. It returns null when the memory BIO cannot be made or
// the text does not parse, and the caller owns any key returned.
EVP_PKEY* ReadPublicKey(std::string_view pem) {
  const BioOwner bio = MemoryBio(pem);
  return bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

// The built-in key, read once per load of the library (a new reference each
// call); released when the library is unloaded.
EVP_PKEY* BuiltInKey() {
  // The function-local static is parsed on the first call only. A key that fails to parse stays
  // null for every later call.
  static const KeyOwner key(ReadPublicKey(BuiltInPublicKey()));
  // Each successful call adds a reference, so the caller's KeyOwner can drop its own without
  // freeing the shared key.
  if (!key || EVP_PKEY_up_ref(key.get()) != 1) return nullptr;
  return key.get();
}

// The only element named exactly name among the direct children of parent.
Node* ExactChild(Node* parent, std::string_view name) {
  // A null parent yields null, which lets lookups be chained as in ObjectThatMatches.
  if (parent == nullptr) return nullptr;
  for (Node* child = parent->firstChild; child != nullptr; child = child->next) {
    // The first match is returned and later siblings are not examined. Nodes without a name are
    // skipped, and the comparison is case-sensitive.
    if (child->hasName && child->name == name) return child;
  }
  return nullptr;
}

}  // namespace

// Prepares for a new load: both digests, their elements, captured text, reports and gathered bytes
// are dropped, and nothing is started until a SignedInfo tag arrives.
void DigestState::Reset(bool active, bool capture) {
  active_ = active;
  capture_ = capture;
  failed_ = false;
  progress_ = kNoDigest;
  signature_.reset();
  payload_.reset();
  signedInfo_ = nullptr;
  object_ = nullptr;
  capturedSignedInfo_.clear();
  capturedObject_.clear();
  reports_.clear();
  pending_.clear();
  // The saved namespace text belongs to the document and outlives a load.
}

// Any report also marks the state as failed, which stops further feeding and makes DigestsTaken
// reject the document.
void DigestState::Report(std::string line) {
  failed_ = true;
  reports_.push_back(std::move(line));
}

// Called from SignatureCheck's destructor, so the SignedInfo context is freed whichever way the
// check ended.
void DigestState::ReleaseSignature() { signature_.reset(); }

// Digests open in a fixed order: the first call opens the SignedInfo digest, and a call after
// SignedInfo has closed opens the Object digest. Calls while a digest runs, or after the payload
// is done, change nothing, so a nested or repeated element never restarts a digest. Both digests
// use SHA-1.
void DigestState::Start(Node* element) {
  if (progress_ == kNoDigest) {
    signature_.reset(EVP_MD_CTX_new());
    if (!signature_ || EVP_DigestInit_ex(signature_.get(), EVP_sha1(), nullptr) != 1) {
      Report("CXml::InitDigestBuffer: init failure: " + LatestOpenSslError());
      failed_ = true;
    }
    signedInfo_ = element;
    progress_ = kSignatureRunning;
  } else if (progress_ == kSignatureDone) {
    payload_.reset(EVP_MD_CTX_new());
    if (!payload_ || EVP_DigestInit_ex(payload_.get(), EVP_sha1(), nullptr) != 1) {
      Report("CXml::InitDigestBuffer: init failure: " + LatestOpenSslError());
      failed_ = true;
    }
    object_ = element;
    progress_ = kPayloadRunning;
  }
}

void GatherBuffer::Grow(std::size_t room) {
  // Worked example: with capacity 0, size 0 and room 10000, capacity starts at 4096 and doubles to
  // 8192, then 16384. Existing bytes are copied, and the old block is freed when data_ is
  // replaced.
  std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity - size_ < room) capacity *= 2;
  auto data = std::make_unique<char[]>(capacity);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void DigestState::CaptureSince(std::size_t from) {
  // Appends the gathered bytes from offset from to the end. They go to capturedSignedInfo_ while
  // SignedInfo runs and to capturedObject_ in every other state.
  if (failed_ || from >= pending_.size()) return;
  (progress_ == kSignatureRunning ? capturedSignedInfo_ : capturedObject_)
      .append(pending_.data() + from, pending_.size() - from);
}

void DigestState::FlushPending() {
  if (pending_.empty()) return;
  // With no digest running, or after a failure, the gathered bytes are discarded without being
  // hashed. The buffer is emptied either way.
  EVP_MD_CTX* context = progress_ == kSignatureRunning ? signature_.get()
                        : progress_ == kPayloadRunning  ? payload_.get()
                                                        : nullptr;
  if (context != nullptr && !failed_ && EVP_DigestUpdate(context, pending_.data(), pending_.size()) != 1) {
    Report("CXml::UpdateDigestBuffer: update failure: " + LatestOpenSslError());
  }
  pending_.clear();
}

std::vector<std::string> DigestState::Finish() {
  // Flushes first, so an update failure on the last bytes is among the returned reports. The list
  // is left empty.
  FlushPending();
  return std::exchange(reports_, {});
}

void DigestState::DigestStartTag(Node* element, const char* name, const char** attributes) {
  // The canonical text uses the name stored on the node rather than the name argument.
  const std::string_view tagName(element->name);  // the name as read
  // The size test comes first. The match ignores ASCII case, so any spelling starts a digest,
  // while SignatureCheck later requires the exact case.
  const bool digested = (tagName.size() == 10 && EqualsIgnoringAsciiCase(tagName, "SignedInfo")) ||
                        (tagName.size() == 6 && EqualsIgnoringAsciiCase(tagName, "Object"));
  // Start runs before the Feeding test, so the tag that opens a digest is itself part of that
  // digest.
  if (digested) Start(element);
  const bool feeding = Feeding() && !failed_;
  // attributes is a null-terminated array of name/value pairs. For example, a bare Reference tag
  // writes the 11 bytes "<Reference>".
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
    // Handing bytes to the digest once kPendingBlock are gathered bounds the buffer's growth.
    if (pending_.size() >= kPendingBlock) FlushPending();
    return;
  }
  // The canonical start tag is built straight into the gathered text (and
  // copied from there when it is also kept for the caller).
  GatherBuffer& out = pending_;
  const std::size_t tagStart = out.size();
  // When not feeding, nothing of the tag is written, but the loop below still runs so that xmlns
  // attributes update namespaceText_.
  if (feeding) {
    out.Push('<');
    out.Append(tagName);
    // The saved namespace declaration is emitted on each digested element, so its canonical form
    // carries the xmlns in scope even when an ancestor declared it.
    if (digested) {
      if (namespaceTooLong_) Report(std::string("CXml::UpdateDigestBuffer: namespace text of ") + name + " is too long to digest");
      out.Append(namespaceText_);
    }
  }
  // Pairs are walked until either a name or its value is null.
  for (std::size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
    const std::string_view attributeName(attributes[i]);
    const bool isNamespace = EqualsIgnoringAsciiCase(attributeName, "xmlns");
    // Outside a digest only xmlns attributes are rendered, solely to refresh the saved namespace
    // text.
    if (!feeding && !isNamespace) continue;
    const std::size_t start = out.size();
    out.Push(' ');
    out.Append(attributeName);
    out.Append("=\"", 2);
    scratch_.clear();
    AppendCanonicalAttributeValue(scratch_, attributes[i + 1]);
    out.Append(scratch_);
    // A value at or beyond kAttributeValueRoom is reported when feeding, and for xmlns it makes
    // the saved namespace text unusable.
    const bool valueTooLong = scratch_.size() >= kAttributeValueRoom;
    out.Push('"');
    // The saved text is the whole leading-space ` xmlns="..."` form, ready to append after a tag
    // name. Every later xmlns attribute overwrites it, whether or not a digest runs.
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
    // Outside a digest the rendered attribute is removed again once it has been saved.
    if (!feeding) out.Shrink(start);
  }
  if (!feeding) {
    // The whole tag is removed, leaving the gathered bytes as they were before it.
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
    // For example, closing Object writes the 9 bytes "</Object>".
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
    // The flush comes before progress changes, so the closing tag's bytes still reach the digest
    // that is ending.
    FlushPending();
    progress_ = progress_ == kSignatureRunning ? kSignatureDone : kPayloadDone;
  } else if (pending_.size() >= kPendingBlock) {
    FlushPending();
  }
}

void DigestState::DigestText(std::string_view data) {
  while (!data.empty()) {
    // Text is processed in slices of kTextSlice. The room reserved is five bytes per input byte
    // plus eight, and Advance then moves by the count WriteCanonicalText actually wrote.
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
  // Succeeds only after the Object's end tag has closed the payload digest. Finalizing consumes
  // the context, and the result is the raw SHA-1 digest of 20 bytes.
  if (payload_ == nullptr || progress_ != kPayloadDone) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(payload_.get(), digest, &size) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::optional<std::string> EncodeBase64(const unsigned char* bytes, std::size_t size, std::vector<std::string>& errors) {
  // Encodes through a base64 filter BIO pushed onto a memory BIO.
  BioOwner ownedMemory(BIO_new(BIO_s_mem()));
  if (!ownedMemory) {
    KeepError(errors, "CXml::EncodeBase64: failed to run bio_mem");
    return std::nullopt;
  }
  BIO* filter = BIO_new(BIO_f_base64());
  if (filter == nullptr) return std::nullopt;
  BIO* const memory = ownedMemory.get();
  // Ownership of the memory BIO moves into the chain, so freeing the chain frees both. The raw
  // memory pointer is kept to read the output.
  const BioOwner chain(BIO_push(filter, ownedMemory.release()));
  if (BIO_write(chain.get(), bytes, static_cast<int>(size)) != static_cast<int>(size) || BIO_flush(chain.get()) != 1) {
    return std::nullopt;
  }
  char* data = nullptr;
  // For example, a 20-byte digest encodes to 28 characters plus the line feed, so 28 characters
  // are returned.
  const long length = BIO_get_mem_data(memory, &data);
  if (length <= 0 || data == nullptr) return std::nullopt;
  try {
    // All but the line feed the filter appends.
    return std::string(data, static_cast<std::size_t>(length) - 1);
  } catch (...) {
    KeepError(errors, "CXml::EncodeBase64: failed to allocate buffer");
    return std::nullopt;
  }
}

// capacity gives the output size on entry and the bytes written on return. Each quartet writes
// three bytes, and characters outside the alphabet, including '=', count as zero bits. For
// example, "QUJD" gives 0x41 0x42 0x43 with capacity 3. The function returns -1 when the length is
// not a multiple of four or the output would overflow.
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
    // Room is checked before each quartet is written.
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

namespace {

// The check of a signed document once it is read, step by step. A step that
// fails writes its error line (kept among the load's reasons) and the check
// stops there.
class SignatureCheck {
 public:
  // Holds references only, so the digest state, key text and error list must outlive the check.
  SignatureCheck(DigestState& digest, std::string_view publicKey, std::vector<std::string>& errors)
      : digest_(digest), publicKey_(publicKey), errors_(errors) {}
  ~SignatureCheck() { digest_.ReleaseSignature(); }
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // The verified Object, or none. The signed parts are looked up as direct
  // children of the one top-level element, which must be named exactly
  // Signature.
  Node* Run(Node* root) {
    // Loads error strings so that LatestOpenSslError yields readable text.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Only the root's first child is considered, and it must match the name exactly.
    Node* signature = root->firstChild;
    if (signature != nullptr && signature->name != "Signature") signature = nullptr;
    const Node* value = ExactChild(signature, "SignatureValue");
    // A missing SignatureValue, or one without text, fails without writing an error line.
    if (value == nullptr || !value->hasText) return nullptr;  // without a word
    // The signature value is decoded and the digests confirmed intact before any key is read.
    if (!DecodeSignatureValue(*value) || !DigestsTaken()) return nullptr;
    const KeyOwner key = VerifyingKey();
    if (!key) return nullptr;
    Node* signedInfo = SignedInfoThatHolds(signature, key.get());
    if (signedInfo == nullptr) return nullptr;
    return ObjectThatMatches(signature, signedInfo);
  }

 private:
  template <class... A>
  void Fail(const char* format, const A&... args) {
    KeepError(errors_, format, args...);
  }

  bool DecodeSignatureValue(const Node& value) {
    // The 1024-byte buffer takes at most 341 quartets (1364 characters), since each quartet needs
    // three free bytes.
    decodedSize_ = sizeof decoded_;
    if (DecodeBase64(value.text.data(), value.text.size(), decoded_, decodedSize_) != 0) {
      Fail("CXml::Verify: failed to decode signature %s", value.text);
      return false;
    }
    return true;
  }

  bool DigestsTaken() {
    if (!digest_.failed()) return true;
    Fail("CXml::Verify: the signed elements could not be digested");
    return false;
  }

  // The key given to the document, else the one built into the library; an
  // RSA key or none.
  KeyOwner VerifyingKey() {
    // With no key given, an error message shows the built-in PEM text.
    const std::string_view pem = publicKey_.empty() ? BuiltInPublicKey() : publicKey_;
    // The built-in key is shared and reference-counted, while a given key is parsed afresh for
    // each check.
    KeyOwner key(publicKey_.empty() ? BuiltInKey() : ReadPublicKey(pem));
    if (!key) {
      Fail("CXml::Verify: PEM_read_bio_PUBKEY failed(%s)", pem);
      return nullptr;
    }
    // Only RSA is accepted, and the SignedInfo context is finalized by EVP_VerifyFinal.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
      Fail("CXml::Verify: Invalid key type: %u", static_cast<std::uint32_t>(EVP_PKEY_get_base_id(key.get())));
      return nullptr;
    }
    return key;
  }

  // The SignedInfo whose digest the signature value signs, or none. Only the
  // elements that started the digests count, and only as the Signature's own
  // children of exactly these names: a decoy placed before them or the
  // signed parts wrapped inside another element do not pass.
  Node* SignedInfoThatHolds(Node* signature, EVP_PKEY* key) {
    Node* signedInfo = digest_.signedInfo();
    // The comparison against kSignatureDone relies on the progress values being ordered.
    // SignedInfo must be finished, be a direct child of the Signature and be spelled exactly.
    if (digest_.progress() < kSignatureDone || signedInfo == nullptr || signature == nullptr ||
        signedInfo->parent != signature || signedInfo->name != "SignedInfo" || digest_.signatureContext() == nullptr) {
      Fail("CXml::Verify: final failure: %s", "no SignedInfo directly inside the Signature");
      return nullptr;
    }
    // For RSA the size is the modulus in bytes, for example 256 for a 2048-bit key. Only that many
    // decoded bytes are checked, and any bytes beyond them are ignored.
    const int keySize = EVP_PKEY_get_size(key);
    if (keySize <= 0 || static_cast<std::size_t>(keySize) > decodedSize_) {
      Fail("CXml::Verify: final failure: %s", "signature shorter than the key");
      return nullptr;
    }
    // Clearing the queue makes the reported error come from this verification.
    ERR_clear_error();
    if (EVP_VerifyFinal(digest_.signatureContext(), decoded_, static_cast<unsigned int>(keySize), key) != 1) {
      Fail("CXml::Verify: final failure: %s", LatestOpenSslError());
      return nullptr;
    }
    return signedInfo;
  }

  // The Signature's own Object when its digest is the one the verified
  // SignedInfo names, or none.
  Node* ObjectThatMatches(Node* signature, Node* signedInfo) {
    // Takes the first Reference and then its first DigestValue.
    const Node* digestValue = ExactChild(ExactChild(signedInfo, "Reference"), "DigestValue");
    if (digestValue == nullptr) {
      Fail("CXml::Verify: failed to get digest xml value");
      return nullptr;
    }
    Node* object = digest_.object();
    // When no Object was digested, object stays null and the next step fails.
    if (object != nullptr && (object->parent != signature || object->name != "Object")) {
      Fail("CXml::Verify: the digested Object is not the Signature's own Object");
      return nullptr;
    }
    const auto payloadDigest = object != nullptr ? digest_.FinishPayload() : std::nullopt;
    if (!payloadDigest) {
      Fail("CXml::Verify: failed to finalize digest");
      return nullptr;
    }
    const auto encoded =
        EncodeBase64(reinterpret_cast<const unsigned char*>(payloadDigest->data()), payloadDigest->size(), errors_);
    if (!encoded) {
      Fail("CXml::Verify: failed to encode digest");
      return nullptr;
    }
    // The encoded digest is compared with the DigestValue text ignoring ASCII case.
    if (!digestValue->hasText || !EqualsIgnoringAsciiCase(*encoded, digestValue->text)) {
      Fail("CXml::Verify: failed to verify digest");
      return nullptr;
    }
    return object;
  }

  DigestState& digest_;
  std::string_view publicKey_;
  std::vector<std::string>& errors_;
  // 1024 bytes hold signatures for RSA keys of up to 8192 bits.
  unsigned char decoded_[1024] = {};
  std::size_t decodedSize_ = 0;
};

}  // namespace

}  // namespace cvca::xml

std::int32_t CXml::Verify() {
  // digest_ is dereferenced, so it must exist. Failure reasons go to loadErrors_.
  cvca::xml::SignatureCheck check(*digest_, publicKey_, loadErrors_);
  cvca::xml::Node* object = check.Run(root_);
  // On failure base_ and verified_ are left unchanged.
  if (object == nullptr) return 0;
  // From here on base_ points at the verified Object.
  base_ = object;
  verified_ = true;
  return 1;
}

// The PEM text is stored as given, and an empty text selects the built-in key at verification.
void CXml::UsePublicKey(std::string_view pem) { publicKey_.assign(pem); }

void CXml::CaptureCanonicalText(bool capture) { captureCanonical_ = capture; }

const std::string& CXml::CanonicalSignedInfo() const {
  // The static empty string lets a reference be returned when there is no digest state.
  static const std::string kEmpty;
  return digest_ ? digest_->capturedSignedInfo() : kEmpty;
}

const std::string& CXml::CanonicalObject() const {
  static const std::string kEmpty;
  return digest_ ? digest_->capturedObject() : kEmpty;
}
