// Decoding and checking the exFAT boot region, and the choice of main or backup.
#include "exfat/Boot.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Endian.h"
#include "common/Format.h"
#include "exfat/Format.h"

// A volume with one FAT answers 0 even when the flag bit is set, since the flag would otherwise
// select a FAT that is not there.
uint8_t TExfatBoot::ActiveFat() const {
  return NumberOfFats == 2 && (VolumeFlags & ExfatActiveFat) ? 1 : 0;
}

uint64_t TExfatBoot::FatByteOffset(uint8_t index) const {
  // Widened before the multiplication and shift, which could overflow 32 bits. With FatOffset 128,
  // FatLength 64 and 512-byte sectors, index 1 gives (128 + 64) * 512 = 98304.
  return (uint64_t{FatOffset} + uint64_t{FatLength} * index) << BytesPerSectorShift;
}

// The cluster must be at least ExfatFirstCluster, or the unsigned subtraction wraps. With the heap
// at sector 256, 512-byte sectors and 8 sectors per cluster, the second cluster of the heap lies
// at 131072 + 4096 = 135168.
uint64_t TExfatBoot::ClusterByteOffset(uint32_t cluster) const {
  return (uint64_t{ClusterHeapOffset} << BytesPerSectorShift) +
         (uint64_t{cluster - ExfatFirstCluster} << (BytesPerSectorShift + SectorsPerClusterShift));
}

// A quick test of name and signature that leaves the geometry unchecked. The size is tested first,
// so a short buffer is not read.
bool LooksLikeExfatBootSector(const uint8_t* sector, size_t size) {
  return size >= 512 && std::memcmp(sector + Exfat_FileSystemName, "EXFAT   ", 8) == 0 &&
         LoadLE16(sector + Exfat_BootSignature) == 0xAA55;
}

