// The login manager through libsystemd's sd-login, which reads the session
// records systemd-logind keeps under /run/systemd.
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/owners.h"
#include "platform/posix/login_sessions.h"

namespace cvca::platform {
namespace posix {
namespace {

using Owned = HeapOwner<char>;

class SdLoginSessions final : public LoginSessions {
 public:
  ActiveUser ActiveSeatUser() override {
    char* session = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &session, &uid) < 0) {
      // On a machine booted with systemd its login manager is the one to
      // ask: no answer there means no desktop user, not a guess elsewhere.
      return {sd_booted() > 0 ? Answer::kNobody : Answer::kUnavailable, 0, {}};
    }
    const Owned ownedSession(session);
    char* sessionClass = nullptr;
    if (sd_session_get_class(session, &sessionClass) < 0) return {Answer::kNobody, 0, {}};
    const Owned ownedClass(sessionClass);
    // The login screen's session ("greeter") is nobody's desktop.
    if (std::strcmp(sessionClass, "user") != 0) return {Answer::kNobody, 0, {}};
    ActiveUser active{Answer::kUser, uid, {}};
    char* display = nullptr;
    if (sd_session_get_display(session, &display) >= 0 && display != nullptr) {
      const Owned ownedDisplay(display);
      active.display = display;
    }
    return active;
  }
};

}  // namespace
}  // namespace posix

template <>
posix::LoginSessions& Seam<posix::LoginSessions>::Default() {
  static posix::SdLoginSessions sessions;
  return sessions;
}

}  // namespace cvca::platform
