// caSetConfigW, caCleanUpConfig: the installer's settings in local.xml and
// the user's identity out of it.
#include "actions/config_actions.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "actions/export_call.h"
#include "actions/install_directory.h"
#include "base/owners.h"
#include "base/text.h"
#include "base/utf.h"
#include "config/paths.h"
#include "cvca/build_config.h"
#include "frame/exports.h"
#include "frame/file_limits.h"
#include "frame/install_log.h"
#include "legacy/first_element.h"
#include "legacy/old_xml.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "xml/xml.h"

namespace {

using cvca::actions::EnterInstallDirectory;
using cvca::config::ParentFile;
using cvca::platform::GetErrors;
using cvca::platform::GetFileSystem;
namespace win_error = cvca::platform::win_error;

// Its presence in the loaded configuration marks an existing install, which is what turns
// SetConfig into an upgrade.
constexpr char kBaseDirectory[] = "config/agent/directory/base";
// Looked up only in a local.xml that loads: a value at this path, with no config prefix, means the
// file still has the older layout.
constexpr char kLegacyBaseDirectory[] = "agent/directory/base";
constexpr char kAffiliate[] = "config/agent/affiliate/uuid";
constexpr char kCloudUpload[] = "config/agent/cloud/upload/enabled";
constexpr char kEventUpload[] = "config/nimbo/upload/event/enabled";
constexpr char kBriscaEnable[] = "config/agent/scansettings/brisca/enable";
constexpr char kBriscaUpdater[] = "config/agent/scansettings/brisca/updater/enable";

// Carried over from the previous version on an upgrade, in this order.
constexpr const char* kCarriedOver[] = {
    "config/agent/scansettings/kesto/updater/enable",
    "config/agent/scansettings/brisca/enable",
    "config/agent/scansettings/brisca/updater/enable",
    "config/agent/scansettings/brisca/options/scanarchives",
    "config/agent/scansettings/brisca/options/scanpacked",
    "config/agent/scansettings/brisca/options/scanemail",
    "config/agent/scansettings/brisca/options/deepscan",
};

// Both counts must match before StoreAffiliate stores anything: a text in groups of 8-4-4-4-12
// characters has 32 + 4 = 36 characters and 4 dashes.
constexpr std::size_t kAffiliateLength = 36;
constexpr std::int32_t kAffiliateDashes = 4;

using HeapText = cvca::HeapOwner<char>;

// An error line about a decision of this action, not about a failed call of
// the system: it carries no stale error code.
template <class... A>
void DecisionError(const char* format, const A&... args) {
  GetErrors().SetLastError(win_error::kSuccess);
  InstallLog::Error(format, args...);
}

// The older format has no `config` root. A local.xml that does not load is
// taken for one only when its first element is not `config`: a current file
// that is damaged, or held by the agent while it writes, would otherwise be
// wrapped in a second root and lose every setting. The rewrite happens only
// once the old bytes are safe in "..\local.v2".
void MigrateLegacyLocal() {
  const std::string local = ParentFile("local.xml");
  InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: checking xml");
  cvca::platform::FileInfo info;
  // A missing local.xml needs no migration, and any other Stat failure is treated the same way.
  if (!GetFileSystem().Stat(local, info)) {
    InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: local not found");
    return;
  }
  InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: xml found");
  bool oldFormat = false;
  {
    CXml xml;
    const std::u16string wideLocal = cvca::Utf8ToUtf16(local);
    // Load must return exactly 1; any other result sends the file to the first-element check
    // below.
    const bool loaded = xml.Load(wideLocal.c_str(), 0) == 1;
    InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: checking xml version");
    if (loaded) {
      // A current file loads and has no value at the short path, so it stays unmigrated here.
      oldFormat = xml.HasValue(kLegacyBaseDirectory) == 1;
    } else {
      switch (cvca::legacy::FirstElementOfFile(local)) {
        case cvca::legacy::FirstElement::kConfig:
          InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: xml has a config root but does not load, left as it is\r");
          return;
        case cvca::legacy::FirstElement::kUnreadable:
          InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: xml cannot be read, left as it is\r");
          return;
        // This is the only case that lets a file that does not load count as old.
        case cvca::legacy::FirstElement::kOther:
          oldFormat = true;
          break;
      }
    }
  }
  if (!oldFormat) return;
  InstallLog::Trace(TRACE_INSTALL, "this is old xml");
  const std::string copy = ParentFile("local.v2");
  // Written like every configuration file: a link at "local.v2" is replaced
  // by the copy, not written through, and a failed copy leaves an earlier one.
  if (cvca::platform::CopyReplacing(GetFileSystem(), local, copy, cvca::kConfigFileLimit) !=
      cvca::platform::WriteStep::kDone) {
    InstallLog::Error("caSetConfigW: failed to copy %s to %s, old xml left as it is\r", local, copy);
    return;
  }
  // The rewrite's outcome is only logged: on failure the function still returns normally and the
  // copy in local.v2 stays.
  OldXML legacy;
  if (legacy.Load() == 1 && legacy.SaveFile() == 1) {
    InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: old xml rewritten with a config root\r");
  }
  legacy.Clear();
}

// Precondition: the current directory is the previous install's, as SetConfig arranges. Each key
// of kCarriedOver goes through UpdateConfigSetting into current; when allocation or loading fails,
// current is left as it was.
void CarryOverSettings(Config& current) {
  std::unique_ptr<Config> old;
  try {
    // The constructor's exceptions, allocation failure included, are caught here so that they do
    // not leave this action.
    old = std::make_unique<Config>();
  } catch (...) {
    DecisionError("caSetConfigW: failed to load config");
    return;
  }
  InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: loading old config");
  // Relative to the old install directory now: the previous version's
  // global.xml and the policy.xml and local.xml beside it.
  if (old->LoadDefault() != 1) {
    DecisionError("caSetConfigW: failed to load old config");
  } else {
    // Each result is ignored, so a key that fails does not stop the keys after it.
    for (const char* key : kCarriedOver) (void)UpdateConfigSetting(old.get(), key, &current);
  }
  InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: closing old config");
}

// Stores only a text of 36 characters with 4 dashes after upper-casing. A null or empty affiliate
// is only logged. Anything else, such as "abc" (length 3, no dashes), is logged as invalid.
// changed is set only when the add succeeds.
void StoreAffiliate(Config& current, char16_t* affiliate, std::int32_t& changed) {
  std::size_t length = 0;
  std::int32_t dashes = 0;
  if (affiliate != nullptr) {
    // In the caller's buffer: the installer sees the upper-cased text too.
    for (char16_t* c = affiliate; *c != 0; ++c, ++length) {
      *c = cvca::AsciiUpper(*c);
      if (*c == u'-') ++dashes;
    }
  }
  // Built from the counted length, after the in-place upper-casing, so the logs and the stored
  // value show the upper-cased text.
  const std::u16string text = affiliate != nullptr ? std::u16string(affiliate, length) : std::u16string();
  InstallLog::TraceW(TRACE_INSTALL, u"caSetConfigW: affiliate guid %s\r", text);
  InstallLog::TraceW(TRACE_INSTALL, u"caSetConfigW: affiliate len: %i dashes: %i\r", static_cast<std::int32_t>(length),
                     dashes);
  if (length == kAffiliateLength && dashes == kAffiliateDashes) {
    if (current.AddW(kAffiliate, text.c_str(), 1) != 0) {
      changed = 1;
    } else {
      DecisionError("caSetConfigW: Failed add guid\r");
    }
  } else if (length == 0) {
    InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: no affiliate available.\r");
  } else {
    // Does what DecisionError does, for the wide-character log call: the line carries no stale
    // error code.
    GetErrors().SetLastError(win_error::kSuccess);
    InstallLog::ErrorW(u"caSetConfigW: Invalid affiliate %s\r", text);
  }
}

// Set when the local document holds the key, added otherwise; saved at once.
// The lines, where given, say which of the two it is.
std::int32_t SetOrAddDword(Config& current, const char* key, std::uint32_t value, const char* settingLine = nullptr,
                           const char* addingLine = nullptr) {
  // A non-null buffer from GetLocal means the local document holds the key; HeapText frees it when
  // the function returns.
  HeapText local(current.GetLocal(key));
  if (local) {
    if (settingLine != nullptr) InstallLog::Trace(TRACE_INSTALL, settingLine);
    return current.SetDword(key, value, 1);
  }
  if (addingLine != nullptr) InstallLog::Trace(TRACE_INSTALL, addingLine);
  return current.AddDword(key, value, 1);
}

// A null cloud argument changes nothing. A parsed value of 1 also returns with nothing written.
// Any other value goes to both upload switches; "0" writes 0, and "-1" writes 4294967295.
void StoreCloud(Config& current, const char16_t* cloud, std::int32_t& changed) {
  if (cloud == nullptr) {
    InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: no cloud setting given, upload switches left as they are\r");
    return;
  }
  const std::int32_t number = cvca::actions::ParseDecimal(cloud);
  if (number == 1) return;
  // A negative number is stored as its unsigned 32-bit form.
  const auto value = static_cast<std::uint32_t>(number);
  (void)SetOrAddDword(current, kCloudUpload, value);
  // changed takes only the second write's result; the result of the cloud-upload write is dropped.
  changed = SetOrAddDword(current, kEventUpload, value);
}

void ActivateBrisca(Config& current, std::int32_t& changed) {
  // Both values are read before any write, so the updater check below sees the state from before
  // this function ran.
  const std::int32_t enabled = current.GetDword(kBriscaEnable);
  const std::int32_t updating = current.GetDword(kBriscaUpdater);
  // When Brisca is already enabled, nothing is written, not even the updater flag.
  if (enabled == 1) return;
  InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: Activating Brisca");
  // Each write replaces changed with its own result, including any value set before by
  // StoreAffiliate or StoreCloud.
  changed = SetOrAddDword(current, kBriscaEnable, 1, "caSetConfigW: Setting Brisca flag",
                          "caSetConfigW: Adding Brisca flag");
  InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: Activating Brisca Updating");
  if (updating == 1) return;
  changed = SetOrAddDword(current, kBriscaUpdater, 1, "caSetConfigW: Setting Brisca Update flag",
                          "caSetConfigW: Adding Brisca Update flag");
}

}  // namespace

