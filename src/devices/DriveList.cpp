// The drive list: the drives of each device as its partition tables give
// them, the lost and rebuilt drives the searches add, and which of them show
// one volume.
#include "devices/DriveList.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Log.h"
#include "devices/Gpt.h"
#include "devices/PartitionTable.h"
#include "diskio/ReadFaults.h"
#include "recovery/Rebuild.h"

namespace {

/// Room for one sector of `device`; the partition layout needs 512 bytes at least.
std::vector<uint8_t> SectorBuffer(const TDevice& device) {
  return std::vector<uint8_t>(std::max<size_t>(512, device.SectorBytes()), 0);
}

/// The boot sector parameters that place the areas of a volume.
bool SameLayout(const TFATdrive& a, const TFATdrive& b) {
  return a.FATType == b.FATType && a.BytesPerSector() == b.BytesPerSector() &&
         a.SectorsPerCluster() == b.SectorsPerCluster() &&
         a.ReservedSectors() == b.ReservedSectors() && a.NumberOfFATs() == b.NumberOfFATs() &&
         a.RootEntries() == b.RootEntries() && a.SectorsPerFAT == b.SectorsPerFAT &&
         a.VolumeSectors == b.VolumeSectors && a.RootCluster == b.RootCluster;
}

/// `copy` is a backup of `drive`'s boot sector: it lies in the reserved sectors
/// after it (a FAT32 backup, normally six sectors on) and gives the same layout.
/// An exFAT backup's drive starts where its volume does and reads its boot
/// sector from the backup region.
bool IsBootSectorCopyOf(const TFATdrive& copy, const TFATdrive& drive) {
  if (!copy.LayoutValid || !drive.LayoutValid) return false;
  if (copy.StartSector == drive.StartSector)
    return copy.IsExfat() && copy.BootSector != drive.BootSector && SameLayout(copy, drive);
  if (copy.StartSector < drive.StartSector) return false;
  return copy.StartSector - drive.StartSector < drive.ReservedSectors() && SameLayout(copy, drive);
}

/// The FATs and the data area of both drives begin at the same device sectors.
bool HasSameAreas(const TFATdrive& a, const TFATdrive& b) {
  if (!a.LayoutValid || !b.LayoutValid) return false;
  return uint64_t{a.StartSector} + a.ReservedSectors() ==
             uint64_t{b.StartSector} + b.ReservedSectors() &&
         uint64_t{a.StartSector} + a.FirstDataSector == uint64_t{b.StartSector} + b.FirstDataSector;
}

}  // namespace

TDriveList::~TDriveList() {
  Clear();
}

void TDriveList::Clear() {
  while (!Drives.empty()) Drives.pop_back();
  NoDriveReasons.clear();
  SameVolumes.clear();
}

std::string TDriveList::NoDrivesReason(const TDevice& device) const {
  auto found = NoDriveReasons.find(&device);
  return found == NoDriveReasons.end() ? std::string() : found->second;
}

TFATdrive* TDriveList::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Drives[static_cast<size_t>(index)].get();
}

int TDriveList::IndexOf(const TFATdrive* drive) const {
  for (size_t i = 0; i < Drives.size(); ++i)
    if (Drives[i].get() == drive) return static_cast<int>(i);
  return -1;
}

TFATdrive* TDriveList::Append(std::unique_ptr<TFATdrive> drive) {
  Drives.push_back(std::move(drive));
  return Drives.back().get();
}

TFATdrive* TDriveList::AddDrive(TDevice& device, uint32_t bootSector, uint32_t start, uint32_t size,
                                uint8_t flags, bool quiet) {
  TFATdrive* drive = Append(std::make_unique<TFATdrive>());
  drive->Device = &device;
  drive->DriveFlags = flags;
  drive->BootSector = bootSector;
  drive->StartSector = start;
  drive->SectorCount = size;
  drive->ReadBootSector(quiet);
  return drive;
}

