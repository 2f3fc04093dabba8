// Fuzz target: partition table walking (master boot record, extended boot
// record chains and GUID partition tables) over a disk of arbitrary bytes, then a
// short walk of each drive.
#include "FuzzSupport.h"
#include "common/Log.h"
#include "devices/Devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugLog().ClearLines();  // each input starts with an empty log
  auto device = Fuzz::MakeDevice(data, size);
  device->Partitioned = 1;
  TDriveList drives;
  drives.DetectDrives(*device);
  for (int i = 0; i < drives.Count() && i < 16; ++i)
    if (TFATdrive* drive = drives.Get(i); drive && drive->RootFolder)
      Fuzz::WalkFolder(*drive->RootFolder, 200, 4, 4096);
  return 0;
}
