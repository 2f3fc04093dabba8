// Rebuilding the layout of a volume whose boot sector is damaged, from its FAT
// copies and root directory and what the boot sector still gives.
#include "recovery/Rebuild.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Log.h"
#include "diskio/Device.h"
#include "recovery/Analyser.h"

namespace {

constexpr uint32_t Block = FatSectorSize;
/// A FAT copy may differ from the first in a few bytes (an interrupted update).
constexpr int CopyTolerance = 16;
/// Sectors examined for the second FAT copy when the boot sector gives no size.
constexpr uint32_t FatSizeSearchLimit = 65536;
/// Sub-folders of the root checked against a cluster size.
constexpr size_t FoldersChecked = 8;
/// Most 512-byte sectors per cluster a rebuilt boot sector can give (64 KiB).
constexpr uint32_t MaxSectorsPerCluster = 128;

bool IsPowerOfTwo(uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

bool IsMediaDescriptor(uint8_t media) {
  return media == 0xF0 || media >= 0xF8;
}

/// The first bytes of a FAT: the media descriptor with the higher bits of entry
/// 0 set, and entry 1 an end mark (its first byte all ones in every width).
bool LooksLikeFatStart(const uint8_t* block) {
  return IsMediaDescriptor(block[0]) && block[1] == 0xFF && block[2] == 0xFF;
}

/// Entries 0 and 1 in the FAT32 width: 0x0FFFFFxx with the media byte, then an end mark.
bool LooksLikeFat32Start(const uint8_t* block) {
  return LooksLikeFatStart(block) && block[3] == 0x0F &&
         ClassifyFATEntry(FatType32, LoadLE32(block + 4) & FatWidths[FatType32].Mask) ==
             FatEntryEnd;
}

/// exFAT's FAT: entry 0 is the media byte with all 28 higher bits set (a FAT32
/// FAT keeps the top four clear), entry 1 an end mark.
bool LooksLikeExfatFatStart(const uint8_t* block) {
  return LoadLE32(block) == 0xFFFFFFF8u && LoadLE32(block + 4) == 0xFFFFFFFFu;
}

/// A plausible directory sector: every entry before the end mark is deleted, a
/// long-name part, or has printable name bytes and no reserved attribute bits.
bool IsPlausibleDirectorySector(const uint8_t* block) {
  for (uint32_t offset = 0; offset < Block; offset += DirEntrySize) {
    const uint8_t* entry = block + offset;
    if (entry[0] == 0) return true;
    if (entry[0] == DeletedMarker || entry[DIR_Attr] == AttrLongName) continue;
    if ((entry[DIR_Attr] & AttrReserved) != 0) return false;
    for (int i = 0; i < 11; ++i)
      if (entry[i] < 0x20 && !(i == 0 && entry[i] == EscapedE5)) return false;
  }
  return true;
}

class TReader {
 public:
  TReader(TDevice& device, uint32_t start, uint32_t sectors)
      : Device(device), Start(start), Sectors(sectors) {}
  /// Volume-relative sector `sector` into `Data`; false past the volume or on a read error.
  bool Read(uint32_t sector) {
    if (sector >= Sectors || uint64_t{Start} + sector > UINT32_MAX) return false;
    return Device.ReadSectors(Start + sector, 1, false, Data.data());
  }
  std::array<uint8_t, Block> Data{};

 private:
  TDevice& Device;
  uint32_t Start;
  uint32_t Sectors;
};

struct TBootHints {
  bool Read = false;
  uint8_t SectorsPerCluster = 0;  // 0: not sane
  uint16_t Reserved = 0;          // 0: not sane
  uint8_t FatCount = 0;           // 0: not sane
  uint32_t FatSize = 0;           // 0: not sane
  uint16_t RootEntries = 0;
  bool RootEntriesSane = false;
  uint32_t Total = 0;  // 0: not sane
  uint32_t RootCluster = 0;
  uint8_t Media = 0;  // 0: not sane
};

/// `scale`: 512-byte sectors per sector of the volume; 0 takes it from a sane
/// sector size of 1024 .. 4096 bytes (a damaged one counts as 512).
TBootHints SaneFields(const uint8_t* b, uint32_t sectors, uint32_t givenScale = 0) {
  TBootHints hints;
  hints.Read = true;
  const uint32_t bytesPerSector = LoadLE16(b + BPB_BytsPerSec);
  const uint64_t scale =
      givenScale != 0 ? givenScale
      : IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 1024 && bytesPerSector <= 4096
          ? bytesPerSector / Block
          : 1;
  const uint64_t spc = b[BPB_SecPerClus] * scale;
  if (IsPowerOfTwo(b[BPB_SecPerClus]) && spc <= MaxSectorsPerCluster)
    hints.SectorsPerCluster = static_cast<uint8_t>(spc);
  const uint64_t reserved = LoadLE16(b + BPB_RsvdSecCnt) * scale;
  if (reserved >= 1 && reserved < sectors && reserved <= 0xFFFF)
    hints.Reserved = static_cast<uint16_t>(reserved);
  const uint8_t fats = b[BPB_NumFATs];
  if (fats >= 1 && fats <= 4) hints.FatCount = fats;
  const uint16_t fatSize16 = LoadLE16(b + BPB_FATSz16);
  const uint64_t fatSize = (fatSize16 != 0 ? fatSize16 : LoadLE32(b + BPB_FATSz32)) * scale;
  if (fatSize != 0 && fatSize < sectors) hints.FatSize = static_cast<uint32_t>(fatSize);
  const uint16_t rootEntries = LoadLE16(b + BPB_RootEntCnt);
  hints.RootEntries = rootEntries;
  hints.RootEntriesSane = rootEntries % (Block / DirEntrySize) == 0 && rootEntries <= 0x4000;
  const uint16_t total16 = LoadLE16(b + BPB_TotSec16);
  const uint64_t total = (total16 != 0 ? total16 : LoadLE32(b + BPB_TotSec32)) * scale;
  if (total != 0 && total <= sectors) hints.Total = static_cast<uint32_t>(total);
  if (fatSize16 == 0) hints.RootCluster = LoadLE32(b + BPB_RootClus);
  if (IsMediaDescriptor(b[BPB_Media])) hints.Media = b[BPB_Media];
  return hints;
}

/// Clusters one FAT of `fatSize` sectors can describe in its width: 32 bits for
/// FAT32, else the cluster count's type.
bool FatHolds(uint32_t fatSize, uint32_t clusters, bool fat32) {
  const uint32_t bits = FatWidthOf(fat32 ? FatType32 : FatTypeForClusters(clusters)).Bits;
  return uint64_t{clusters} + 2 <= uint64_t{fatSize} * Block * 8 / bits;
}

}  // namespace

bool BootRecordIsSane(const uint8_t* b) {
  const uint32_t bytesPerSector = LoadLE16(b + BPB_BytsPerSec);
  if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 &&
      bytesPerSector != 4096 && bytesPerSector != 8192)
    return false;
  const uint32_t sectorsPerCluster = b[BPB_SecPerClus];
  if (!IsPowerOfTwo(sectorsPerCluster)) return false;
  const uint32_t reserved = LoadLE16(b + BPB_RsvdSecCnt);
  const uint32_t fats = b[BPB_NumFATs];
  if (reserved == 0 || fats == 0) return false;
  uint64_t total = LoadLE16(b + BPB_TotSec16);
  if (total == 0) total = LoadLE32(b + BPB_TotSec32);
  uint64_t sectorsPerFat = LoadLE16(b + BPB_FATSz16);
  if (sectorsPerFat == 0) sectorsPerFat = LoadLE32(b + BPB_FATSz32);
  if (total == 0 || sectorsPerFat == 0) return false;
  const uint64_t rootSectors =
      (LoadLE16(b + BPB_RootEntCnt) * 32ull + bytesPerSector - 1) / bytesPerSector;
  const uint64_t firstData = reserved + fats * sectorsPerFat + rootSectors;
  if (firstData >= total) return false;
  return (total - firstData) / sectorsPerCluster >= 1;
}

