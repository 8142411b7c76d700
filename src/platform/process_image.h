#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "platform/seam.h"

namespace cvca::platform {

// What the system knows about the running program's image beyond its plain
// path (FileSystem::ProgramPath): the image path in the kernel's device form
// and the device behind each drive letter. Failing calls leave a Windows
// error number as the thread's last error.
class ProcessImage {
 public:
  virtual ~ProcessImage() = default;
  // The running program's image file as a device path, for example
  // "\Device\HarddiskVolume2\Setup\setup.exe"; none when the system cannot
  // tell or the path and its terminator do not fit capacity characters.
  virtual std::optional<std::u16string> DeviceImagePath(std::size_t capacity) = 0;
  // The first device target of drive letter "X:", for example
  // "\Device\HarddiskVolume2"; none when the letter is not defined or the
  // answer does not fit capacity characters.
  virtual std::optional<std::u16string> DosDeviceTarget(char16_t letter, std::size_t capacity) = 0;
};

inline ProcessImage& GetProcessImage() { return Get<ProcessImage>(); }

}  // namespace cvca::platform
