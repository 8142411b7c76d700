// The two running digests of a signed document and what the reader's
// callbacks feed them.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/openssl.h"
#include "xml/canonical.h"

namespace cvca::xml {

struct Node;

enum DigestProgress : std::int32_t {
  kNoDigest = 0,
  kSignatureRunning = 1,
  kSignatureDone = 2,
  kPayloadRunning = 3,
  kPayloadDone = 4,
};

// A growing byte buffer for the canonical text on its way to a digest:
// appends are plain copies, without the checks of a string. Measured with the
// bench's documents (xml_probe under callgrind, one load of a signed 1 MiB
// document): 104.5 million instructions, 108.8 million (+4.1%) with a
// std::string in its place.
class GatherBuffer {
 public:
  std::size_t size() const { return size_; }
  const char* data() const { return data_.get(); }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  void Shrink(std::size_t size) {
    if (size < size_) size_ = size;
  }
  // At least room free bytes at the end, to be taken with Advance.
  char* Room(std::size_t room) {
    if (capacity_ - size_ < room || data_ == nullptr) Grow(room);
    return data_.get() + size_;
  }
  void Advance(std::size_t count) { size_ += count; }
  void Push(char c) {
    *Room(1) = c;
    ++size_;
  }
  void Append(const char* bytes, std::size_t count) {
    Copy(Room(count), bytes, count);
    size_ += count;
  }
  // Names and the like are short: copied without a call.
  static void Copy(char* out, const char* bytes, std::size_t count) {
    if (count > 16) {
      std::memcpy(out, bytes, count);
    } else if (count >= 8) {
      std::memcpy(out, bytes, 8);
      std::memcpy(out + count - 8, bytes + count - 8, 8);
    } else {
      for (std::size_t i = 0; i < count; ++i) out[i] = bytes[i];
    }
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }

 private:
  void Grow(std::size_t room);
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class DigestState {
 public:
  DigestState() = default;
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;

  // Back to the start of a load. Digests run only while active.
  void Reset(bool active, bool capture);

  // Reader events.
  // (The checks whether the digests run at all are inline: most loads
  // have none running.)
  void StartElement(Node* element, const char* name, const char** attributes) {
    if (active_) DigestStartTag(element, name, attributes);
  }
  void EndElement(Node* element) {
    if (active_ && Feeding()) DigestEndTag(element);
  }
  void CharacterData(std::string_view data) {
    if (!active_ || !Feeding() || failed_) return;
    if (capture_ || data.size() > kTextSlice) {
      DigestText(data);
      return;
    }
    char* out = pending_.Room(data.size() * 5 + 8);
    pending_.Advance(static_cast<std::size_t>(WriteCanonicalText(out, data) - out));
    if (pending_.size() >= kPendingBlock) FlushPending();
  }

  std::int32_t progress() const { return progress_; }
  bool failed() const { return failed_; }
  Node* signedInfo() const { return signedInfo_; }
  Node* object() const { return object_; }
  EVP_MD_CTX* signatureContext() const { return signature_.get(); }
  // Finishes the payload digest; none when it cannot be finished.
  std::optional<std::string> FinishPayload();
  void ReleaseSignature();
  // The end of a reading: the last gathered text reaches its digest, and
  // the error lines of the reading are handed over for the install log
  // (they wait until the reading is known to stand, see CXml::LoadFromBytes).
  std::vector<std::string> Finish();

  const std::string& capturedSignedInfo() const { return capturedSignedInfo_; }
  const std::string& capturedObject() const { return capturedObject_; }

 private:
  void Start(Node* element);
  void DigestStartTag(Node* element, const char* name, const char** attributes);
  void DigestEndTag(Node* element);
  void DigestText(std::string_view data);
  void Report(std::string line);
  void FlushPending();
  // Keeps the canonical text gathered since from for the caller.
  void Capture(std::size_t from) {
    if (capture_) CaptureSince(from);
  }
  void CaptureSince(std::size_t from);
  bool Feeding() const { return active_ && (progress_ == kSignatureRunning || progress_ == kPayloadRunning); }

  bool active_ = false;
  bool capture_ = false;
  bool failed_ = false;
  std::int32_t progress_ = kNoDigest;
  DigestContextOwner signature_;
  DigestContextOwner payload_;
  Node* signedInfo_ = nullptr;  // the element that started the signature digest
  Node* object_ = nullptr;      // the element that started the payload digest
  std::string namespaceText_;   // canonical text of the last xmlns attribute
  bool namespaceTooLong_ = false;
  std::string scratch_;
  std::vector<std::string> reports_;
  GatherBuffer pending_;  // canonical text not yet given to the running digest
  static constexpr std::size_t kPendingBlock = 1 << 15;
  // Text goes to the buffer in slices of this size at most, so that the
  // room asked for (5 bytes a byte at most) stays small.
  static constexpr std::size_t kTextSlice = 1 << 14;
  std::string capturedSignedInfo_;
  std::string capturedObject_;
};

// Base64 of 20 digest bytes through OpenSSL's filter; none on failure (with
// an error line kept in errors when the filter cannot be set up).
std::optional<std::string> EncodeBase64(const unsigned char* bytes, std::size_t size, std::vector<std::string>& errors);
// Base64 text to bytes: 0 and the byte count in capacity, or -1.
int DecodeBase64(const char* text, std::size_t length, unsigned char* output, std::size_t& capacity);

// The PEM public key that verifies signed configuration documents, reached
// through the platform seam: by default the key compiled in from
// CVCA_CONFIG_PUBLIC_KEY. A test program that signs its documents with its
// own key trusts that key with platform::ScopedOverride<TrustedKey>; the
// library reads the key once, at its first verification, so the override is
// made before any test runs (tests/test_main.cpp).
class TrustedKey {
 public:
  virtual ~TrustedKey() = default;
  virtual std::string_view Pem() = 0;
};

// The PEM public key the library trusts: the one built in, unless a test
// program put its own in its place.
std::string_view BuiltInPublicKey();

}  // namespace cvca::xml
