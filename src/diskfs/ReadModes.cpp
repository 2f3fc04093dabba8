// FAT choices beside the chain of a FAT copy: their texts and presets, the free
// clusters of FAT copy 1, and the clusters a read takes.
#include "diskfs/ReadModes.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Log.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/MediumEnd.h"
#include "diskio/Device.h"

namespace {

// Sectors read at a time by the FAT scan. 48 sectors hold a whole number of entries
// of every FAT type (16384 FAT12 entries), so no entry straddles two runs.
constexpr uint32_t ScanRunSectors = 48;

bool IsDeletedItem(const TObject& item) {
  if (const auto* file = dynamic_cast<const TCustomFile*>(&item)) return file->IsDeleted();
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&item)) return folder->IsDeleted();
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// TFATdrive: the whole-FAT scan and the free clusters

bool TFATdrive::ForEachFATEntry(uint32_t copy,
                                const std::function<bool(uint32_t, uint32_t)>& visit) {
  if (!LayoutValid || copy >= NumberOfFATs() || ClusterCount == 0) return true;
  const TFatWidth& width = FatWidthOf(FATType);
  if (width.Bits == 0) return true;
  const auto entriesPerRun =
      static_cast<uint32_t>(FatEntriesIn(width, ScanRunSectors * FatSectorSize));
  const uint64_t lastEntry = uint64_t{ClusterCount} + 1;
  const uint64_t fatStart = uint64_t{copy} * SectorsPerFAT + ReservedSectors();
  const uint64_t deviceEnd =
      Device != nullptr && Device->TotalSectors != 0 ? Device->TotalSectors : UINT64_MAX;
  std::vector<uint8_t> run(ScanRunSectors * FatSectorSize);
  std::vector<bool> readable(ScanRunSectors);
  uint32_t unreadable = 0;
  bool stopped = false;
  for (uint64_t runStart = 0; runStart <= lastEntry && !stopped; runStart += entriesPerRun) {
    const uint64_t runSector = runStart / entriesPerRun * ScanRunSectors;
    // Entries past the FAT's own sectors are not recorded anywhere.
    if (runSector >= SectorsPerFAT) break;
    const uint32_t sectors =
        static_cast<uint32_t>(std::min<uint64_t>(ScanRunSectors, SectorsPerFAT - runSector));
    const uint64_t first = fatStart + runSector;
    if (first + StartSector >= deviceEnd || first + sectors > UINT32_MAX) break;
    if (ReadSectors(static_cast<uint32_t>(first), static_cast<uint16_t>(sectors), false,
                    run.data())) {
      std::fill(readable.begin(), readable.begin() + sectors, true);
    } else {
      for (uint32_t s = 0; s < sectors; ++s) {
        readable[s] =
            ReadSectors(static_cast<uint32_t>(first + s), 1, false, &run[s * FatSectorSize]);
        if (!readable[s]) ++unreadable;
      }
    }
    const uint64_t runEnd = std::min<uint64_t>(runStart + entriesPerRun - 1, lastEntry);
    for (uint64_t n = std::max<uint64_t>(runStart, 2); n <= runEnd; ++n) {
      const uint32_t at = static_cast<uint32_t>(n - runStart);
      const auto offset = static_cast<uint32_t>(FatEntryOffset(width, at));
      const uint32_t bytes = width.Bits == 32 ? 4 : 2;
      const uint32_t lastByte = offset + bytes - 1;
      if (lastByte >= sectors * FatSectorSize) break;
      if (!readable[offset / FatSectorSize] || !readable[lastByte / FatSectorSize]) continue;
      const uint32_t value = FatEntryAt(width, &run[offset], n);
      if (!visit(static_cast<uint32_t>(n), value)) {
        stopped = true;
        break;
      }
    }
  }
  if (unreadable != 0) {
    LogMessage("FAT " + UIntToText(copy + 1) + ": " + UIntToText(unreadable) +
                   " sectors could not be read; their entries are passed over",
               1);
  }
  return !stopped;
}

bool TFATdrive::IsClusterFree(uint32_t cluster) {
  if (!IsValidCluster(cluster)) return false;
  if (!FreeMap) {
    FreeMap = std::make_unique<TFreeClusterMap>();
    FreeMap->Build(*this);
  }
  return FreeMap->IsFree(cluster);
}

