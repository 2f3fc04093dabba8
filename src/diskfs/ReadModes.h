// The ways a file's clusters are read (FAT choices): their list texts, the presets
// for live, deleted and lost items, and the clusters a read takes as the
// condition column judges them. The free-cluster map is fat/Table's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TFATdrive;
class TObject;

/// The list entry of the free-cluster read, after "FAT 1" .. "FAT n".
inline constexpr const char* FreeClustersEntryText = "free clusters";

/// The text of the first entry of every FAT choice list.
inline constexpr const char* NoFatEntryText = "no FAT (consecutive)";

/// "no FAT (consecutive)", "FAT k" or "free clusters".
std::string FatChoiceText(uint8_t choice);
/// The lists that offer a FAT choice: "no FAT (consecutive)", "FAT 1" .. "FAT n",
/// "free clusters". Index k < n + 1 is choice k; index n + 1 the free-cluster read.
std::vector<std::string> FatChoiceList(unsigned fatCopies);
/// The list index of `choice` (0 when the drive has no such copy).
int FatChoiceIndex(uint8_t choice, unsigned fatCopies);
/// The choice at list `index` (0 for an index outside the list).
uint8_t FatChoiceAt(int index, unsigned fatCopies);
/// Whether `choice` names a way this drive can read: 0, a FAT copy it has, or the
/// free-cluster read.
bool IsFatChoiceValid(uint8_t choice, unsigned fatCopies);

/// How deleted items are read unless the user says otherwise: by the free clusters
/// after their first one when the drive's FAT is in use (the usage test found it
/// used and the drive's choice is a FAT copy) or the drive's choice is the
/// free-cluster read; else consecutively.
uint8_t DeletedReadPreset(const TFATdrive& drive);
/// The preset for saving, viewing and listing `item` selected in a folder read in
/// `deletedMode`: lost items consecutively, deleted items (under "Deleted" or a
/// deleted search hit) by `DeletedReadPreset`, the rest by the drive's choice.
uint8_t ReadPresetFor(const TFATdrive& drive, const TObject& item, bool deletedMode);
/// One preset for items saved together: consecutive when any lies under "Lost",
/// the deleted preset in deleted mode or when all are deleted, else the drive's choice.
uint8_t ReadPresetForItems(const TFATdrive& drive, const std::vector<TObject*>& items,
                           bool deletedMode);
/// How an item under "Lost" is read: consecutively, but an exFAT entry set as
/// deleted ones are.
uint8_t LostReadPreset(const TFATdrive& drive, const TObject& item);
/// Whether the item was found by the lost data search or lies below "Lost".
bool LiesUnderLost(const TObject& item);

/// What a read of `size` bytes from `firstCluster` takes, judged in FAT copy 1.
struct TClusterTally {
  uint32_t Free = 0;     ///< clusters taken that are free
  uint32_t Used = 0;     ///< clusters taken that are in use, bad or reserved
  uint32_t Missing = 0;  ///< clusters the size needs beyond the volume's end
  bool AllFree() const { return Used == 0 && Missing == 0 && Free > 0; }
};
/// Tallies every cluster the read with `choice` takes: a folder (size 0 with
/// `clusters` 1) or a file of `size` bytes. A first cluster outside the data
/// clusters counts as one missing cluster.
TClusterTally TallyClusters(TFATdrive& drive, uint32_t firstCluster, uint64_t size, uint8_t choice);
