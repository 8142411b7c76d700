// Trust over WinVerifyTrust and the CryptoAPI message functions. The file is
// opened once, shared for reading only (nobody can change, rename or delete
// it while it is open): WinVerifyTrust reads it through that handle, and the
// signer details come from the certificate table read through it.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/pe_layout.h"
#include "platform/trust_provider.h"
#include "platform/win32/wide_path.h"

namespace cvca::platform {
namespace {

// Every decode and certificate search here accepts both X.509 and PKCS #7 encodings.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

void KeepLastError() { GetErrors().SetLastError(::GetLastError()); }

using win32::FromWide;
using win32::ToWide;

// Owns a certificate context found in the message's store and frees it in the destructor.
class Win32Certificate final : public SigningCertificate {
 public:
  explicit Win32Certificate(PCCERT_CONTEXT certificate) : certificate_(certificate) {}
  ~Win32Certificate() override { ::CertFreeCertificateContext(certificate_); }
  Win32Certificate(const Win32Certificate&) = delete;
  Win32Certificate& operator=(const Win32Certificate&) = delete;

  std::vector<std::uint8_t> SerialNumber() override {
    // CryptoAPI keeps the serial number least significant byte first, and the bytes are returned
    // in that order.
    const CRYPT_INTEGER_BLOB& serial = certificate_->pCertInfo->SerialNumber;
    return std::vector<std::uint8_t>(serial.pbData, serial.pbData + serial.cbData);
  }
  std::optional<std::string> DisplayName(bool issuer) override {
    // The issuer flag switches from the subject's display name to the issuer's.
    const DWORD flags = issuer ? CERT_NAME_ISSUER_FLAG : 0;
    // The first call measures in wide characters, terminator included; the second fills a buffer
    // of exactly that size.
    const DWORD size = ::CertGetNameStringW(certificate_, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    if (size == 0) {
      KeepLastError();
      return std::nullopt;
    }
    std::vector<wchar_t> name(size, L'\0');
    if (::CertGetNameStringW(certificate_, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(), size) == 0) {
      KeepLastError();
      return std::nullopt;
    }
    return FromWide(name.data());
  }

 private:
  PCCERT_CONTEXT certificate_;
};

// Owns the store and message handles from CryptQueryObject and closes both in the destructor.
// Signer 0's record is fetched on first need and cached in signer_.
class Win32Message final : public SignedMessage {
 public:
  Win32Message(HCERTSTORE store, HCRYPTMSG message) : store_(store), message_(message) {}
  ~Win32Message() override {
    ::CertCloseStore(store_, 0);
    ::CryptMsgClose(message_);
  }
  Win32Message(const Win32Message&) = delete;
  Win32Message& operator=(const Win32Message&) = delete;

  bool FirstSigner(SignerInfo& out) override {
    if (!Fetch()) return false;
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_.data());
    out = SignerInfo{};
    // Each authenticated attribute becomes one entry with its object id and only its first value;
    // an attribute with no values keeps an empty firstValue.
    for (DWORD k = 0; k < signer->AuthAttrs.cAttr; ++k) {
      const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[k];
      SignerAttribute entry;
      if (attribute.pszObjId != nullptr) entry.oid = attribute.pszObjId;
      if (attribute.cValue > 0) {
        const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
        entry.firstValue = std::vector<std::uint8_t>(value.pbData, value.pbData + value.cbData);
      }
      out.authenticatedAttributes.push_back(std::move(entry));
    }
    return true;
  }

  std::unique_ptr<SigningCertificate> FindSignerCertificate() override {
    if (!Fetch()) return nullptr;
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_.data());
    CERT_INFO wanted{};
    // Issuer and SerialNumber point into signer_, which stays alive for the search.
    // CERT_FIND_SUBJECT_CERT picks the store's certificate with that issuer and serial.
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(store_, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    if (found == nullptr) {
      KeepLastError();
      return nullptr;
    }
    return std::make_unique<Win32Certificate>(found);
  }

 private:
  // Signer 0's information, fetched once (size first, then the record).
  bool Fetch() {
    // A non-empty signer_ means the record was already fetched. A zero size counts as failure, so
    // empty keeps meaning not fetched.
    if (!signer_.empty()) return true;
    DWORD size = 0;
    if (!::CryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0) {
      KeepLastError();
      return false;
    }
    std::vector<std::uint8_t> buffer(size, 0);
    if (!::CryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
      KeepLastError();
      return false;
    }
    signer_ = std::move(buffer);
    return true;
  }

  HCERTSTORE store_;
  HCRYPTMSG message_;
  std::vector<std::uint8_t> signer_;
};

class Win32TrustFile final : public TrustFile {
 public:
  Win32TrustFile(HANDLE file, std::wstring path, std::uint64_t size) : file_(file), path_(std::move(path)), size_(size) {}
  ~Win32TrustFile() override { ::CloseHandle(file_); }
  Win32TrustFile(const Win32TrustFile&) = delete;
  Win32TrustFile& operator=(const Win32TrustFile&) = delete;

