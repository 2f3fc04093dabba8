// Fuzz target: the raw-data judgements (directory blocks, FAT blocks, boot
// sectors) on arbitrary blocks, and the sector analysis and lost drive search
// over a disk of arbitrary bytes.
#include <vector>

#include "FuzzSupport.h"
#include "common/Endian.h"
#include "common/Log.h"
#include "devices/Devices.h"
#include "devices/LostDrives.h"
#include "recovery/Analyser.h"

namespace {

class TSink : public IDriveSink {
 public:
  TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) override {
    Drives.push_back(std::move(drive));
    return Drives.back().get();
  }
  std::vector<std::unique_ptr<TFATdrive>> Drives;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugLog().ClearLines();  // each input starts with an empty log
  const uint32_t length = static_cast<uint32_t>(size);
  // Limits taken from the first bytes, so that the fuzzer reaches both extremes.
  const uint32_t maxCluster = size >= 4 ? LoadLE32(data) : 0;
  TFATAnalyser::IsBootSector(data, length);
  TFATAnalyser::IsDirectoryBlock(data, length, maxCluster, maxCluster >> 3);
  uint32_t own = 0;
  TFATAnalyser::BlockIsDirectoryStart(data, length, own);
  TFATAnalyser::BlockHasOneVolumeLabel(data, length);
  for (uint8_t type = 0; type <= 4; ++type) TFATAnalyser::IsFATStart(data, length, type);
  uint8_t fatType = 0;
  bool isStart = false;
  TFATAnalyser::GuessFATType(data, length, fatType, isStart);

  auto device = Fuzz::MakeDevice(data, size);
  TSink sink;
  TFATAnalyser analyser;
  analyser.BeginScan(*device, &sink);
  std::vector<uint8_t> sector(512);
  for (uint32_t s = 0; s < device->TotalSectors; ++s) {
    if (!device->ReadSectors(s, 1, false, sector.data())) break;
    analyser.AnalyseSector(*device, s, 512, sector.data());
  }
  analyser.EndScan();
  for (auto& drive : sink.Drives)
    if (drive->RootFolder) Fuzz::WalkFolder(*drive->RootFolder, 200, 4, 4096);

  TDriveList drives;
  FindLostDrives(*device, drives, 0, device->TotalSectors - 1, nullptr);
  for (int i = 0; i < drives.Count() && i < 8; ++i)
    if (TFATdrive* drive = drives.Get(i); drive && drive->RootFolder)
      Fuzz::WalkFolder(*drive->RootFolder, 200, 4, 4096);
  return 0;
}
