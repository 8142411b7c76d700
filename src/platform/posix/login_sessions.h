// The login manager's view of the machine: who uses the active session of
// the first seat (the one with the local screen). Reached through the seam
// so that tests can stand in for the login manager.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/seam.h"

namespace cvca::platform::posix {

class LoginSessions {
 public:
  enum class Answer {
    kUnavailable,  // no login manager keeps track of sessions here
    kNobody,       // none is active, or it is the login screen's own
    kUser,         // a person's session is active
  };
  struct ActiveUser {
    Answer answer = Answer::kUnavailable;
    uid_t uid = 0;
    std::string display;  // the session's X11 display, empty when it has none
  };

  virtual ~LoginSessions() = default;
  // The user of the active session on "seat0".
  virtual ActiveUser ActiveSeatUser() = 0;
};

}  // namespace cvca::platform::posix
