// The second, unprivileged user the attack tests act as: the account
// "cvca-other" that scripts/bootstrap makes with useradd on a machine where it
// runs as root (a person's account: its own group, no home, no login shell).
// An attack runs as a real separate process of that user, started through
// setpriv with the user's ids and no other groups. POSIX only.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cvca::fakes {

inline constexpr char kOtherUserName[] = "cvca-other";

struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;

  // argv as a command that runs as this user: setpriv with its real and
  // effective user and group ids, no supplementary groups. argv[0] is looked
  // up in PATH (an absolute path is the safer choice).
  std::vector<std::string> Command(const std::vector<std::string>& argv) const;
};

// The account when this process runs as root and the account exists;
// otherwise none, and OtherUserMissing() says why (for GTEST_SKIP).
std::optional<OtherUser> FindOtherUser();
std::string OtherUserMissing();

}  // namespace cvca::fakes
