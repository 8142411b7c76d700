#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "tools/cvca/library.h"

namespace cvca::runner {
namespace {

class PosixLibrary final : public Library {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  void* Symbol(const char* name) override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

std::unique_ptr<Library> LoadLibraryFile(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "dlopen failed";
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}

std::string DefaultLibraryPath() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n > 0) {
    std::string self(buffer.data(), static_cast<std::size_t>(n));
    const auto slash = self.find_last_of('/');
    const std::string beside = self.substr(0, slash + 1) + "libcvca.so";
    if (Exists(beside)) return beside;
  }
  // A copy of the program elsewhere (for example a setup program carrying
  // injected records) still finds the library of the build that made it.
  return std::string(CVCA_BUILD_LIBRARY_DIR) + "/libcvca.so";
}

}  // namespace cvca::runner