std::unique_ptr<TFATdrive> RebuildDamagedVolume(TDevice& device, uint32_t start, uint32_t sectors,
                                                std::string& reason, uint32_t fatSearchLimit) {
  reason.clear();
  if (device.SectorBytes() != Block) {
    reason = "only 512-byte sectors can be rebuilt";
    return nullptr;
  }
  if (uint64_t{start} + sectors > device.TotalSectors)
    sectors = start < device.TotalSectors ? device.TotalSectors - start : 0;
  if (sectors < 4) {
    reason = "the volume holds too few sectors";
    return nullptr;
  }
  // The search reads on in order: the cache serves it in large blocks.
  TCacheableScope cache(&device, true);

  TReader reader(device, start, sectors);
  std::array<uint8_t, Block> boot{};
  TBootHints hints;
  if (reader.Read(0)) {
    boot = reader.Data;
    hints = SaneFields(boot.data(), sectors);
  }

  // The first FAT: where the reserved count puts it, else the first FAT start.
  uint32_t fatStart = 0;
  if (hints.Reserved != 0 && reader.Read(hints.Reserved) && LooksLikeFatStart(reader.Data.data()))
    fatStart = hints.Reserved;
  const uint32_t searchEnd = std::min(sectors, std::max<uint32_t>(fatSearchLimit, 1));
  for (uint32_t s = 1; fatStart == 0 && s < searchEnd; ++s)
    if (reader.Read(s) && LooksLikeFatStart(reader.Data.data())) fatStart = s;
  if (fatStart == 0) {
    reason = "no FAT found in the first " + std::to_string(searchEnd) + " sectors";
    return nullptr;
  }
  if (!reader.Read(fatStart)) {
    reason = "the first FAT cannot be read";
    return nullptr;
  }
  const std::array<uint8_t, Block> fatBlock = reader.Data;
  const bool fat32 = LooksLikeFat32Start(fatBlock.data());

  // Its copies: at the boot sector's FAT size when one is there, else the next
  // FAT start that matches the first.
  auto isCopy = [&](uint64_t sector) {
    return sector < sectors && reader.Read(static_cast<uint32_t>(sector)) &&
           std::memcmp(reader.Data.data(), fatBlock.data(), 8) == 0 &&
           CountDifferentBytes(reader.Data.data(), fatBlock.data(), Block) < CopyTolerance;
  };
  uint32_t fatSize = 0;
  if (hints.FatSize != 0 && isCopy(uint64_t{fatStart} + hints.FatSize)) fatSize = hints.FatSize;
  const uint64_t sizeSearchEnd =
      std::min<uint64_t>(sectors, uint64_t{fatStart} + FatSizeSearchLimit);
  for (uint64_t s = fatStart + 1; fatSize == 0 && s < sizeSearchEnd; ++s)
    if (isCopy(s)) fatSize = static_cast<uint32_t>(s - fatStart);
  // A damaged sector size left the counts in the volume's own sectors; the
  // distance between the FAT copies tells how many 512-byte sectors make one.
  const uint16_t bootFatSize16 = LoadLE16(boot.data() + BPB_FATSz16);
  const uint32_t bootFatSize =
      bootFatSize16 != 0 ? bootFatSize16 : LoadLE32(boot.data() + BPB_FATSz32);
  if (hints.Read && fatSize != 0 && bootFatSize != 0 && hints.FatSize != fatSize) {
    for (uint32_t scale : {2u, 4u, 8u})
      if (uint64_t{bootFatSize} * scale == fatSize) {
        hints = SaneFields(boot.data(), sectors, scale);
        break;
      }
  }
  uint8_t fatCount = 0;
  if (fatSize != 0) {
    fatCount = 2;
    while (fatCount < 4 && isCopy(uint64_t{fatStart} + uint64_t{fatCount} * fatSize)) ++fatCount;
  } else if (hints.FatCount == 1 && hints.FatSize != 0) {
    fatSize = hints.FatSize;
    fatCount = 1;
  } else if (LooksLikeExfatFatStart(fatBlock.data())) {
    // exFAT keeps one FAT: its boot regions are gone, and no FAT volume is here.
    reason = "the FAT at sector " + std::to_string(fatStart) +
             " is an exFAT one; no FAT volume to rebuild";
    return nullptr;
  } else {
    reason = "no second FAT copy matches the first FAT at sector " + std::to_string(fatStart);
    return nullptr;
  }
  const uint64_t fatsEnd = uint64_t{fatStart} + uint64_t{fatCount} * fatSize;

  // Root directory and the start of the data area.
  uint16_t rootEntries = 0;
  if (!fat32) {
    if (!hints.RootEntriesSane || hints.RootEntries == 0) {
      reason = "the boot sector gives no root directory size";
      return nullptr;
    }
    rootEntries = hints.RootEntries;
  }
  const uint64_t dataStart = fatsEnd + uint64_t{rootEntries} * DirEntrySize / Block;
  if (dataStart >= sectors) {
    reason = "the FATs end beyond the volume";
    return nullptr;
  }
  uint32_t rootCluster = fat32 ? (hints.RootCluster >= 2 ? hints.RootCluster : 2) : 0;

  // The sub-folders that the root names: each must start with "." and ".."
  // where a cluster size puts it.
  std::vector<uint32_t> folders;
  auto collectFolders = [&](const uint8_t* block) {
    for (uint32_t offset = 0; offset < Block && folders.size() < FoldersChecked;
         offset += DirEntrySize) {
      const uint8_t* entry = block + offset;
      if (entry[0] == 0) return false;
      if (entry[0] == DeletedMarker || entry[0] == '.' || entry[DIR_Attr] == AttrLongName) continue;
      if ((entry[DIR_Attr] & (AttrDirectory | AttrVolumeLabel)) != AttrDirectory) continue;
      const uint32_t cluster =
          (uint32_t{LoadLE16(entry + DIR_FstClusHI)} << 16) | LoadLE16(entry + DIR_FstClusLO);
      if (cluster >= 2) folders.push_back(cluster);
    }
    return true;
  };
  auto rootSector = [&](uint32_t spc) {
    return fat32 ? dataStart + uint64_t{rootCluster - 2} * spc : fatsEnd;
  };
  auto foldersFit = [&](uint32_t spc) {
    for (uint32_t cluster : folders) {
      uint32_t own = 0;
      const uint64_t sector = dataStart + uint64_t{cluster - 2} * spc;
      if (sector >= sectors || !reader.Read(static_cast<uint32_t>(sector)) ||
          !TFATAnalyser::BlockIsDirectoryStart(reader.Data.data(), Block, own) || own != cluster)
        return false;
    }
    return true;
  };
  const uint32_t total = hints.Total != 0 ? hints.Total : sectors;
  auto fatHoldsVolume = [&](uint32_t spc) {
    if (total <= dataStart) return false;
    const uint32_t clusters = static_cast<uint32_t>((total - dataStart) / spc);
    // A FAT32 volume may have few clusters; a FAT12/16 one never has many.
    return clusters >= 1 && (fat32 || clusters <= Fat16MaxClusters) &&
           FatHolds(fatSize, clusters, fat32);
  };

  uint32_t spc = 0;
  std::vector<uint32_t> candidates;
  if (hints.SectorsPerCluster != 0) candidates.push_back(hints.SectorsPerCluster);
  for (uint32_t c = 1; c <= MaxSectorsPerCluster; c <<= 1)
    if (c != hints.SectorsPerCluster) candidates.push_back(c);
  // The root's first sector does not move with the cluster size on FAT12/16, nor
  // for the usual FAT32 root at cluster 2.
  if (!fat32 || rootCluster == 2) {
    if (reader.Read(static_cast<uint32_t>(rootSector(1)))) collectFolders(reader.Data.data());
  }
  for (uint32_t c : candidates) {
    if (fat32 && rootCluster != 2) {
      folders.clear();
      const uint64_t sector = rootSector(c);
      if (sector >= sectors || !reader.Read(static_cast<uint32_t>(sector))) continue;
      collectFolders(reader.Data.data());
    }
    if (!folders.empty() ? foldersFit(c) : (c == hints.SectorsPerCluster || fatHoldsVolume(c))) {
      spc = c;
      break;
    }
  }
  if (spc == 0) {
    reason = folders.empty() ? "no cluster size fits the FAT and the volume"
                             : "no cluster size puts the root's folders where they start";
    return nullptr;
  }
  const uint64_t root = rootSector(spc);
  if (root >= sectors || !reader.Read(static_cast<uint32_t>(root)) ||
      !IsPlausibleDirectorySector(reader.Data.data())) {
    reason = "no root directory where the FATs end";
    return nullptr;
  }

  // The parameter block: the damaged one where it is sane, the findings elsewhere.
  std::array<uint8_t, BootRecordSize> record{};
  std::memcpy(record.data(), boot.data(), BootRecordSize);
  StoreLE16(&record[BPB_BytsPerSec], Block);
  record[BPB_SecPerClus] = static_cast<uint8_t>(spc);
  StoreLE16(&record[BPB_RsvdSecCnt], static_cast<uint16_t>(std::min<uint32_t>(fatStart, 0xFFFF)));
  record[BPB_NumFATs] = fatCount;
  StoreLE16(&record[BPB_RootEntCnt], rootEntries);
  record[BPB_Media] = hints.Media != 0 ? hints.Media : fatBlock[0];
  uint32_t volumeSectors = total;
  if (!fatHoldsVolume(spc)) {
    // A total the FAT cannot describe: keep to what it can.
    const uint64_t capacity = uint64_t{fatSize} * Block * 8 / (fat32 ? 32 : 16);
    volumeSectors = static_cast<uint32_t>(
        std::min<uint64_t>(total, dataStart + (capacity > 2 ? capacity - 2 : 0) * spc));
  }
  if (volumeSectors < 0x10000 && !fat32) {
    StoreLE16(&record[BPB_TotSec16], static_cast<uint16_t>(volumeSectors));
    StoreLE32(&record[BPB_TotSec32], 0);
  } else {
    StoreLE16(&record[BPB_TotSec16], 0);
    StoreLE32(&record[BPB_TotSec32], volumeSectors);
  }
  if (fat32) {
    StoreLE16(&record[BPB_FATSz16], 0);
    StoreLE32(&record[BPB_FATSz32], fatSize);
    StoreLE32(&record[BPB_RootClus], rootCluster);
  } else {
    StoreLE16(&record[BPB_FATSz16], static_cast<uint16_t>(fatSize));
  }
  if (fatStart > 0xFFFF || (!fat32 && fatSize > 0xFFFF)) {
    reason = "the FAT lies too far in for a boot sector to describe";
    return nullptr;
  }

  auto drive = std::make_unique<TFATdrive>();
  drive->Device = &device;
  drive->DriveFlags = DriveFlagRebuilt;
  drive->BootSector = start;
  drive->StartSector = start;
  drive->SectorCount = sectors;
  if (!drive->ComputeLayout(record, true) || (drive->FATType == FatType32) != fat32) {
    reason = "the layout found does not add up";
    return nullptr;
  }
  while (!drive->Caption.empty() && drive->Caption.back() == ' ') drive->Caption.pop_back();
  if (drive->Caption.empty()) drive->Caption = "DRIVE";
  drive->Caption += RebuiltCaptionMark;
  drive->CreateTopFolders();
  LogMessage("rebuilt the volume at sector " + std::to_string(start) + ": FAT at " +
                 std::to_string(fatStart) + ", " + std::to_string(fatCount) + " x " +
                 std::to_string(fatSize) + " sectors, data at " + std::to_string(dataStart) + ", " +
                 std::to_string(spc) + " sectors per cluster",
             1);
  return drive;
}
