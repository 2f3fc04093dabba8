// Lost drive search: every sector of a range, in order, checked for a FAT or
// exFAT boot sector and fed to the analyser that rebuilds drives without one.
#include "devices/LostDrives.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "devices/DriveList.h"
#include "diskio/BlockStream.h"
#include "diskio/Device.h"
#include "exfat/Boot.h"
#include "recovery/Analyser.h"

namespace {

constexpr const char* SearchCaption = "Find logical drives - Please wait...";

/// True when a drive of `device` (rebuilt ones aside) already starts at `sector`,
/// or, with `boot`, already reads its boot sector from `sector`.
bool HasDriveAt(const TDriveList& drives, const TDevice& device, uint32_t sector,
                bool boot = false) {
  for (int i = 0; i < drives.Count(); ++i) {
    const TFATdrive* drive = drives.Get(i);
    if (drive->Device == &device && !(drive->DriveFlags & DriveFlagRebuilt) &&
        (boot ? drive->BootSector : drive->StartSector) == sector)
      return true;
  }
  return false;
}

/// Bytes of `device` from byte `offset` of the medium, for the exFAT leaf.
bool ReadDeviceBytes(TDevice& device, uint64_t offset, uint8_t* out, size_t size) {
  std::vector<uint8_t> unit(std::max<size_t>(512, device.SectorBytes()));
  while (size > 0) {
    const uint64_t at = offset / 512;
    if (at > UINT32_MAX || !device.ReadSectors(static_cast<uint32_t>(at), 1, false, unit.data()))
      return false;
    const size_t skip = static_cast<size_t>(offset % 512);
    const size_t piece = std::min(size, 512 - skip);
    std::memcpy(out, unit.data() + skip, piece);
    out += piece;
    offset += piece;
    size -= piece;
  }
  return true;
}

/// The exFAT boot sector at `at` (main or backup) as a lost drive: it starts
/// where the volume does, and a backup's drive reads its boot sector from the
/// backup, so that a volume whose main boot region is gone still opens.
bool AddExfatDrive(TDevice& device, TDriveList& drives, uint32_t at) {
  const TExfatPlacement place = PlaceExfatBootSector(
      [&device](uint64_t offset, uint8_t* out, size_t size) {
        return ReadDeviceBytes(device, offset, out, size);
      },
      uint64_t{at} * 512);
  if (!place.Found) {
    LogMessage("Find logical drives: exFAT boot sector at unit " + std::to_string(at) +
                   " is not usable (" + place.Reason + ")",
               1);
    return false;
  }
  const auto start = static_cast<uint32_t>(place.VolumeStart / 512);
  if (place.IsBackup ? HasDriveAt(drives, device, at, true) : HasDriveAt(drives, device, at))
    return false;
  if (place.IsBackup)
    LogMessage("Find logical drives: exFAT backup boot sector at unit " + std::to_string(at) +
                   " for a volume at unit " + std::to_string(start),
               1);
  drives.AddLostDrive(device, at, start, 0, true);
  return true;
}

/// Hands the analyser's rebuilt drives to the drive list.
class TDriveListSink : public IDriveSink {
 public:
  explicit TDriveListSink(TDriveList& drives) : Drives(drives) {}
  TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) override {
    TFATdrive* added = Drives.Append(std::move(drive));
    Drives.MarkSameVolume(*added);
    return added;
  }

 private:
  TDriveList& Drives;
};

}  // namespace

