// A file's access rules as carried between handles: a self-relative
// security descriptor held as bytes, read back aligned as the system wants
// it, with its DACL and whether that DACL is protected from inheritance.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cvca::platform::win32 {

class DescriptorBytes {
 public:
  // False (last error ERROR_INVALID_SECURITY_DESCR) when the bytes are not
  // a descriptor.
  bool Read(const std::string& bytes) {
    buffer_.assign((bytes.size() + 7) / 8 + 1, 0);
    std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    auto* descriptor = static_cast<PSECURITY_DESCRIPTOR>(buffer_.data());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (bytes.empty() || !::IsValidSecurityDescriptor(descriptor) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &dacl_, &defaulted) ||
        !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
      ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
    if (!present) dacl_ = nullptr;
    protected_ = (control & SE_DACL_PROTECTED) != 0;
    return true;
  }
  // The DACL; none for a descriptor that grants everyone everything.
  PACL dacl() const { return dacl_; }
  bool isProtected() const { return protected_; }

 private:
  std::vector<std::uint64_t> buffer_;
  PACL dacl_ = nullptr;
  bool protected_ = false;
};

}  // namespace cvca::platform::win32
