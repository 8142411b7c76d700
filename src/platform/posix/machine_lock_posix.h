// The machine-wide lock of a POSIX machine: flock on a file in a folder of
// its own that only root may write.
#pragma once
#include <memory>
#include <string>

#include "platform/machine_lock.h"

namespace cvca::platform::posix {

// The folder of the lock files: "corvane" in the system's lock directory
// (/run/lock, else /var/lock, else /tmp).
std::string DefaultLockDirectory();

// A lock whose files live in `directory`. The folder is made (mode 0755) by a
// caller that may create the lock; its parent must exist. The folder, and
// every lock file in it, is used only when root or this process's own user
// owns it, nobody else may write the folder, and neither is a link; a lock
// file gets mode 0666 only when this call made it. A caller that may create
// the lock moves anything else that stands at the folder's name aside (to
// "NAME.<8 random letters>" beside it) and makes its own folder there; its
// parent must then be one that others may not rename entries in (only its
// owner writes it, or it has the sticky bit).
std::unique_ptr<GlobalLock> MakeGlobalLock(std::string directory);

}  // namespace cvca::platform::posix