uint32_t TFATdrive::NextFreeCluster(uint32_t cluster) {
  if (cluster >= ClusterCount + 1) return 0;
  if (!FreeMap) {
    FreeMap = std::make_unique<TFreeClusterMap>();
    FreeMap->Build(*this);
  }
  return FreeMap->NextFree(std::max<uint32_t>(cluster + 1, 2), ClusterCount + 1);
}

uint32_t TFATdrive::CountFreeClusters(uint32_t first, uint32_t last) {
  if (!FreeMap) {
    FreeMap = std::make_unique<TFreeClusterMap>();
    FreeMap->Build(*this);
  }
  return FreeMap->CountFree(first, last);
}

// ---------------------------------------------------------------------------
// TFreeClusterMap

void TFreeClusterMap::Build(TFATdrive& drive) {
  Count = drive.LayoutValid ? drive.ClusterCount : 0;
  Bits.assign((uint64_t{Count} + 63) / 64, 0);
  drive.ForEachFATEntry(0, [this](uint32_t cluster, uint32_t value) {
    if (value == 0) {
      const uint32_t bit = cluster - 2;
      Bits[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    return true;
  });
}

bool TFreeClusterMap::IsFree(uint32_t cluster) const {
  if (cluster < 2 || cluster - 2 >= Count) return false;
  const uint32_t bit = cluster - 2;
  return (Bits[bit / 64] >> (bit % 64) & 1) != 0;
}

uint32_t TFreeClusterMap::NextFree(uint32_t first, uint32_t last) const {
  if (first < 2) first = 2;
  if (Count == 0 || first > last || first - 2 >= Count) return 0;
  const uint32_t end = std::min<uint64_t>(uint64_t{last} - 2, uint64_t{Count} - 1);
  uint32_t bit = first - 2;
  while (bit <= end) {
    uint64_t word = Bits[bit / 64] >> (bit % 64);
    if (word != 0) {
      const uint32_t found = bit + static_cast<uint32_t>(std::countr_zero(word));
      return found <= end ? found + 2 : 0;
    }
    bit = (bit / 64 + 1) * 64;
  }
  return 0;
}

uint32_t TFreeClusterMap::CountFree(uint32_t first, uint32_t last) const {
  if (first < 2) first = 2;
  if (Count == 0 || first > last || first - 2 >= Count) return 0;
  const uint32_t begin = first - 2;
  const uint32_t end = std::min<uint64_t>(uint64_t{last} - 2, uint64_t{Count} - 1);
  uint32_t total = 0;
  for (uint32_t word = begin / 64; word <= end / 64; ++word) {
    uint64_t bits = Bits[word];
    if (word == begin / 64) bits &= ~uint64_t{0} << (begin % 64);
    if (word == end / 64 && end % 64 != 63) bits &= (uint64_t{1} << (end % 64 + 1)) - 1;
    total += static_cast<uint32_t>(std::popcount(bits));
  }
  return total;
}

// ---------------------------------------------------------------------------
// Choices, lists and presets

std::string FatChoiceText(uint8_t choice) {
  if (choice == 0) return NoFatEntryText;
  if (choice == FatChoiceFreeClusters) return FreeClustersEntryText;
  return "FAT " + UIntToText(choice);
}

std::vector<std::string> FatChoiceList(unsigned fatCopies) {
  std::vector<std::string> list{NoFatEntryText};
  for (unsigned k = 1; k <= fatCopies; ++k) list.push_back("FAT " + UIntToText(k));
  list.push_back(FreeClustersEntryText);
  return list;
}

int FatChoiceIndex(uint8_t choice, unsigned fatCopies) {
  if (choice == FatChoiceFreeClusters) return static_cast<int>(fatCopies) + 1;
  return choice <= fatCopies ? choice : 0;
}

uint8_t FatChoiceAt(int index, unsigned fatCopies) {
  if (index == static_cast<int>(fatCopies) + 1) return FatChoiceFreeClusters;
  if (index < 0 || index > static_cast<int>(fatCopies)) return 0;
  return static_cast<uint8_t>(index);
}

bool IsFatChoiceValid(uint8_t choice, unsigned fatCopies) {
  return choice == FatChoiceFreeClusters || choice <= fatCopies;
}

uint8_t DeletedReadPreset(const TFATdrive& drive) {
  if (drive.NumberOfFATs() == 0) return 0;
  if (drive.FatChoice == FatChoiceFreeClusters) return FatChoiceFreeClusters;
  // A FAT found unused (fresh or reformatted: its free clusters are the consecutive
  // ones anyway) or one the user chose not to follow is not asked which are free.
  if (drive.FatChoice == 0 || (drive.DriveFlags & DriveFlagNoFatLinks) != 0) return 0;
  return FatChoiceFreeClusters;
}

bool LiesUnderLost(const TObject& item) {
  if (const auto* file = dynamic_cast<const TCustomFile*>(&item); file && file->State == StateLost)
    return true;
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&item);
      folder && folder->State == StateLost)
    return true;
  const TFATDirectory* parent = ParentOf(item);
  for (size_t guard = 0; parent && guard < 4096; ++guard) {
    if (!parent->Parent) return parent->Drive && parent == parent->Drive->LostFolder.get();
    parent = parent->Parent;
  }
  return false;
}

