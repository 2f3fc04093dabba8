// Fuzz target: a whole-medium FAT volume from arbitrary bytes: boot sector,
// layout, the four top folders in both modes and every file read.
#include "FuzzSupport.h"
#include "common/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugLog().ClearLines();  // each input starts with an empty log
  auto device = Fuzz::MakeDevice(data, size);
  auto drive = Fuzz::OpenDrive(*device);
  Fuzz::WalkDrive(*drive);
  // Readers must refuse cleanly on whatever layout was accepted or refused.
  TDirCursor cursor = drive->StartDirCursor(drive->RootCluster, drive->RootDirSector);
  uint8_t sector[FatSectorSize];
  for (int i = 0; i < 64 && drive->ReadDataSec(cursor, sector); ++i) {
  }
  for (uint32_t n = 0; n < 8; ++n) drive->GetFAT(n * 0x1357u, n & 3);
  return 0;
}
