// The portable trust provider: the Authenticode verifier over a trust store
// of the system's roots and extra PEM roots, on files a backend opens.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>
#include <new>

#include "base/openssl.h"
#include "platform/errors.h"
#include "platform/trust_provider.h"
#include "system/authenticode/authenticode.h"

namespace cvca::platform {
namespace {

namespace result = trust_result;
using system::authenticode::ImageSnapshot;

// Publishes a trust result through the platform's per-call error state.
void SetError(std::uint32_t code) { GetErrors().SetLastError(code); }

// Owns one reference to an X509 and releases it when destroyed.
class OpenSslCertificate final : public SigningCertificate {
 public:
  explicit OpenSslCertificate(X509* certificate) : certificate_(certificate) {}

  std::vector<std::uint8_t> SerialNumber() override {
    // The serial's DER content octets (sign byte included, as the
    // certificate holds them), least significant first.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate_.get());
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(serial, &der);
    const OpenSslBlockOwner<unsigned char> ownedDer(der);
    std::vector<std::uint8_t> bytes;
    // A failed i2d leaves the length negative and the result empty. Example: 02 02 00 FF has
    // header 2 and content 00 FF, which is returned as FF 00.
    if (length > 2) {
      std::size_t header = 2;
      // In the long form, the header also counts the length bytes that follow.
      if (der[1] & 0x80) header += der[1] & 0x7F;
      if (header < static_cast<std::size_t>(length)) bytes.assign(der + header, der + length);
    }
    return std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend());
  }

  // Returns the first entry of the first attribute present: common name, then organizational unit,
  // organization and email. It returns an empty string when there is none, and nullopt with
  // kBadMessage only when the conversion to UTF-8 fails.
  std::optional<std::string> DisplayName(bool issuer) override {
    const X509_NAME* name = issuer ? X509_get_issuer_name(certificate_.get()) : X509_get_subject_name(certificate_.get());
    if (name == nullptr) return std::string();
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
      const int index = X509_NAME_get_index_by_NID(name, nid, -1);
      if (index < 0) continue;
      const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
      unsigned char* utf8 = nullptr;
      const int length = ASN1_STRING_to_UTF8(&utf8, value);
      const OpenSslBlockOwner<unsigned char> ownedUtf8(utf8);
      if (length < 0) {
        ERR_clear_error();
        SetError(result::kBadMessage);
        return std::nullopt;
      }
      return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    }
    return std::string();
  }

 private:
  X509Owner certificate_;
};

// Owns a message produced by ParseSignature.
class OpenSslMessage final : public SignedMessage {
 public:
  explicit OpenSslMessage(PKCS7* p7) : p7_(p7) {}

  // Copies each signed attribute of the first signer: its OID as dotted text and the DER of its
  // first value. An entry is kept even when either part is missing. With no signed attributes, the
  // stack count is negative and the loop does not run.
  bool FirstSigner(SignerInfo& out) override {
    PKCS7_SIGNER_INFO* signer = First();
    if (signer == nullptr) {
      SetError(result::kBadMessage);
      return false;
    }
    out = SignerInfo{};
    const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
    for (int k = 0; k < sk_X509_ATTRIBUTE_num(attributes); ++k) {
      X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, k);
      SignerAttribute entry;
      char oid[128] = {};
      if (OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attribute), 1) > 0) entry.oid = oid;
      if (X509_ATTRIBUTE_count(attribute) > 0) {
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(attribute, 0), &der);
        const OpenSslBlockOwner<unsigned char> ownedDer(der);
        if (length > 0) entry.firstValue = std::vector<std::uint8_t>(der, der + length);
      }
      out.authenticatedAttributes.push_back(std::move(entry));
    }
    return true;
  }

  // Finds the first signer's certificate among the message's certificates by issuer and serial.
  // The reference is raised because the returned object releases one while p7 keeps its own.
  std::unique_ptr<SigningCertificate> FindSignerCertificate() override {
    PKCS7_SIGNER_INFO* signer = First();
    X509* found = signer == nullptr || signer->issuer_and_serial == nullptr
                      ? nullptr
                      : X509_find_by_issuer_and_serial(p7_->d.sign->cert, signer->issuer_and_serial->issuer,
                                                       signer->issuer_and_serial->serial);
    if (found == nullptr) {
      SetError(result::kNotFound);
      return nullptr;
    }
    X509_up_ref(found);
    return std::make_unique<OpenSslCertificate>(found);
  }

 private:
  // Null when the message has no signer infos.
  PKCS7_SIGNER_INFO* First() {
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7_.get());
    return sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
  }
  Pkcs7Owner p7_;
};

