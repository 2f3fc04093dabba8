// Block devices opened through UDisks2 when the user may not read them: the
// service's OpenDevice (mode "r") over the system D-Bus, which lets polkit ask
// the desktop user for a password. Plain C++ here; QtDBus inside.
#pragma once

#include <functional>
#include <string>

#include "diskio/DeviceOpener.h"

class TUDisksOpener : public IDeviceOpener {
 public:
  /// Asks UDisks2 for a read-only descriptor of `path`. The bus is the system
  /// bus, or what TOLVANE_UDISKS_BUS names: "system", "session" or a bus address.
  int OpenReadOnly(const std::string& path, std::string& error) override;

  /// Asked before each request (the front end's question); false declines it:
  /// -1 with `error` left empty. None: no question.
  std::function<bool(const std::string& path)> Confirm;
};
