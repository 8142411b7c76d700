// The settings Config derives from several keys and documents: whether
// events are uploaded, the scan-settings record and the version text.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/text.h"
#include "config/config.h"

using cvca::config::ReadGuard;

std::int32_t Config::IsEventUploadEnabled() {
  // Reads one dword under that document's read lock; when the document is absent it leaves value
  // untouched, so the caller's preset 0 stands.
  auto dword = [](const std::unique_ptr<CXml>& document, cvca::config::ReadWriteLock& lock, const char* path,
                  std::int32_t& value) {
    ReadGuard guard(lock);
    if (document) value = document->GetDword(path);
  };
  static constexpr char kPolicyEnabled[] = "config/nimbo/policy_enabled";
  static constexpr char kUpload[] = "config/nimbo/upload/event/enabled";

  std::int32_t policyEnabled = 0;
  dword(policy_, policyLock_, kPolicyEnabled, policyEnabled);
  // Any value but -1 ends the search, including the preset 0 left when policy_ is absent; this
  // check comes before global, local or the upload keys are read.
  if (policyEnabled != -1) return policyEnabled;

  std::int32_t globalEnabled = 0;
  dword(global_, globalLock_, kPolicyEnabled, globalEnabled);
  std::int32_t upload = 0;
  // Example: global policy_enabled 0 and local upload 1 returns 1; with global policy_enabled 1,
  // local is never read.
  if (globalEnabled != 1) {
    // The user's own choice counts only while the global document does not
    // put the endpoint under policy; the read restriction does not apply.
    dword(local_, localLock_, kUpload, upload);
    if (upload != -1) return upload;
  }
  // Reset before each read, so an absent document yields 0 rather than the -1 just seen.
  upload = 0;
  dword(policy_, policyLock_, kUpload, upload);
  if (upload != -1) return upload;
  upload = 0;
  dword(global_, globalLock_, kUpload, upload);
  // Only exactly 1 counts as on here; -1 and any other value give 0.
  return upload == 1 ? 1 : 0;
}

cvca::Status Config::GetScanSettings(unsigned char* record) {
  {
    // The guard's scope closes before the per-key GetDword reads below.
    ReadGuard guard(globalLock_);
    if (!global_ || global_->IsLoaded() == 0) return cvca::CVN_E_CONFIG_NOT_LOADED;
  }
  if (record == nullptr) return cvca::kStatusInvalidArg;

  // Each value is masked, then shifted into its byte. Example: action/malware 5 gives (5&7)<<0 =
  // 5, and suspicious 2 gives (2&7)<<3 = 16, so byte 5 becomes 21.
  struct Field {
    const char* key;
    std::uint8_t byte;
    std::uint8_t shift;
    std::uint8_t mask;  // bits of the value taken
  };
  static constexpr Field kEngines[] = {
      {"config/agent/scansettings/orlan/enable", 0, 1, 1},
      {"config/agent/scansettings/velda/enable", 0, 2, 1},
      {"config/agent/scansettings/kesto/enable", 0, 3, 1},
  };
  static constexpr Field kRest[] = {
      {"config/agent/scansettings/orlan/quarantine", 1, 1, 1},
      {"config/agent/scansettings/velda/quarantine", 1, 2, 1},
      {"config/agent/scansettings/kesto/quarantine", 1, 3, 1},
      {"config/agent/driver/protmode/file", 2, 0, 1},
      {"config/agent/driver/protmode/process", 2, 1, 1},
      {"config/agent/driver/protmode/active", 2, 4, 1},
      {"config/agent/driver/grabmode/active", 2, 5, 1},
      {"config/agent/scansettings/kesto/options/ondemand/scanarchives", 3, 0, 1},
      {"config/agent/scansettings/kesto/options/ondemand/scanpacked", 3, 1, 1},
      {"config/agent/scansettings/kesto/options/ondemand/scanemail", 3, 2, 1},
      {"config/agent/scansettings/kesto/options/ondemand/deepscan", 3, 3, 1},
      {"config/agent/scansettings/kesto/options/manualscan/scanarchives", 4, 0, 1},
      {"config/agent/scansettings/kesto/options/manualscan/scanpacked", 4, 1, 1},
      {"config/agent/scansettings/kesto/options/manualscan/scanemail", 4, 2, 1},
      {"config/agent/scansettings/kesto/options/manualscan/deepscan", 4, 3, 1},
      {"config/agent/scansettings/action/malware", 5, 0, 7},
      {"config/agent/scansettings/action/suspicious", 5, 3, 7},
  };

  // Byte 0 gets bit 0 before the engine bits 1 to 3. The first key that reads -1 returns
  // CVN_E_CONFIG_MISSING_VALUE and leaves the record only partly filled.
  std::memset(record, 0, kScanSettingsSize);
  record[0] = 1;
  auto store = [&](const Field& field) {
    const std::int32_t value = GetDword(field.key);
    if (value == -1) return false;
    record[field.byte] =
        static_cast<unsigned char>(record[field.byte] | ((static_cast<std::uint32_t>(value) & field.mask) << field.shift));
    return true;
  };
  for (const Field& field : kEngines) {
    if (!store(field)) return cvca::CVN_E_CONFIG_MISSING_VALUE;
  }
  // Bit 0 of byte 1 is set only once all three engine enable flags were found.
  record[1] = static_cast<unsigned char>(record[1] | 1);
  for (const Field& field : kRest) {
    if (!store(field)) return cvca::CVN_E_CONFIG_MISSING_VALUE;
  }
  return cvca::kStatusOk;
}

char16_t* Config::GetVersion() {
  try {
    // Example: version "5.2" and revision 17 give "5.2.17"; a revision that reads -1 is written as
    // "-1". Any exception on the way returns null.
    char16_t* version = GetW("config/agent/version");
    if (version == nullptr) return nullptr;
    const std::int32_t revision = GetDword("config/agent/revision");
    std::u16string text(version);
    FreeW(version);
    text += u'.';
    text += cvca::WideDecimal(revision);  // as "%i" writes it
    return cvca::HeapCopy(text);
  } catch (...) {
    return nullptr;
  }
}
