// Lost drive search: every sector of a range, in order, checked for a FAT boot
// sector and fed to the analyser that rebuilds drives without one.
#include "devices/LostDrives.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "devices/Devices.h"
#include "diskfs/Analyser.h"
#include "diskio/Device.h"

namespace {

constexpr const char* SearchCaption = "Find logical drives - Please wait...";

/// True when a drive of `device` (rebuilt ones aside) already starts at `sector`.
bool HasDriveAt(const TDriveList& drives, const TDevice& device, uint32_t sector) {
  for (int i = 0; i < drives.Count(); ++i) {
    const TFATdrive* drive = drives.Get(i);
    if (drive->Device == &device && !(drive->DriveFlags & DriveFlagRebuilt) &&
        drive->StartSector == sector)
      return true;
  }
  return false;
}

/// Hands the analyser's rebuilt drives to the drive list.
class TDriveListSink : public IDriveSink {
 public:
  explicit TDriveListSink(TDriveList& drives) : Drives(drives) {}
  TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) override {
    return Drives.Append(std::move(drive));
  }

 private:
  TDriveList& Drives;
};

}  // namespace

TFATdrive* TDriveList::AddLostDrive(TDevice& device, uint32_t bootSector, uint32_t start,
                                    uint32_t size, bool silent) {
  TFATdrive* drive = Append(std::make_unique<TFATdrive>());
  drive->Device = &device;
  drive->DriveFlags = DriveFlagLost;
  drive->BootSector = bootSector;
  drive->StartSector = start;
  drive->SectorCount = size;
  drive->ReadBootSector(silent);
  drive->Caption += " (lost)";
  return drive;
}

int FindLostDrives(TDevice& device, TDriveList& drives, uint32_t first, uint32_t last,
                   TStatusDialog* dialog) {
  TStatusDialog silent;
  TStatusDialog& progress = dialog ? *dialog : silent;
  int found = 0;
  // The read path delivers SectorBytes(); the boot sector test wants 512 at least.
  std::vector<uint8_t> buffer(std::max<uint32_t>(device.SectorBytes(), FatSectorSize), 0);
  TDriveListSink sink(drives);
  TFATAnalyser analyser;
  device.SetCacheable(true);
  try {
    progress.Setup(SearchCaption, "", "", "", "", true, true);
    progress.MaxValue = last - first + 1;
    progress.StepSize = 1;
    progress.UpdateInterval = 500;
    progress.Show();
    analyser.BeginScan(device, &sink);

    // 64-bit so that a range ending at the last 32-bit sector still ends.
    uint64_t sector = first;
    bool readOk = true;
    do {
      const uint32_t s = static_cast<uint32_t>(sector);
      if (progress.UpdateDue()) {
        progress.SetLines(SearchCaption,
                          "Physical sector " + std::to_string(s) + " of " + std::to_string(last), "",
                          "Lost drives found: " + std::to_string(found), "");
        ProcessMessages();
      }
      readOk = device.ReadSectors(s, 1, true, buffer.data());
      if (readOk) {
        if (TFATAnalyser::IsBootSector(buffer.data(), static_cast<uint32_t>(buffer.size())) && !HasDriveAt(drives, device, s)) {
          drives.AddLostDrive(device, s, s, 0, true);
          ++found;
        }
        if (analyser.AnalyseSector(device, s, device.SectorBytes(), buffer.data())) ++found;
        ++sector;
      } else {
        LogMessage("Find logical drives: sector " + std::to_string(s) +
                       " cannot be read; the search ends there",
                   1);
      }
      if (progress.Cancelled) break;
      progress.StepIt();
    } while (readOk && sector <= last);
    analyser.EndScan();
  } catch (const std::exception& error) {
    LogMessage(std::string("Find logical drives stopped: ") + error.what(), 1);
  }
  progress.Hide();
  device.SetCacheable(false);
  return found;
}
