// Master boot record types, whole-medium boot sectors, exFAT volumes behind a
// shared partition type and the sector size of an image file.
#include "devices/PartitionTable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Endian.h"
#include "devices/Gpt.h"
#include "diskio/Device.h"
#include "exfat/Boot.h"
#include "exfat/Format.h"
#include "recovery/Rebuild.h"

bool IsFatPartitionType(uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

bool IsExtendedPartitionType(uint8_t type) {
  return type == 0x05 || type == 0x0F;
}

namespace {

/// The exFAT backup boot sector of a volume of 2^shift-byte sectors that starts
/// at unit `start`: it sits 12 of those sectors on and names that same size.
bool HoldsExfatBackup(TDevice& device, uint64_t start, uint8_t shift) {
  const uint64_t unit = start + (uint64_t{ExfatBackupBootSector} << shift) / 512;
  if (unit >= device.TotalSectors) return false;
  std::vector<uint8_t> sector(std::max<size_t>(512, device.SectorBytes()), 0);
  return device.ReadSectors(static_cast<uint32_t>(unit), 1, false, sector.data()) &&
         LooksLikeExfatBootSector(sector.data(), sector.size()) &&
         sector[Exfat_BytesPerSectorShift] == shift;
}

}  // namespace

bool HoldsExfatVolume(TDevice& device, uint32_t start) {
  std::vector<uint8_t> sector(std::max<size_t>(512, device.SectorBytes()), 0);
  if (start < device.TotalSectors && device.ReadSectors(start, 1, false, sector.data()) &&
      LooksLikeExfatBootSector(sector.data(), sector.size()))
    return true;
  for (uint8_t shift = ExfatMinSectorShift; shift <= ExfatMaxSectorShift; ++shift)
    if (HoldsExfatBackup(device, start, shift)) return true;
  return false;
}

bool IsWholeMediumBootSector(const uint8_t* b) {
  if (LooksLikeExfatBootSector(b, 512)) return true;
  if (b[0] != 0xEB && b[0] != 0xE9) return false;
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  return BootRecordIsSane(b);
}

uint16_t DetectImageSectorSize(TDevice& device) {
  constexpr uint16_t sizes[] = {512, 4096, 2048, 1024};
  std::vector<uint8_t> sector(512, 0);
  if (!device.ReadSectors(0, 1, false, sector.data())) return 512;
  const auto shiftOf = [](uint16_t size) {
    uint8_t shift = 0;
    while ((1u << shift) < size) ++shift;
    return shift;
  };
  const auto holdsBootSector = [&](uint64_t unit, uint16_t size) {
    std::vector<uint8_t> boot(512, 0);
    if (unit == 0 || unit >= device.TotalSectors) return false;
    if (device.ReadSectors(static_cast<uint32_t>(unit), 1, false, boot.data()) &&
        IsWholeMediumBootSector(boot.data()))
      return true;
    // An exFAT volume whose main boot region is gone still has its backup.
    return HoldsExfatBackup(device, unit, shiftOf(size));
  };
  if (IsWholeMediumBootSector(sector.data())) {
    if (LooksLikeExfatBootSector(sector.data(), sector.size())) {
      const uint8_t shift = sector[Exfat_BytesPerSectorShift];
      return shift >= ExfatMinSectorShift && shift <= ExfatMaxSectorShift ? uint16_t(1u << shift)
                                                                          : 512;
    }
    const uint16_t own = LoadLE16(sector.data() + 0x0B);
    return IsReadableSectorSize(own) ? own : 512;
  }
  if (HasProtectiveEntry(sector.data())) {
    // The primary GUID header sits in sector 1 of the disk's own sector size.
    std::vector<uint8_t> header(512, 0);
    for (uint16_t size : sizes)
      if (uint64_t{size} / 512 < device.TotalSectors &&
          device.ReadSectors(size / 512, 1, false, header.data()) &&
          std::memcmp(header.data(), "EFI PART", 8) == 0)
        return size;
    return 512;
  }
  // A master boot record counts in the size at which a partition's start holds
  // a FAT or exFAT boot sector; the first partition may be NTFS. Each size is
  // tried on every entry before the next size, so that a later partition of a
  // 512-byte disk is not taken for an earlier one counted in larger sectors.
  bool entries = false;
  for (uint16_t size : sizes)
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = sector.data() + PartitionTableOffset + i * PartitionEntrySize;
      const uint32_t start = LoadLE32(e + PartitionEntryStart);
      if (e[PartitionEntryType] == 0 || IsExtendedPartitionType(e[PartitionEntryType]) ||
          start == 0)
        continue;
      entries = true;
      if (holdsBootSector(uint64_t{start} * (size / 512), size)) return size;
    }
  if (entries) return 512;
  // A whole-medium exFAT volume whose main boot region is zeroed.
  for (uint16_t size : sizes)
    if (HoldsExfatBackup(device, 0, shiftOf(size))) return size;
  return 512;
}
