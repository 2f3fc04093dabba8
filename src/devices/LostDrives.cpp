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
  // Scans never ask about a sector: a failing card would ask once for each.
  const auto readSector = [&device](uint32_t sector, uint8_t* into) {
    TCacheableScope direct(&device, false);
    return device.ReadSectors(sector, 1, false, into);
  };
  // A boot sector in a block just read; true when it became a lost drive.
  const auto examineBoot = [&](uint32_t at, const uint8_t* block) {
    if (at % units != 0) return false;
    if (TFATAnalyser::IsBootSector(block, std::max<uint32_t>(sectorBytes, FatSectorSize)) &&
        !HasDriveAt(drives, device, at)) {
      drives.AddLostDrive(device, at, at, 0, true);
      return true;
    }
    return LooksLikeExfatBootSector(block, FatSectorSize) && AddExfatDrive(device, drives, at);
  };
  // A block that cannot be read is skipped with what follows it, more the
  // longer the errors go on, so that a bad area costs a few reads on the way
  // and one read of each of its sectors at the end, after the rest.
  constexpr uint32_t MaxSkipBlocks = 64;
  uint32_t skipBlocks = 0;
  std::vector<std::pair<uint32_t, uint32_t>> skipped;  // first, last
  uint64_t unreadable = 0;
  const auto unreadableLine = [&unreadable] {
    return unreadable == 0 ? std::string() : "Unreadable sectors: " + std::to_string(unreadable);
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
    do {
      const uint32_t s = static_cast<uint32_t>(sector);
      const uint32_t run =
          static_cast<uint32_t>(std::min<uint64_t>(BlockSectors, uint64_t{last} - sector + 1));
      const uint8_t* notes = nullptr;
      const uint8_t* blocks = stream.BlockAt(s, &notes);
      if (blocks == nullptr) {
        const uint64_t end =
            std::min<uint64_t>(last, sector + run + uint64_t{skipBlocks} * BlockSectors - 1);
        skipBlocks = skipBlocks == 0 ? 1 : std::min(skipBlocks * 2, MaxSkipBlocks);
        if (!skipped.empty() && skipped.back().second + 1 == s)
          skipped.back().second = static_cast<uint32_t>(end);
        else
          skipped.emplace_back(s, static_cast<uint32_t>(end));
        LogMessage("Find logical drives: sectors " + std::to_string(s / units) + " to " +
                       std::to_string(end / units) + " skipped after a read error",
                   3);
        steps += static_cast<uint32_t>(end - sector + 1);
        sector = end + 1;
        if (sector <= last) stream.ReleaseBefore(static_cast<uint32_t>(sector));
        continue;
      }
      skipBlocks = 0;
      for (uint32_t i = 0; i < run; ++i, ++sector) {
        const uint32_t at = s + i;
        if ((at - first) % ProgressStride == 0) {
          progress.StepBy(steps);
          steps = 0;
          if (progress.UpdateDue()) {
            progress.SetLines(SearchCaption,
                              "Physical sector " + std::to_string(at / units) + " of " +
                                  std::to_string(lastSector),
                              "", "Lost drives found: " + std::to_string(found), unreadableLine());
            ProcessMessages();
          }
        }
        const uint8_t* block = blocks + size_t{i} * sectorBytes;
        if (examineBoot(at, block)) ++found;
        if (analyser.AnalyseSector(device, at, sectorBytes, block, notes ? notes[i] : 0)) ++found;
        ++steps;
        if (progress.Cancelled) break;
      }
      if (progress.Cancelled) break;
      if (sector <= last) stream.ReleaseBefore(static_cast<uint32_t>(sector));
    } while (sector <= last);
    progress.StepBy(steps);
    analyser.EndScan();

    // The skipped areas, sector by sector, once: their boot sectors still make
    // drives. The analyser, which follows a volume's areas in order, has gone by.
    for (const auto& [from, to] : skipped) {
      for (uint64_t at = from; at <= to && !progress.Cancelled; ++at) {
        if (!readSector(static_cast<uint32_t>(at), buffer.data())) {
          ++unreadable;
        } else if (examineBoot(static_cast<uint32_t>(at), buffer.data())) {
          ++found;
        }
        if (progress.UpdateDue()) {
          progress.SetLines(SearchCaption,
                            "Physical sector " + std::to_string(at / units) + " of " +
                                std::to_string(lastSector) + " (skipped before)",
                            "", "Lost drives found: " + std::to_string(found), unreadableLine());
          ProcessMessages();
        }
      }
    }
    if (unreadable != 0)
      LogMessage("Find logical drives: " + std::to_string(unreadable) +
                     " sectors (512 bytes) could not be read",
                 1);
  } catch (const std::exception& error) {
    LogMessage(std::string("Find logical drives stopped: ") + error.what(), 1);
  }
  progress.Hide();
  device.SetCacheable(false);
  return found;
}