TFATdrive* TDriveList::AddFoundDrive(TDevice& device, uint32_t start, uint32_t size) {
  // A boot sector whose parameters do not add up: rebuild the volume from its
  // FATs and root before falling back to the damaged parameters (and their message).
  std::vector<uint8_t> boot = SectorBuffer(device);
  // exFAT keeps zeros where FAT keeps its parameters: no rebuild for its volumes,
  // whose FAT would pass for a FAT32 one.
  if (device.ReadSectors(start, 1, false, boot.data()) && !BootRecordIsSane(boot.data()) &&
      !HoldsExfatVolume(device, start)) {
    std::string reason;
    const uint32_t limit = size != 0 ? size : device.TotalSectors;
    if (auto rebuilt = RebuildDamagedVolume(device, start, limit, reason)) {
      LogMessage(Printf("damaged boot sector at sector %u: volume rebuilt", start), 1);
      return Append(std::move(rebuilt));
    }
    LogMessage("damaged boot sector at sector " + std::to_string(start) + ": " + reason, 1);
  }
  return AddDrive(device, start, start, size, 0, false);
}

void TDriveList::DetectDrives(TDevice& device) {
  LogMessage(Printf("detect drives on device %s...", device.Caption.c_str()), 1);
  std::vector<uint8_t> sector = SectorBuffer(device);
  // Read quietly: a device whose first sector cannot be read lists no drive,
  // and the log says why (an empty card reader stays quiet too).
  if (!device.ReadSectors(0, 1, false, sector.data())) {
    LogMessage(ReadFaultText(device.PathName(), 0, device.LastReadError) + " No drives listed.", 1);
    return;
  }
  // A medium formatted without a partition table (USB sticks, most images)
  // starts with the volume's own boot sector.
  if (device.Partitioned == 1 && !IsWholeMediumBootSector(sector.data())) {
    // A protective entry announces a GUID partition table; in a hybrid record
    // the GUID table wins over the entries beside it.
    if (HasProtectiveEntry(sector.data())) {
      if (ReadGuidPartitionTable(*this, device)) return;
      LogMessage(
          "protective entry without a usable GUID partition table; reading the master boot record",
          1);
    }
    const int before = Count();
    ReadPartitionTable(device, 0, 0);
    if (Count() > before) return;
    // A whole-medium exFAT volume whose main boot region is gone opens from its backup.
    if (HoldsExfatVolume(device, 0)) {
      LogMessage(
          "sector 0 is no boot sector, but an exFAT backup boot region follows it: "
          "one drive on the whole medium",
          1);
      AddDrive(device, 0, 0, device.TotalSectors, 0, false);
      return;
    }
    // Neither a partition table with a FAT or exFAT entry nor a usable boot
    // sector: a volume whose boot sector is damaged, if its FATs and root say
    // so. The search for its first FAT stops where a partition entry starts.
    uint32_t limit = 8192;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = sector.data() + PartitionTableOffset + i * PartitionEntrySize;
      const uint64_t entryStart =
          uint64_t{LoadLE32(e + PartitionEntryStart)} * device.UnitsPerSector();
      if (e[PartitionEntryType] != 0 && entryStart != 0 && entryStart < device.TotalSectors)
        limit = std::min(limit, static_cast<uint32_t>(entryStart));
    }
    std::string reason;
    if (auto rebuilt = RebuildDamagedVolume(device, 0, device.TotalSectors, reason, limit)) {
      LogMessage("sector 0 is a damaged boot sector: volume rebuilt", 1);
      Append(std::move(rebuilt));
      return;
    }
    NoDriveReasons[&device] =
        "sector 0 is neither a partition table with a FAT or exFAT entry nor a FAT or exFAT boot "
        "sector (" +
        reason + ")";
    LogMessage(device.Caption + ": " + NoDriveReasons[&device], 1);
    return;
  }
  if (device.Partitioned == 1)
    LogMessage("sector 0 is a boot sector: one drive on the whole medium", 1);
  AddFoundDrive(device, 0, device.TotalSectors);
}

void TDriveList::ReadPartitionTable(TDevice& device, uint32_t tableSector, uint32_t extendedStart) {
  TWalk walk;
  ReadTable(device, tableSector, extendedStart, 0, walk);
}

