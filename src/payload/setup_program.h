// Finding the file of the setup program that runs the installer engine (and
// with it this library): the program's own main executable.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace cvca::payload {

// Capacity, in wide characters, of the device-path buffer (the platform's MAX_PATH).
inline constexpr std::size_t kDevicePathCapacity = 260;
// Capacity of the buffer that receives one drive's device target.
inline constexpr std::size_t kDosDeviceCapacity = 511;

// The running program's file path, at most capacity - 1 characters (a longer
// path is cut, as the system cuts it). Falls back to the image path in device
// form, converted to a drive path. False when neither is known.
bool FindSetupProgramPath(std::u16string& path, std::size_t capacity);

// "\Device\HarddiskVolume2\x\setup.exe" to "D:\x\setup.exe" when drive D's
// device is "\Device\HarddiskVolume2". False without three backslashes,
// without a drive for the device, or when the result and its terminator do
// not fit capacity characters.
bool DevicePathToDrivePath(std::u16string_view devicePath, std::u16string& out, std::size_t capacity);

// The first drive letter A..Z whose device target is exactly deviceName, or 0.
char16_t DriveLetterForDevice(std::u16string_view deviceName);

}  // namespace cvca::payload
