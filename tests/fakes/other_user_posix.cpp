/*
 * Finds the unprivileged second account by name and builds a setpriv command line that runs a
 * program as it. FindOtherUser looks the account up only when this process runs as root. When it
 * returns none, OtherUserMissing gives the matching reason, so a test calls FindOtherUser first
 * and skips with OtherUserMissing's text.
 */
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "fakes/other_user.h"

namespace cvca::fakes {

std::vector<std::string> OtherUser::Command(const std::vector<std::string>& argv) const {
  // setpriv sets the real and effective ids together and clears supplementary groups; "--" ends
  // setpriv's own options, so options in argv go to the program.
  std::vector<std::string> command = {"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(gid),
                                      "--clear-groups",
                                      "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::optional<OtherUser> FindOtherUser() {
  if (::geteuid() != 0) return std::nullopt;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // getpwnam_r returns 0 with found left null when no such account exists, and nonzero on errors
  // such as a too-small buffer; both count as absent.
  if (::getpwnam_r(kOtherUserName, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_uid == 0) return std::nullopt;  // never an alias of root
  return OtherUser{found->pw_uid, found->pw_gid};
}

std::string OtherUserMissing() {
  // The order of checks matches FindOtherUser's, so the reason given is the first condition that
  // failed there.
  if (::geteuid() != 0) return "needs root: the attacker is a process of another user";
  return std::string("no account \"") + kOtherUserName + "\" (scripts/bootstrap makes it when run as root)";
}

}  // namespace cvca::fakes