std::int32_t UpdateConfigSetting(IConfig* old, const char* key, IConfig* current) {
  try {
    InstallLog::Trace(TRACE_INSTALL, "UpdateConfigSetting: checking %s", key);
    // Null arguments give 0, the same result as "nothing written".
    if (old == nullptr || current == nullptr || key == nullptr) return 0;
    HeapText newValue(current->Get(key));
    HeapText oldValue(old->Get(key));
    if (oldValue) InstallLog::Trace(TRACE_INSTALL, "UpdateConfigSetting: old %s", oldValue.get());
    // A key with no value on either side is left alone; a value in the previous version is never
    // added to a configuration that lacks the key.
    if (!newValue) return 0;
    InstallLog::Trace(TRACE_INSTALL, "UpdateConfigSetting: new %s", newValue.get());
    if (!oldValue) return 0;
    // Compared by content, so equal values cause no write and no save.
    if (std::string_view(newValue.get()) == std::string_view(oldValue.get())) return 0;
    InstallLog::Trace(TRACE_INSTALL, "UpdateConfigSetting: updating settings %s from %s to %s", key, newValue.get(),
                      oldValue.get());
    HeapText local(current->GetLocal(key));
    if (local) {
      InstallLog::Trace(TRACE_INSTALL, "UpdateConfigSetting: setting %s to %s", key, oldValue.get());
      // The previous version's value replaces the current one; the 1 saves at once, as
      // SetOrAddDword's writes do.
      return current->Set(key, oldValue.get(), 1);
    }
    InstallLog::Trace(TRACE_INSTALL, "UpdateConfigSetting: adding %s to %s", key, oldValue.get());
    return current->Add(key, oldValue.get(), 1);
  } catch (...) {
    return 0;
  }
}