// The headers and the certificate table are read once, when the file is
// opened; the verdict's signature and the signer both come from that copy,
// and the image hash is read through the same descriptor.
class AuthenticodeFile final : public TrustFile {
 public:
  // snapshot_ reads through image_, so image_ must stay declared before snapshot_.
  AuthenticodeFile(std::unique_ptr<ImageReader> image, X509_STORE* store)
      : image_(std::move(image)), snapshot_(system::authenticode::TakeSnapshot(*image_)), store_(store) {}

  // lastError is published even on success, where it is 0.
  std::uint32_t VerifyTrust() override {
    std::uint32_t lastError = 0;
    const std::uint32_t status = system::authenticode::VerifyImage(*image_, snapshot_, store_, lastError);
    SetError(lastError);
    return status;
  }

  // Parses the snapshot's table copy again on each call; the caller owns the result. Nothing is
  // reread from the file.
  std::unique_ptr<SignedMessage> QuerySignature() override {
    PKCS7* p7 = nullptr;
    if (snapshot_.problem == PeProblem::kNone) {
      if (const auto signature = FirstSignatureInTable(snapshot_.table)) {
        p7 = system::authenticode::ParseSignature(*signature);
      }
    }
    ERR_clear_error();
    if (p7 == nullptr) {
      SetError(result::kBadMessage);
      return nullptr;
    }
    return std::make_unique<OpenSslMessage>(p7);
  }

 private:
  std::unique_ptr<ImageReader> image_;
  ImageSnapshot snapshot_;
  X509_STORE* store_;
};

class AuthenticodeProvider final : public TrustProvider {
 public:
  AuthenticodeProvider(std::unique_ptr<ImageFiles> files, bool systemRoots, std::vector<std::string> extraRoots)
      : files_(std::move(files)), systemRoots_(systemRoots), extraRoots_(std::move(extraRoots)) {}

  // The store is built on the first open. The provider owns it and lends each file a raw pointer,
  // so the provider must outlive its files. When files_ cannot open the path, no error is set
  // here.
  std::unique_ptr<TrustFile> OpenFile(const std::string& path) override {
    X509_STORE* store = Store();
    if (store == nullptr) {
      SetError(result::kProviderUnknown);
      return nullptr;
    }
    std::unique_ptr<ImageReader> image = files_->Open(path);
    if (!image) return nullptr;
    return std::make_unique<AuthenticodeFile>(std::move(image), store);
  }

  bool DecodeOpusInfo(std::span<const std::uint8_t> encoded, OpusInfo& out) override {
    if (system::authenticode::DecodeOpusInfo(encoded, out)) return true;
    // kAsn1EndOfData stands for every decoding failure, not just truncation.
    SetError(result::kAsn1EndOfData);  // the value does not decode
    return false;
  }

  std::uint32_t CurrentThreadId() override { return files_->CurrentThreadId(); }

 private:
  // The trust store, built once: the system's roots from local files and
  // the extra roots.
  X509_STORE* Store() {
    // The lambda returns normally even when building fails. Once a new store or any extra root
    // fails, store_ stays null for good, and every later OpenFile reports kProviderUnknown.
    std::call_once(once_, [&] {
      X509StoreOwner store(X509_STORE_new());
      if (!store) return;
      // Failure to load the default paths is not checked; only the extra roots can abandon the
      // store.
      if (systemRoots_) X509_STORE_set_default_paths(store.get());
      for (const auto& file : extraRoots_) {
        if (X509_STORE_load_file(store.get(), file.c_str()) != 1) return;
      }
      // Drops errors queued while loading, so they are not mistaken for later failures.
      ERR_clear_error();
      store_ = std::move(store);
    });
    return store_.get();
  }

  std::unique_ptr<ImageFiles> files_;
  bool systemRoots_;
  std::vector<std::string> extraRoots_;
  std::once_flag once_;
  // Null until the store has been built successfully.
  X509StoreOwner store_;
};

}  // namespace

// The extra roots are PEM files loaded in order the first time a file is opened.
std::unique_ptr<TrustProvider> MakeAuthenticodeProvider(std::unique_ptr<ImageFiles> files, bool systemRoots,
                                                        std::vector<std::string> extraRoots) {
  return std::make_unique<AuthenticodeProvider>(std::move(files), systemRoots, std::move(extraRoots));
}

}  // namespace cvca::platform
