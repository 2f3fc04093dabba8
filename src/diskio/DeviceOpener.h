// Opening a device that the user may not read directly: a service of the
// desktop (UDisks2 on Linux) opens it read-only on the user's behalf and hands
// over the descriptor. The engine knows it only through this interface.
#pragma once

#include <string>

class IDeviceOpener {
 public:
  virtual ~IDeviceOpener() = default;
  /// A read-only descriptor of `path` (the caller owns it), or -1 with `error`
  /// set (left empty when the user declined).
  virtual int OpenReadOnly(const std::string& path, std::string& error) = 0;
};

/// The opener that `OpenDeviceSource` falls back on when opening a path is
/// refused for lack of permission; nullptr (the default) for none. Not owned.
void SetDeviceOpener(IDeviceOpener* opener);
IDeviceOpener* DeviceOpener();