int FindLostDrives(TDevice& device, TDriveList& drives, uint32_t firstSector, uint32_t lastSector,
                   TStatusDialog* dialog) {
  // The range counts in the device's own sectors; the search reads 512-byte
  // units. On a disk of larger sectors a volume starts only where one of its
  // sectors does, so only those units are taken for boot sectors.
  const uint32_t units = device.UnitsPerSector();
  const auto first =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{firstSector} * units, UINT32_MAX));
  const auto last =
      static_cast<uint32_t>(std::min<uint64_t>((uint64_t{lastSector} + 1) * units - 1, UINT32_MAX));
  TStatusDialog silent;
  TStatusDialog& progress = dialog ? *dialog : silent;
  int found = 0;
  // Sectors are read in runs of 512 KiB, in order, and examined one by one; the
  // boot sector test wants 512 bytes at least. Where the source allows it, a
  // second thread reads the runs ahead and judges their sectors as FAT blocks,
  // the search's heaviest test, while the data is in its cache; this thread
  // reads and judges the next run itself rather than wait for it. Runs go
  // straight into their buffers: the read-ahead cache serves the other reads
  // (boot sectors of the drives found), and copying every run through it would
  // cost more than reading it.
  // The clock is looked at every ProgressStride sectors, not for each one.
  constexpr uint32_t ProgressStride = 16;
  const uint32_t sectorBytes = device.SectorBytes();
  const uint32_t BlockSectors =
      std::max<uint32_t>(1, (512 << 10) / std::max<uint32_t>(sectorBytes, 1));
  std::vector<uint8_t> buffer(size_t{BlockSectors} * sectorBytes + FatSectorSize, 0);
  TBlockStream stream(device, first, last, BlockSectors, 4,
                      [sectorBytes](const uint8_t* data, uint32_t count, uint8_t* notes) {
                        for (uint32_t i = 0; i < count; ++i)
                          notes[i] = TFATAnalyser::GuessFATNote(data + size_t{i} * sectorBytes,
                                                                sectorBytes);
                      });
  TDriveListSink sink(drives);
  TFATAnalyser analyser;
  device.SetCacheable(true);
  const auto readSector = [&device](uint32_t sector, uint8_t* into) {
    TCacheableScope direct(&device, false);
    return device.ReadSectors(sector, 1, true, into);
  };
  try {
    progress.Setup(SearchCaption, "", "", "", "", true, true);
    progress.MaxValue = last - first + 1;
    progress.StepSize = 1;
    progress.UpdateInterval = 500;
    progress.Show();
    analyser.BeginScan(device, &sink);

    // 64-bit so that a range ending at the last 32-bit sector still ends.
    uint64_t sector = first;
    uint32_t steps = 0;  // sectors examined since the last StepBy
    bool readOk = true;
    do {
      const uint32_t s = static_cast<uint32_t>(sector);
      // A run that cannot be read whole is read sector by sector, so that the
      // search examines every readable sector before the first that cannot be read.
      const uint32_t run =
          static_cast<uint32_t>(std::min<uint64_t>(BlockSectors, uint64_t{last} - sector + 1));
      uint32_t good = run;
      const uint8_t* notes = nullptr;
      const uint8_t* blocks = stream.BlockAt(s, &notes);
      if (blocks == nullptr) {
        blocks = buffer.data();
        good = 0;
        while (good < run && readSector(s + good, buffer.data() + size_t{good} * sectorBytes)) {
          ++good;
        }
      }
      readOk = good == run;
      for (uint32_t i = 0; i < good; ++i, ++sector) {
        const uint32_t at = s + i;
        if ((at - first) % ProgressStride == 0) {
          progress.StepBy(steps);
          steps = 0;
          if (progress.UpdateDue()) {
            progress.SetLines(SearchCaption,
                              "Physical sector " + std::to_string(at / units) + " of " +
                                  std::to_string(lastSector),
                              "", "Lost drives found: " + std::to_string(found), "");
            ProcessMessages();
          }
        }
        const uint8_t* block = blocks + size_t{i} * sectorBytes;
        if (at % units == 0 &&
            TFATAnalyser::IsBootSector(block, std::max<uint32_t>(sectorBytes, FatSectorSize)) &&
            !HasDriveAt(drives, device, at)) {
          drives.AddLostDrive(device, at, at, 0, true);
          ++found;
        } else if (at % units == 0 && LooksLikeExfatBootSector(block, FatSectorSize) &&
                   AddExfatDrive(device, drives, at)) {
          ++found;
        }
        if (analyser.AnalyseSector(device, at, sectorBytes, block, notes ? notes[i] : 0)) ++found;
        ++steps;
        if (progress.Cancelled) break;
      }
      if (!readOk && !progress.Cancelled) {
        LogMessage("Find logical drives: sector " + std::to_string((s + good) / units) +
                       " cannot be read; the search ends there",
                   1);
      }
      if (progress.Cancelled) break;
      if (sector <= last) stream.ReleaseBefore(static_cast<uint32_t>(sector));
    } while (readOk && sector <= last);
    progress.StepBy(steps);
    analyser.EndScan();
  } catch (const std::exception& error) {
    LogMessage(std::string("Find logical drives stopped: ") + error.what(), 1);
  }
  progress.Hide();
  device.SetCacheable(false);
  return found;
}
