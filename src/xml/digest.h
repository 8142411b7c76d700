// The two running digests of a signed document and what the reader's
// callbacks feed them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace cvca::xml {

struct Node;

enum DigestProgress : std::int32_t {
  kNoDigest = 0,
  kSignatureRunning = 1,
  kSignatureDone = 2,
  kPayloadRunning = 3,
  kPayloadDone = 4,
};

class DigestState {
 public:
  DigestState();
  ~DigestState();
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;

  // Back to the start of a load. Digests run only while active.
  void Reset(bool active, bool capture);

  // Reader events.
  void StartElement(Node* element, const char* name, const char** attributes);
  void EndElement(Node* element, const char* name);
  void CharacterData(std::string_view data);

  std::int32_t progress() const { return progress_; }
  bool failed() const { return failed_; }
  Node* signedInfo() const { return signedInfo_; }
  Node* object() const { return object_; }
  EVP_MD_CTX* signatureContext() const { return signature_; }
  // Finishes the payload digest; none when it cannot be finished.
  std::optional<std::string> FinishPayload();
  void ReleaseSignature();
  // The end of a reading: the last gathered text reaches its digest, and
  // the error lines of the reading go into the install log (they wait until
  // the reading is known to stand, see CXml::LoadFromBytes).
  void Finish();

  const std::string& capturedSignedInfo() const { return capturedSignedInfo_; }
  const std::string& capturedObject() const { return capturedObject_; }

 private:
  void Start(Node* element);
  void Report(std::string line);
  void FlushPending();
  void Feed(std::string_view piece);
  bool Feeding() const { return active_ && (progress_ == kSignatureRunning || progress_ == kPayloadRunning); }

  bool active_ = false;
  bool capture_ = false;
  bool failed_ = false;
  std::int32_t progress_ = kNoDigest;
  EVP_MD_CTX* signature_ = nullptr;
  EVP_MD_CTX* payload_ = nullptr;
  Node* signedInfo_ = nullptr;  // the element that started the signature digest
  Node* object_ = nullptr;      // the element that started the payload digest
  std::string namespaceText_;   // canonical text of the last xmlns attribute
  bool namespaceTooLong_ = false;
  std::string scratch_;
  std::vector<std::string> reports_;
  std::string pending_;  // canonical text not yet given to the running digest
  static constexpr std::size_t kPendingBlock = 1 << 15;
  std::string capturedSignedInfo_;
  std::string capturedObject_;
};

// Base64 of 20 digest bytes through OpenSSL's filter; none on failure.
std::optional<std::string> EncodeBase64(const unsigned char* bytes, std::size_t size);
// Base64 text to bytes: 0 and the byte count in capacity, or -1.
int DecodeBase64(const char* text, std::size_t length, unsigned char* output, std::size_t& capacity);

// The PEM public key built into the library.
std::string_view BuiltInPublicKey();

}  // namespace cvca::xml
