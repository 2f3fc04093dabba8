// The installed device opener.
#include "diskio/DeviceOpener.h"

namespace {
IDeviceOpener* gOpener = nullptr;
}  // namespace

void SetDeviceOpener(IDeviceOpener* opener) {
  gOpener = opener;
}

IDeviceOpener* DeviceOpener() {
  return gOpener;
}