uint8_t ReadPresetFor(const TFATdrive& drive, const TObject& item, bool deletedMode) {
  if (LiesUnderLost(item)) return 0;
  if (deletedMode || IsDeletedItem(item)) return DeletedReadPreset(drive);
  return IsFatChoiceValid(drive.FatChoice, drive.NumberOfFATs()) ? drive.FatChoice : 0;
}

TClusterTally TallyClusters(TFATdrive& drive, uint32_t firstCluster, uint32_t size,
                            uint8_t choice) {
  TClusterTally tally;
  const uint32_t clusterBytes = FatSectorSize * std::max<uint32_t>(drive.SectorsPerCluster(), 1);
  const uint32_t needed = std::max<uint32_t>(
      1, static_cast<uint32_t>((uint64_t{size} + clusterBytes - 1) / clusterBytes));
  if (!drive.LayoutValid || !drive.IsValidCluster(firstCluster)) {
    tally.Missing = needed;
    return tally;
  }
  // Clusters past the medium's end (a volume larger than its medium) cannot be read.
  const uint32_t lastCluster = LastClusterOnMedium(drive);
  auto judge = [&](uint32_t cluster) {
    ++(cluster > lastCluster          ? tally.Missing
       : drive.IsClusterFree(cluster) ? tally.Free
                                      : tally.Used);
  };
  judge(firstCluster);
  const uint32_t rest = needed - 1;
  if (rest == 0) return tally;
  if (choice == 0) {
    const uint32_t available = firstCluster < lastCluster ? lastCluster - firstCluster : 0;
    const uint32_t taken = std::min(rest, available);
    const uint32_t free =
        taken == 0 ? 0 : drive.CountFreeClusters(firstCluster + 1, firstCluster + taken);
    tally.Free += free;
    tally.Used += taken - free;
    tally.Missing = rest - taken;
  } else if (choice == FatChoiceFreeClusters) {
    // The read continues at cluster 2 after the last cluster, as far as the first.
    const uint32_t available =
        (firstCluster < lastCluster ? drive.CountFreeClusters(firstCluster + 1, lastCluster) : 0) +
        (firstCluster > 2 ? drive.CountFreeClusters(2, std::min(firstCluster - 1, lastCluster))
                          : 0);
    tally.Free += std::min(rest, available);
    tally.Missing = rest - std::min(rest, available);
  } else {
    // A chain that ends early leaves the rest of the size without clusters of its own.
    uint32_t cluster = firstCluster;
    uint32_t taken = 0;
    while (taken < rest) {
      cluster = drive.NextCluster(cluster, choice);
      if (cluster == 0) break;
      judge(cluster);
      ++taken;
    }
    tally.Missing = rest - taken;
  }
  return tally;
}

uint8_t ReadPresetForItems(const TFATdrive& drive, const std::vector<TObject*>& items,
                           bool deletedMode) {
  bool allDeleted = !items.empty();
  for (const TObject* item : items) {
    if (!item) continue;
    if (LiesUnderLost(*item)) return 0;
    if (!IsDeletedItem(*item)) allDeleted = false;
  }
  if (deletedMode || allDeleted) return DeletedReadPreset(drive);
  return IsFatChoiceValid(drive.FatChoice, drive.NumberOfFATs()) ? drive.FatChoice : 0;
}
