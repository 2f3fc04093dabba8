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

// An object that is neither a file nor a folder counts as not deleted.
bool IsDeletedItem(const TObject& item) {
  if (const auto* file = dynamic_cast<const TCustomFile*>(&item)) return file->IsDeleted();
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&item)) return folder->IsDeleted();
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Choices, lists and presets

std::string FatChoiceText(uint8_t choice) {
  if (choice == 0) return NoFatEntryText;
  if (choice == FatChoiceFreeClusters) return FreeClustersEntryText;
  return "FAT " + UIntToText(choice);
}

// `FatChoiceIndex` and `FatChoiceAt` rely on this order: with two copies, indexes 0 to 2 are the
// choices themselves and index 3 is the free-cluster read. A change here must be made in all
// three.
std::vector<std::string> FatChoiceList(unsigned fatCopies) {
  std::vector<std::string> list{NoFatEntryText};
  for (unsigned k = 1; k <= fatCopies; ++k) list.push_back("FAT " + UIntToText(k));
  list.push_back(FreeClustersEntryText);
  return list;
}

int FatChoiceIndex(uint8_t choice, unsigned fatCopies) {
  if (choice == FatChoiceFreeClusters) return static_cast<int>(fatCopies) + 1;
  // A choice saved for a copy that this drive lacks falls back to the first list entry.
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
  // exFAT's reads resolve this per file: the surviving chain, or the free clusters.
  if (drive.IsExfat()) return FatChoiceFreeClusters;
  if (drive.NumberOfFATs() == 0) return 0;
  if (drive.FatChoice == FatChoiceFreeClusters) return FatChoiceFreeClusters;
  // A FAT found unused (fresh or reformatted: its free clusters are the consecutive
  // ones anyway) or one the user chose not to follow is not asked which are free.
  if (drive.FatChoice == 0 || (drive.DriveFlags & DriveFlagNoFatLinks) != 0) return 0;
  return FatChoiceFreeClusters;
}

uint8_t LostReadPreset(const TFATdrive& drive, const TObject& item) {
  // An exFAT entry set found by the lost data search is read as a deleted one:
  // after a format its clusters are free in the new bitmap.
  if (drive.IsExfat()) {
    if (const auto* file = dynamic_cast<const TFATFile*>(&item); file && file->Exfat)
      return FatChoiceFreeClusters;
    if (const auto* folder = dynamic_cast<const TFATDirectory*>(&item); folder && folder->Exfat)
      return FatChoiceFreeClusters;
  }
  return 0;
}

bool LiesUnderLost(const TObject& item) {
  if (const auto* file = dynamic_cast<const TCustomFile*>(&item); file && file->State == StateLost)
    return true;
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&item);
      folder && folder->State == StateLost)
    return true;
  const TFATDirectory* parent = ParentOf(item);
  // The guard ends the climb, with the answer false, should the parent links form a ring.
  for (size_t guard = 0; parent && guard < 4096; ++guard) {
    // Only the topmost folder decides: it must be the very "Lost" folder of its own drive.
    if (!parent->Parent) return parent->Drive && parent == parent->Drive->LostFolder.get();
    parent = parent->Parent;
  }
  return false;
}

uint8_t ReadPresetFor(const TFATdrive& drive, const TObject& item, bool deletedMode) {
  if (LiesUnderLost(item)) return LostReadPreset(drive, item);
  if (deletedMode || IsDeletedItem(item)) return DeletedReadPreset(drive);
  return IsFatChoiceValid(drive.FatChoice, drive.NumberOfFATs()) ? drive.FatChoice : 0;
}

TClusterTally TallyClusters(TFATdrive& drive, uint32_t firstCluster, uint64_t size,
                            uint8_t choice) {
  TClusterTally tally;
  const uint32_t clusterBytes = FatSectorSize * std::max<uint32_t>(drive.SectorsPerCluster(), 1);
  // An exFAT size past any volume's clusters counts the most that 32 bits hold.
  const uint64_t clustersOfSize = size / clusterBytes + (size % clusterBytes != 0);
  const uint32_t needed =
      std::max<uint32_t>(1, static_cast<uint32_t>(std::min<uint64_t>(clustersOfSize, UINT32_MAX)));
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
    // The size bounds the walk: a looping chain counts its clusters again. An exFAT
    // size beyond what 32 bits hold walks no further than the volume's clusters.
    const uint32_t walk =
        std::min(rest, std::max(drive.ClusterCount, UINT32_MAX / clusterBytes + 1));
    uint32_t cluster = firstCluster;
    uint32_t taken = 0;
    for (TChainGuard guard(walk); guard.Step(); ++taken) {
      cluster = drive.NextCluster(cluster, choice);
      if (cluster == 0) break;
      judge(cluster);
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
    if (LiesUnderLost(*item)) return LostReadPreset(drive, *item);
    if (!IsDeletedItem(*item)) allDeleted = false;
  }
  if (deletedMode || allDeleted) return DeletedReadPreset(drive);
  return IsFatChoiceValid(drive.FatChoice, drive.NumberOfFATs()) ? drive.FatChoice : 0;
}
