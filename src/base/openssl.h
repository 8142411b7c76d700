// Owners of the OpenSSL objects the library holds, and OpenSSL's text of its
// latest error.
#pragma once
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "base/owners.h"

namespace cvca {

// The stack's release is a macro in OpenSSL's headers: a function for the owner.
void FreeX509Stack(STACK_OF(X509) * stack);
// OPENSSL_free is a macro as well.
void FreeOpenSslBlock(void* block);

using BioOwner = Owner<BIO, BIO_free_all>;
using KeyOwner = Owner<EVP_PKEY, EVP_PKEY_free>;
using DigestContextOwner = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using Pkcs7Owner = Owner<PKCS7, PKCS7_free>;
using X509Owner = Owner<X509, X509_free>;
using X509StackOwner = Owner<STACK_OF(X509), FreeX509Stack>;
using X509StoreOwner = Owner<X509_STORE, X509_STORE_free>;
using X509StoreContextOwner = Owner<X509_STORE_CTX, X509_STORE_CTX_free>;
using Asn1ObjectOwner = Owner<ASN1_OBJECT, ASN1_OBJECT_free>;
// A block OpenSSL allocated for the caller (i2d_*, ASN1_STRING_to_UTF8).
template <class T>
using OpenSslBlockOwner = Owner<T, FreeOpenSslBlock>;

// A read-only memory BIO over text (which must outlive it); none on failure.
BioOwner MemoryBio(std::string_view text);

// OpenSSL's text of its latest error, taken off its queue; whenEmpty when the
// queue holds none.
std::string LatestOpenSslError(std::string_view whenEmpty = {});

}  // namespace cvca
