/*
 * Function wrappers for OpenSSL's release macros, a read-only memory BIO over text, and the text
 * of one code taken off OpenSSL's error queue.
 */
#include "base/openssl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace cvca {

void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }

void FreeOpenSslBlock(void* block) { OPENSSL_free(block); }

// The size is cast to int because that is the length type BIO_new_mem_buf takes.
BioOwner MemoryBio(std::string_view text) { return BioOwner(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

std::string LatestOpenSslError(std::string_view whenEmpty) {
  const unsigned long code = ERR_get_error();
  if (code == 0) return std::string(whenEmpty);
  // ERR_error_string_n cuts its text to fit the 256 bytes and terminates it.
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace cvca