// Returns the first reason for refusal, or an empty string when all checks pass. The fields are
// loaded before they are checked, so after a refusal `boot` still holds the raw values, unless the
// buffer was too short. The order of the checks matters: later ones shift and subtract by values
// that earlier ones have bounded.
std::string DecodeExfatBootSector(const uint8_t* s, size_t size, TExfatBoot& boot) {
  boot = TExfatBoot{};
  if (size < 512) return "the boot sector is shorter than 512 bytes";
  boot.PartitionOffset = LoadLE64(s + Exfat_PartitionOffset);
  boot.VolumeLength = LoadLE64(s + Exfat_VolumeLength);
  boot.FatOffset = LoadLE32(s + Exfat_FatOffset);
  boot.FatLength = LoadLE32(s + Exfat_FatLength);
  boot.ClusterHeapOffset = LoadLE32(s + Exfat_ClusterHeapOffset);
  boot.ClusterCount = LoadLE32(s + Exfat_ClusterCount);
  boot.FirstClusterOfRootDirectory = LoadLE32(s + Exfat_FirstClusterOfRootDirectory);
  boot.VolumeSerialNumber = LoadLE32(s + Exfat_VolumeSerialNumber);
  boot.FileSystemRevision = LoadLE16(s + Exfat_FileSystemRevision);
  boot.VolumeFlags = LoadLE16(s + Exfat_VolumeFlags);
  boot.BytesPerSectorShift = s[Exfat_BytesPerSectorShift];
  boot.SectorsPerClusterShift = s[Exfat_SectorsPerClusterShift];
  boot.NumberOfFats = s[Exfat_NumberOfFats];
  boot.DriveSelect = s[Exfat_DriveSelect];
  boot.PercentInUse = s[Exfat_PercentInUse];

  if (std::memcmp(s + Exfat_FileSystemName, "EXFAT   ", 8) != 0)
    return "the boot sector does not carry the name EXFAT";
  if (LoadLE16(s + Exfat_BootSignature) != 0xAA55) return "the boot signature 55AA is missing";
  for (size_t i = Exfat_MustBeZero; i < Exfat_MustBeZeroEnd; ++i)
    if (s[i] != 0) return Printf("byte %zu of the boot sector is not zero", i);
  // Must come before the other size checks, which use this value as a shift count and subtract it
  // from a limit.
  if (boot.BytesPerSectorShift < ExfatMinSectorShift ||
      boot.BytesPerSectorShift > ExfatMaxSectorShift)
    return Printf("BytesPerSectorShift %u is outside 9..12", boot.BytesPerSectorShift);
  // 32 MiB is 2^25, so 512-byte sectors (shift 9) allow a cluster shift of at most 16.
  if (boot.SectorsPerClusterShift > ExfatMaxClusterShift - boot.BytesPerSectorShift)
    return Printf("SectorsPerClusterShift %u makes clusters larger than 32 MiB",
                  boot.SectorsPerClusterShift);
  if (boot.NumberOfFats != 1 && boot.NumberOfFats != 2)
    return Printf("NumberOfFats %u is neither 1 nor 2", boot.NumberOfFats);
  // The high byte is the major revision, the low byte the minor: 0x0100 is 1.00.
  if ((boot.FileSystemRevision >> 8) != 1)
    return Printf("file system revision %u.%02u is not 1.x", boot.FileSystemRevision >> 8,
                  boot.FileSystemRevision & 0xFF);
  // A volume holds at least 1 MiB.
  if (boot.VolumeLength < (uint64_t{1} << (20 - boot.BytesPerSectorShift)))
    return Printf("VolumeLength %llu sectors is less than 1 MiB",
                  static_cast<unsigned long long>(boot.VolumeLength));
  // Main and backup region lie one after the other at the start of the volume, hence twice the
  // size.
  if (boot.FatOffset < 2 * ExfatBootRegionSectors)
    return Printf("FatOffset %u lies inside the boot regions", boot.FatOffset);
  if (boot.ClusterCount == 0 || boot.ClusterCount > ExfatMaxClusterCount)
    return Printf("ClusterCount %u is impossible", boot.ClusterCount);
  // Entries 0 and 1 are reserved, so the FAT holds ClusterCount + 2 entries.
  if ((uint64_t{boot.FatLength} << boot.BytesPerSectorShift) <
      (uint64_t{boot.ClusterCount} + 2) * 4)
    return Printf("FatLength %u sectors cannot hold %u clusters", boot.FatLength,
                  boot.ClusterCount);
  // Computed in 64 bits, so that large values read from the disk cannot wrap and slip under the
  // heap offset.
  const uint64_t fatsEnd = uint64_t{boot.FatOffset} + uint64_t{boot.FatLength} * boot.NumberOfFats;
  if (boot.ClusterHeapOffset < fatsEnd)
    return Printf("ClusterHeapOffset %u lies inside the FAT", boot.ClusterHeapOffset);
  const uint64_t heapEnd =
      boot.ClusterHeapOffset + (uint64_t{boot.ClusterCount} << boot.SectorsPerClusterShift);
  // A heap ending before the volume does is accepted; only an overrun is refused.
  if (heapEnd > boot.VolumeLength)
    return Printf("the cluster heap ends at sector %llu, past the volume's %llu sectors",
                  static_cast<unsigned long long>(heapEnd),
                  static_cast<unsigned long long>(boot.VolumeLength));
  if (!boot.ValidCluster(boot.FirstClusterOfRootDirectory))
    return Printf("the root directory cluster %u is outside the heap",
                  boot.FirstClusterOfRootDirectory);
  // 0xFF is let through because exFAT uses it for a percentage that is not known.
  if (boot.PercentInUse > 100 && boot.PercentInUse != 0xFF)
    return Printf("PercentInUse %u is above 100", boot.PercentInUse);
  return "";
}

namespace {

/// Why the checksum sector disagrees with the region, or empty.
std::string ChecksumReason(const uint8_t* region, uint32_t bytesPerSector) {
  const uint32_t sum = ExfatBootChecksum(region, bytesPerSector);
  const uint8_t* check = region + size_t{bytesPerSector} * ExfatChecksumSector;
  // The sum is repeated through the whole sector, so a single differing word fails the region; the
  // first mismatch is the one reported.
  for (uint32_t i = 0; i < bytesPerSector; i += 4)
    if (LoadLE32(check + i) != sum)
      return Printf("the checksum sector holds %08X, the region sums to %08X", LoadLE32(check + i),
                    sum);
  return "";
}

}  // namespace

