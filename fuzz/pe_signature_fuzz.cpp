// The PE parser, the certificate table and the whole Authenticode check on
// arbitrary bytes: no crash, no read outside the input.
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

#include "system/authenticode/authenticode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static X509_STORE* const store = X509_STORE_new();
  const cvca::platform::Bytes bytes(data, size);
  std::uint32_t lastError = 0;
  cvca::system::authenticode::VerifyImage(bytes, store, lastError);
  cvca::platform::OpusInfo opus;
  cvca::system::authenticode::DecodeOpusInfo(bytes, opus);
  cvca::platform::PeLayout layout;
  if (cvca::platform::ParsePe(bytes, layout) == cvca::platform::PeProblem::kNone) {
    if (const auto signature = cvca::platform::FirstSignature(bytes, layout)) {
      PKCS7_free(cvca::system::authenticode::ParseSignature(*signature));
    }
  }
  // OpenSSL keeps the reasons of a failed decode in the thread's error queue;
  // emptied here, they do not pass for a leak of this input (which would make
  // libFuzzer scan the whole heap after each one).
  ERR_clear_error();
  return 0;
}
