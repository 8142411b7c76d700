#include "platform/errors.h"
#include "platform/process_image.h"

namespace cvca::platform {
namespace {

// There are no device paths or drive letters here: the program's path comes
// from FileSystem::ProgramPath alone.
class PosixProcessImage final : public ProcessImage {
 public:
  std::optional<std::u16string> DeviceImagePath(std::size_t) override {
    GetErrors().SetLastError(win_error::kNotSupported);
    return std::nullopt;
  }
  std::optional<std::u16string> DosDeviceTarget(char16_t, std::size_t) override {
    GetErrors().SetLastError(win_error::kFileNotFound);
    return std::nullopt;
  }
};

}  // namespace

template <>
ProcessImage& Seam<ProcessImage>::Default() {
  static PosixProcessImage processImage;
  return processImage;
}

}  // namespace cvca::platform