// `region` must hold the whole boot region at `bytesPerSector`. When only the checksum disagrees,
// `boot` is decoded and valid although a reason comes back.
std::string CheckExfatBootRegion(const uint8_t* region, uint32_t bytesPerSector, TExfatBoot& boot,
                                 bool& checksumOk) {
  checksumOk = false;
  std::string reason = DecodeExfatBootSector(region, bytesPerSector, boot);
  if (!reason.empty()) return reason;
  // With another sector size the checksum sector would be looked for at the wrong offset, so this
  // is settled before summing.
  if (boot.BytesPerSector() != bytesPerSector)
    return Printf("the boot sector gives %u-byte sectors, not %u", boot.BytesPerSector(),
                  bytesPerSector);
  reason = ChecksumReason(region, bytesPerSector);
  checksumOk = reason.empty();
  return reason;
}

namespace {

// SectorOk without ChecksumOk means that the region was read and its boot sector decodes, but the
// sums disagree, as Reason tells. Boot is filled only together with SectorOk.
struct TRegionCheck {
  bool SectorOk = false;  // the boot sector alone is usable
  bool ChecksumOk = false;
  TExfatBoot Boot;
  std::string Reason;
};

/// The region starting at sector `first`: its sector size comes from its own
/// boot sector, so the first 512 bytes are read first.
TRegionCheck CheckRegion(const TExfatReadBytes& read, uint32_t first) {
  TRegionCheck check;
  // The backup's place depends on the sector size, which only the backup can tell.
  for (uint8_t shift = ExfatMinSectorShift; shift <= ExfatMaxSectorShift; ++shift) {
    const uint32_t bytesPerSector = uint32_t{1} << shift;
    std::vector<uint8_t> region(size_t{bytesPerSector} * ExfatBootRegionSectors);
    // For the backup each size is a guess at its place: sector 12 lies at byte 6144, 12288, 24576
    // or 49152 for shifts 9 to 12.
    if (!read(uint64_t{first} << shift, region.data(), 512)) {
      if (check.Reason.empty()) check.Reason = "its boot sector cannot be read";
      // Sector 0 is at byte 0 for each size, so another pass would only repeat the failed read.
      if (first == 0) break;
      continue;
    }
    TExfatBoot boot;
    std::string reason = DecodeExfatBootSector(region.data(), 512, boot);
    if (reason.empty() && boot.BytesPerSectorShift != shift) {
      // One less than the size found, because the loop's increment follows: for 4096-byte sectors
      // shift becomes 11, then 12, and the next pass matches.
      if (first == 0) shift = boot.BytesPerSectorShift - 1;  // sector 0 is at 0 whatever the size
      // A backup candidate that names another size leaves no reason behind, so Reason can still be
      // empty at the end.
      continue;
    }
    if (!reason.empty()) {
      // For the backup the first failure is kept, so later guesses do not overwrite it.
      if (first == 0 || check.Reason.empty()) check.Reason = reason;
      if (first == 0) break;
      continue;
    }
    // The size is now confirmed, so the whole region is read, boot sector included. If that fails,
    // SectorOk stays false even though the sector itself decoded.
    if (!read(uint64_t{first} << shift, region.data(), region.size())) {
      check.Reason = "the region cannot be read whole";
      return check;
    }
    check.SectorOk = true;
    check.Boot = boot;
    check.Reason = ChecksumReason(region.data(), bytesPerSector);
    check.ChecksumOk = check.Reason.empty();
    return check;
  }
  return check;
}

}  // namespace