  std::uint32_t VerifyTrust() override {
    ::SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path_.c_str();
    fileInfo.hFile = file_;
    WINTRUST_DATA request{};
    request.cbStruct = static_cast<DWORD>(offsetof(WINTRUST_DATA, dwUIContext) + sizeof(DWORD));  // the 48-byte form
    // No UI is shown and no revocation checks are made.
    request.dwUIChoice = WTD_UI_NONE;
    request.fdwRevocationChecks = WTD_REVOKE_NONE;
    request.dwUnionChoice = WTD_CHOICE_FILE;
    request.pFile = &fileInfo;
    request.dwStateAction = WTD_STATEACTION_VERIFY;
    request.dwProvFlags = WTD_SAFER_FLAG;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window means there is no interactive user.
    const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &request);
    // Saved before the close action, which releases the state the verify action allocated and may
    // overwrite the last error.
    const DWORD lastError = ::GetLastError();
    request.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &request);
    ::SetLastError(lastError);
    GetErrors().SetLastError(lastError);
    // Zero means the file is trusted; any other status is passed on as its unsigned 32-bit value.
    return static_cast<std::uint32_t>(status);
  }

  std::unique_ptr<SignedMessage> QuerySignature() override {
    // The headers and the certificate table, read through the handle that
    // nobody else may write through while it is open.
    std::vector<std::uint8_t> headers(static_cast<std::size_t>(std::min<std::uint64_t>(size_, 64 * 1024)));
    std::vector<std::uint8_t> table;
    PeLayout layout;
    std::optional<Bytes> signature;
    // Headers are the first 64 KiB, or the whole file if it is smaller, and ParsePe also gets the
    // full file size. A failed read, parse or table search leaves signature empty.
    if (ReadAt(0, headers) && ParsePe(headers, static_cast<std::size_t>(size_), layout) == PeProblem::kNone) {
      table.resize(layout.certTableSize);
      if (ReadAt(layout.certTableOffset, table)) signature = FirstSignatureInTable(table);
    }
    if (!signature) {
      // Reported as CRYPT_E_NO_MATCH whichever step failed.
      GetErrors().SetLastError(static_cast<std::uint32_t>(CRYPT_E_NO_MATCH));
      return nullptr;
    }
    // The const_cast only fits the blob's non-const pointer type.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(signature->size()), const_cast<BYTE*>(signature->data())};
    DWORD encoding = 0, contentType = 0, formatType = 0;
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    // Accepts only a binary PKCS #7 signed message; on success the store and message handles pass
    // to Win32Message.
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store, &message,
                            nullptr)) {
      KeepLastError();
      return nullptr;
    }
    return std::make_unique<Win32Message>(store, message);
  }

 private:
  bool ReadAt(std::uint64_t offset, std::vector<std::uint8_t>& out) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    // Each read starts with a seek, so calls do not depend on where the pointer was left.
    if (!::SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      DWORD got = 0;
      // Reads in chunks of at most 16 MiB so each fits a DWORD: a 40 MiB table takes 16, 16 and 8
      // MiB.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 24));
      // A got of zero means end of file, so a range running past the end returns false instead of
      // looping.
      if (!::ReadFile(file_, out.data() + done, want, &got, nullptr) || got == 0) return false;
      done += got;
    }
    return true;
  }

  HANDLE file_;
  std::wstring path_;
  std::uint64_t size_;
};

// A null link gives nothing. Only URL and file links carry text; any other choice keeps its choice
// number with empty text.
std::optional<SpcLinkText> LinkOf(const SPC_LINK* link) {
  if (link == nullptr) return std::nullopt;
  SpcLinkText text;
  text.choice = link->dwLinkChoice;
  if (link->dwLinkChoice == SPC_URL_LINK_CHOICE) text.text = FromWide(link->pwszUrl);
  if (link->dwLinkChoice == SPC_FILE_LINK_CHOICE) text.text = FromWide(link->pwszFile);
  return text;
}

class Win32TrustProvider final : public TrustProvider {
 public:
  std::unique_ptr<TrustFile> OpenFile(const std::string& path) override {
    std::wstring wide = ToWide(path);
    // Only read sharing is granted, so other opens for writing or deleting fail while this handle
    // is open.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      KeepLastError();
      return nullptr;
    }
    LARGE_INTEGER size{};
    // A failed size query closes the handle here, after its error is kept.
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0) {
      KeepLastError();
      ::CloseHandle(file);
      return nullptr;
    }
    return std::make_unique<Win32TrustFile>(file, std::move(wide), static_cast<std::uint64_t>(size.QuadPart));
  }

  bool DecodeOpusInfo(std::span<const std::uint8_t> encoded, OpusInfo& out) override {
    DWORD size = 0;
    // Two-call decode: the size first, then into a buffer of that size; a zero size also counts as
    // failure.
    if (!::CryptDecodeObject(kEncoding, SPC_SP_OPUS_INFO_OBJID, encoded.data(), static_cast<DWORD>(encoded.size()), 0,
                             nullptr, &size) ||
        size == 0) {
      KeepLastError();
      return false;
    }
    std::vector<std::uint8_t> buffer(size, 0);
    if (!::CryptDecodeObject(kEncoding, SPC_SP_OPUS_INFO_OBJID, encoded.data(), static_cast<DWORD>(encoded.size()), 0,
                             buffer.data(), &size)) {
      KeepLastError();
      return false;
    }
    // The decoded structure's strings and links point into buffer, so everything is copied out
    // before buffer goes.
    const auto* opus = reinterpret_cast<const SPC_SP_OPUS_INFO*>(buffer.data());
    out = OpusInfo{};
    if (opus->pwszProgramName != nullptr) out.programName = FromWide(opus->pwszProgramName);
    out.moreInfo = LinkOf(opus->pMoreInfo);
    out.publisherInfo = LinkOf(opus->pPublisherInfo);
    return true;
  }

  std::uint32_t CurrentThreadId() override { return ::GetCurrentThreadId(); }
};

}  // namespace

template <>
TrustProvider& Seam<TrustProvider>::Default() {
  static Win32TrustProvider provider;
  return provider;
}

}  // namespace cvca::platform
