// The POSIX trust provider: the Authenticode verifier over a trust store of
// the system's roots and extra PEM roots.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/trust_provider.h"

namespace cvca::platform::posix {

// `systemRoots`: also trust the system's certificate store (no network is
// used). `extraRoots`: PEM files whose certificates are trusted as roots.
std::unique_ptr<TrustProvider> MakeTrustProvider(bool systemRoots, const std::vector<std::string>& extraRoots);

// The files that provider reads: each opened once, read by positioned reads
// through that one descriptor.
std::unique_ptr<ImageFiles> MakeImageFiles();

}  // namespace cvca::platform::posix
