/*
 * Creates TempDir's unique scratch directory by trying random numeric names.
 */
#include "fakes/temp_dir.h"

#include <random>

namespace cvca::fakes {

std::filesystem::path TempDir::MakeUnique(const std::string& pattern) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // The pattern's six-character "XXXXXX" is replaced by a random number below 10^9;
  // create_directory returns false when the name exists, so a clash retries, up to 100 times
  // before throwing.
  const std::string base = pattern.substr(0, pattern.size() - 6);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base + std::to_string(random() % 1000000000ull);
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot create a temporary directory");
}

}  // namespace cvca::fakes