// Choices in order: a main region with a good checksum, a backup with a good checksum, the main
// boot sector alone, the backup boot sector alone. So an intact backup wins over a main region
// that decodes but fails its checksum. Note explains any choice but the first; Reason is set only
// when nothing is usable.
TExfatBootRegion ReadExfatBootRegion(const TExfatReadBytes& read) {
  TExfatBootRegion result;
  const TRegionCheck main = CheckRegion(read, 0);
  if (main.SectorOk && main.ChecksumOk) {
    result.Ok = result.ChecksumOk = true;
    result.Boot = main.Boot;
    return result;
  }
  // Read only when the main region is not fully good.
  const TRegionCheck backup = CheckRegion(read, ExfatBackupBootSector);
  if (backup.SectorOk && backup.ChecksumOk) {
    result.Ok = result.ChecksumOk = result.UsedBackup = true;
    result.Boot = backup.Boot;
    result.Note = "main boot region: " + main.Reason + "; the backup region is used";
    return result;
  }
  if (main.SectorOk) {
    result.Ok = true;
    result.Boot = main.Boot;
    result.Note = "main boot region: " + main.Reason +
                  "; backup region: " + (backup.Reason.empty() ? "not found" : backup.Reason) +
                  "; the main boot sector is used as it is";
    return result;
  }
  // Here the backup has failed its checksum, so its reason is never empty and needs no "not
  // found".
  if (backup.SectorOk) {
    result.Ok = result.UsedBackup = true;
    result.Boot = backup.Boot;
    result.Note = "main boot region: " + main.Reason + "; backup region: " + backup.Reason +
                  "; the backup boot sector is used as it is";
    return result;
  }
  result.Reason = "main boot region: " + main.Reason +
                  "; backup region: " + (backup.Reason.empty() ? "not found" : backup.Reason);
  return result;
}

namespace {

/// How well a volume of `boot` starting at byte `start` shows its tables: the
/// FAT's first two entries, then a bitmap entry among the root's first entries.
int LayoutScore(const TExfatReadBytes& read, const TExfatBoot& boot, uint64_t start) {
  // One point for each sign found, 0 to 2; a failed read earns nothing and is not an error.
  int score = 0;
  uint8_t marks[8];
  // An exFAT FAT opens with these two fixed entries, so they show that the assumed start is right.
  if (read(start + boot.FatByteOffset(0), marks, sizeof marks) && LoadLE32(marks) == 0xFFFFFFF8 &&
      LoadLE32(marks + 4) == 0xFFFFFFFF)
    ++score;
  // A cluster can be as large as 32 MiB, so at most 4096 bytes of the root are searched.
  std::vector<uint8_t> root(static_cast<size_t>(std::min<uint64_t>(boot.BytesPerCluster(), 4096)));
  if (read(start + boot.ClusterByteOffset(boot.FirstClusterOfRootDirectory), root.data(),
           root.size()))
    for (size_t i = 0; i < root.size() && root[i] != ExfatEndOfDirectory; i += ExfatEntrySize)
      if (root[i] == ExfatTypeBitmap) {
        ++score;
        break;
      }
  return score;
}

}  // namespace

// Decides whether the boot sector at byte `at` is a volume's main one or its backup. The sector
// alone cannot tell, so both possible starts are scored by the tables found from there. With
// 512-byte sectors and `at` 6144, a backup would put the volume's start at 0.
TExfatPlacement PlaceExfatBootSector(const TExfatReadBytes& read, uint64_t at) {
  TExfatPlacement place;
  uint8_t sector[512];
  if (!read(at, sector, sizeof sector)) {
    place.Reason = "the sector cannot be read";
    return place;
  }
  place.Reason = DecodeExfatBootSector(sector, sizeof sector, place.Boot);
  if (!place.Reason.empty()) return place;
  place.Found = true;
  place.VolumeStart = at;
  const uint64_t backupBytes = uint64_t{ExfatBackupBootSector} << place.Boot.BytesPerSectorShift;
  const int asMain = LayoutScore(read, place.Boot, at);
  // Nearer to the start than a backup can lie, the score is -1, which cannot win and spares the
  // subtraction from wrapping.
  const int asBackup = at >= backupBytes ? LayoutScore(read, place.Boot, at - backupBytes) : -1;
  // Only a strictly better score makes it the backup; a tie stays with the main.
  if (asBackup > asMain) {
    place.IsBackup = true;
    place.VolumeStart = at - backupBytes;
  } else if (asMain == 0) {
    // Found stays true here, so Reason is only a remark: callers must test Found, not whether
    // Reason is empty.
    place.Reason = "neither start shows the FAT's marks or the bitmap entry; taken as the main";
  }
  return place;
}
