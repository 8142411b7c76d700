/*
 * Finds the running program's file as a drive-letter path. The file system's program path is
 * preferred. Without it, the process image's device-form path is split after its third backslash,
 * and its device part is matched against the device targets of drives A to Z. The matching letter
 * and a colon then replace the device part.
 */
#include "payload/setup_program.h"

#include "base/utf.h"
#include "platform/files.h"
#include "platform/process_image.h"

namespace cvca::payload {

bool FindSetupProgramPath(std::u16string& path, std::size_t capacity) {
  if (capacity == 0) return false;
  if (const auto program = cvca::platform::GetFileSystem().ProgramPath(); program && !program->empty()) {
    path = cvca::Utf8ToUtf16(*program);
    // An over-long path is cut to a prefix, and the call still reports success.
    if (path.size() >= capacity) path.resize(capacity - 1);
    return true;
  }
  const auto device = cvca::platform::GetProcessImage().DeviceImagePath(kDevicePathCapacity);
  if (!device) return false;
  return DevicePathToDrivePath(*device, path, capacity);
}

bool DevicePathToDrivePath(std::u16string_view devicePath, std::u16string& out, std::size_t capacity) {
  std::size_t third = std::u16string_view::npos;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < devicePath.size(); ++i) {
    // In \Device\HarddiskVolume2\x the third backslash is at index 23, so the device name is the
    // first 23 characters and the rest keeps its leading backslash.
    if (devicePath[i] == u'\\' && ++seen == 3) {
      third = i;
      break;
    }
  }
  if (third == std::u16string_view::npos) return false;
  const char16_t letter = DriveLetterForDevice(devicePath.substr(0, third));
  if (letter == 0) return false;
  std::u16string drivePath{letter, u':'};
  drivePath.append(devicePath.substr(third));
  if (drivePath.size() >= capacity) return false;
  out = std::move(drivePath);
  return true;
}

char16_t DriveLetterForDevice(std::u16string_view deviceName) {
  auto& image = cvca::platform::GetProcessImage();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    const auto target = image.DosDeviceTarget(letter, kDosDeviceCapacity);
    if (target && *target == deviceName) return letter;
  }
  return 0;
}

}  // namespace cvca::payload
