// The PE parser, the certificate table and the whole Authenticode check on
// arbitrary bytes: no crash, no read outside the input.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

#include "platform/posix/authenticode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static X509_STORE* const store = X509_STORE_new();
  const cvca::platform::Bytes bytes(data, size);
  std::uint32_t lastError = 0;
  cvca::platform::posix::VerifyImage(bytes, store, lastError);
  cvca::platform::OpusInfo opus;
  cvca::platform::posix::DecodeOpusInfo(bytes, opus);
  cvca::platform::PeLayout layout;
  if (cvca::platform::ParsePe(bytes, layout) == cvca::platform::PeProblem::kNone) {
    if (const auto signature = cvca::platform::FirstSignature(bytes, layout)) {
      PKCS7_free(cvca::platform::posix::ParseSignature(*signature));
    }
  }
  return 0;
}