void TDriveList::ReadTable(TDevice& device, uint32_t tableSector, uint32_t extendedStart, int depth,
                           TWalk& walk) {
  if (depth > MaxExtendedDepth) {
    LogMessage(Printf("partition chain deeper than 255 records, stopped at sector %u", tableSector),
               1);
    return;
  }
  if (!walk.Visited.insert(tableSector).second) {
    LogMessage(Printf("partition table at sector %u was read before; link ignored", tableSector),
               1);
    return;
  }
  if (++walk.Tables > MaxPartitionTables) {
    LogMessage("too many partition tables; walk stopped", 1);
    return;
  }
  // The table counts in the device's own sectors; the drives in 512-byte units.
  const uint64_t units = device.UnitsPerSector();
  std::vector<uint8_t> sector = SectorBuffer(device);
  if (uint64_t{tableSector} * units > UINT32_MAX ||
      !device.ReadSectors(static_cast<uint32_t>(tableSector * units), 1, false, sector.data()))
    return;

  auto entry = [&](int i) { return sector.data() + PartitionTableOffset + i * PartitionEntrySize; };

  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = entry(i);
    const uint8_t type = e[PartitionEntryType];
    if (!IsFatPartitionType(type) && type != ExfatPartitionType) continue;
    uint64_t start = (uint64_t{tableSector} + LoadLE32(e + PartitionEntryStart)) * units;
    if (start > UINT32_MAX) {
      LogMessage(Printf("partition entry beyond 32-bit sectors skipped (table at %u)", tableSector),
                 1);
      continue;
    }
    // Type 0x07 is mostly NTFS, which is no drive of ours.
    if (type == ExfatPartitionType && !HoldsExfatVolume(device, static_cast<uint32_t>(start))) {
      LogMessage(Printf("partition of type 07 at sector %llu holds no exFAT volume; skipped",
                        static_cast<unsigned long long>(start / units)),
                 1);
      continue;
    }
    const uint64_t size = uint64_t{LoadLE32(e + PartitionEntrySectors)} * units;
    AddFoundDrive(device, static_cast<uint32_t>(start),
                  static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
  }

  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = entry(i);
    if (!IsExtendedPartitionType(e[PartitionEntryType])) continue;
    uint32_t s = LoadLE32(e + PartitionEntryStart);
    // The master boot record's link starts the chain; later links count from
    // the start of the outermost extended partition.
    uint64_t next = extendedStart == 0 ? uint64_t{s} : uint64_t{extendedStart} + s;
    if (next > UINT32_MAX) continue;
    uint32_t nextExtended = extendedStart == 0 ? s : extendedStart;
    ReadTable(device, static_cast<uint32_t>(next), nextExtended, depth + 1, walk);
  }
}

const TFATdrive* TDriveList::SameVolumeAs(const TFATdrive& drive) const {
  auto found = SameVolumes.find(&drive);
  return found == SameVolumes.end() ? nullptr : found->second;
}

void TDriveList::MarkSameVolume(const TFATdrive& drive) {
  auto mark = [this](const TFATdrive& copy, const TFATdrive& volume) {
    SameVolumes[&copy] = &volume;
    LogMessage("drive at sector " + std::to_string(copy.StartSector) +
                   " is the same volume as the drive at sector " +
                   std::to_string(volume.StartSector),
               1);
  };
  const bool rebuilt = (drive.DriveFlags & DriveFlagRebuilt) != 0;
  // Copies first, so that a backup boot sector is never taken for the volume
  // that a rebuilt drive stands for.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < Count(); ++i) {
      const TFATdrive* other = Get(i);
      if (other == &drive) break;
      if (other->Device != drive.Device || SameVolumes.count(other) != 0) continue;
      const bool otherRebuilt = (other->DriveFlags & DriveFlagRebuilt) != 0;
      if (pass == 0) {
        if (!rebuilt && IsBootSectorCopyOf(drive, *other)) return mark(drive, *other);
      } else if (rebuilt) {
        if (HasSameAreas(drive, *other)) return mark(drive, *other);
      } else if (otherRebuilt && HasSameAreas(drive, *other)) {
        // The volume's boot sector turned up after a drive rebuilt for it: the
        // boot sector's drive stands for the volume from now on.
        for (auto& [copy, volume] : SameVolumes)
          if (volume == other) volume = &drive;
        return mark(*other, drive);
      }
    }
  }
}

TFATdrive* TDriveList::AddLostDrive(TDevice& device, uint32_t bootSector, uint32_t start,
                                    uint32_t size, bool silent) {
  TFATdrive* drive = AddDrive(device, bootSector, start, size, DriveFlagLost, silent);
  // An exFAT volume may have no label at all; the front ends call that NONAME.
  drive->Caption = (drive->Caption.empty() ? "NONAME" : drive->Caption) + " (lost)";
  MarkSameVolume(*drive);
  return drive;
}