namespace cvca::actions {

std::int32_t ParseDecimal(const char16_t* text) {
  // Null counts as a text without digits and gives 0.
  return text == nullptr ? 0 : cvca::LeadingDecimal(std::u16string_view(text));
}

// Order matters. Enter the new install directory, migrate local.xml, then load. If a base
// directory is found, this is an upgrade: the local affiliate is remembered, and the settings in
// kCarriedOver are carried over from the old directory. Then the affiliate is stored only without
// a local one, cloud only on a fresh install, and Brisca always. The configuration is saved once
// if a step reports a change.
std::int32_t SetConfig(const char16_t* installPath, const char16_t* oldInstallPath, const char16_t* cloud,
                       char16_t* affiliate) {
  auto current = std::make_unique<Config>();
  std::int32_t changed = 0;
  bool upgrading = false;
  InstallLog::TraceW(TRACE_INSTALL,
                     u"caSetConfigW: parameters cloud=|%s| installpath=|%s| oldinstallpath=|%s| affiliate=|%s|\r",
                     cloud, installPath, oldInstallPath, static_cast<const char16_t*>(affiliate));
  InstallLog::TraceW(TRACE_INSTALL, u"caSetConfigW: setting current directory %s\r", installPath);
  // Nothing is done when the directory cannot be entered, and the result is still 0.
  if (!EnterInstallDirectory(installPath)) return 0;

  MigrateLegacyLocal();

  HeapText localAffiliate;
  // When loading fails, the run is treated as a fresh install and the steps below still write to
  // current.
  if (current->LoadDefault() == 1) {
    InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: config loading\r");
    if (current->HasValue(kBaseDirectory) == 0) {
      InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: getting base directory failed\r");
    } else {
      InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: got base directory");
      // A non-null local affiliate keeps StoreAffiliate from replacing it.
      localAffiliate.reset(current->GetLocal(kAffiliate));
      // Set before the old directory is entered, so the cloud argument is skipped on an upgrade
      // even when entering that directory fails.
      upgrading = true;
      InstallLog::TraceW(TRACE_INSTALL, u"caSetConfigW: setting current directory to old dir %s\r", oldInstallPath);
      if (!EnterInstallDirectory(oldInstallPath)) {
        InstallLog::ErrorW(u"caSetConfigW: setting current directory failed %s\r", oldInstallPath);
      } else {
        // The current configuration keeps saving to the local.xml it was
        // loaded from, beside the new install directory.
        CarryOverSettings(*current);
      }
    }
  }

  if (!localAffiliate) StoreAffiliate(*current, affiliate, changed);
  if (!upgrading) StoreCloud(*current, cloud, changed);
  ActivateBrisca(*current, changed);

  // Only a nonzero changed from the last step that set it leads to a save; when every step leaves
  // it 0, nothing is saved.
  if (changed != 0) {
    InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: Saving Config");
    if (current->Save(0) != 0) {
      InstallLog::Trace(TRACE_INSTALL, "caSetConfigW: Config saved\r");
    } else {
      DecisionError("caSetConfigW: Failed save config\r");
    }
  }
  return 0;
}

std::int32_t CleanUpConfig(const char16_t* installPath) {
  struct Key {
    const char* path;
    const char* before;
    const char* after;
  };
  static constexpr Key kKeys[] = {
      {"config/community/useremail", "caCleanUpConfig: cleaning up useremail", "caCleanUpConfig: cleaned up useremail"},
      {"config/community/user_identifier", "caCleanUpConfig: cleaning up user_identifier", nullptr},
      {"config/community/ws_authenticator", "caCleanUpConfig: cleaning up ws_authenticator", nullptr},
  };
  auto config = std::make_unique<Config>();
  InstallLog::TraceW(TRACE_INSTALL, u"caCleanUpConfig: setting current directory %s\r", installPath);
  if (!EnterInstallDirectory(installPath)) return 0;
  // Without a loaded configuration, nothing is deleted or saved.
  if (config->LoadDefault() != 1) return 0;
  for (const Key& key : kKeys) {
    InstallLog::Trace(TRACE_INSTALL, key.before);
    // Get only tests for a value; a key with no value at all is skipped without a Delete.
    char* value = config->Get(key.path);
    if (value == nullptr) continue;
    config->Free(value);
    // Every element at the path, from the local document only; a value from
    // the policy or global document stays in effect.
    (void)config->Delete(key.path, std::int32_t{1});
    // Only useremail has a line after deletion; the other two keys log only before.
    if (key.after != nullptr) InstallLog::Trace(TRACE_INSTALL, key.after);
  }
  // Saved even when no key had a value, so a failed save is logged on every run where loading
  // worked.
  if (config->Save(1) == 0) DecisionError("caCleanUpConfig: Failed save config\r");
  return 0;
}

}  // namespace cvca::actions

// affiliate is passed on as a writable pointer, so SetConfig's in-place upper-casing reaches the
// caller's buffer.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caSetConfigW(const cvca::ExportChar* installDir,
                                                           const cvca::ExportChar* oldInstallDir,
                                                           const cvca::ExportChar* cloud, cvca::ExportChar* affiliate) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caSetConfigW"), [&] {
    return cvca::actions::SetConfig(cvca::AsUtf16(installDir), cvca::AsUtf16(oldInstallDir), cvca::AsUtf16(cloud),
                                    cvca::AsUtf16(affiliate));
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caCleanUpConfig(const cvca::ExportChar* installDir) {
  // Runs CleanUpConfig through the same CallExport wrapper as caSetConfigW, with the install
  // directory as its only argument.
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caCleanUpConfig"), [&] {
    return cvca::actions::CleanUpConfig(cvca::AsUtf16(installDir));
  });
}
