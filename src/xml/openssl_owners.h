// Owners of the OpenSSL objects that the signature check and the signing tool
// hold, and OpenSSL's text of its latest error.
#pragma once
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace cvca::xml {

template <class T, void (*Release)(T*)>
struct OpenSslRelease {
  void operator()(T* object) const { Release(object); }
};

using BioOwner = std::unique_ptr<BIO, OpenSslRelease<BIO, BIO_free_all>>;
using KeyOwner = std::unique_ptr<EVP_PKEY, OpenSslRelease<EVP_PKEY, EVP_PKEY_free>>;
using DigestContextOwner = std::unique_ptr<EVP_MD_CTX, OpenSslRelease<EVP_MD_CTX, EVP_MD_CTX_free>>;

// A read-only memory BIO over text (which must outlive it); none on failure.
BioOwner MemoryBio(std::string_view text);

// OpenSSL's text of its latest error, taken off its queue; whenEmpty when the
// queue holds none.
std::string LatestOpenSslError(std::string_view whenEmpty = {});

}  // namespace cvca::xml
