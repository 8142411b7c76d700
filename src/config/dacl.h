// The access entry that opens a written configuration file to
// Authenticated Users.
#pragma once
#include <cstdint>

#include "platform/files.h"

namespace Util {
// Merges read and write for Authenticated Users into the access list of an
// open file (the new local.xml before it takes the name). 1 once the new list
// is made, also when it cannot be written to the file (its error line says
// so); 0 when it cannot be made.
std::int32_t DaclSetAuthenticatedUsers(cvca::platform::File& file);
}  // namespace Util
