// exFAT volumes in the browsing model: what an entry set adds to a file or a
// folder, opening the volume on a drive, and listing its folders. The drive's
// FAT readers, chains and free clusters serve exFAT as they serve FAT; only the
// boot region, the directory sets and the bitmap are exFAT's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exfat/Entries.h"
#include "exfat/Reader.h"
#include "exfat/Volume.h"
#include "fat/Format.h"

class TFATdrive;
class TFATDirectory;
class TObject;
struct TFileReadState;

/// What an exFAT entry set tells of its file or folder beyond the fields that
/// FAT entries share with it (nullptr on FAT volumes).
struct TExfatEntryInfo {
  bool NoFatChain = false;  ///< contiguous clusters; the FAT says nothing of them
  uint64_t ValidDataLength = 0;
  uint64_t DataLength = 0;
  uint16_t Attributes = 0;  ///< all 16 bits as stored
  TExfatTime Created;
  TExfatTime Modified;
  TExfatTime Accessed;
  bool ChecksumOk = true;
  /// Why the set is damaged (checksum, cut short, name hash), or empty.
  std::string Problem;
};

/// A reader of the drive's bytes for the exFAT leaf, offsets from the drive's
/// first sector.
TExfatReadBytes ExfatReaderOf(TFATdrive& drive);

/// Whether the drive's boot sector, or its backup 12 sectors on, is an exFAT one.
bool HoldsExfatBootRegion(TFATdrive& drive, const uint8_t* bootSector, size_t size);

/// Opens the exFAT volume of the drive: its boot region (the backup when the main
/// one is damaged; the log says so), the bitmap, the up-case table and the label,
/// and lays the drive out from it. False, with `LayoutProblem` set, when no boot
/// region is usable or the layer cannot read the volume.
bool OpenExfatVolume(TFATdrive& drive, bool quiet);

/// Loads the entry sets of an exFAT folder into `list` as `LoadChildren` does for
/// FAT folders, with the same modes.
void LoadExfatChildren(TFATDirectory& folder, bool includeDeleted, bool deletedFilesOnly,
                       std::vector<std::unique_ptr<TObject>>& list);

/// True when the exFAT folder holds a folder set (the mode's sets only).
bool ExfatFolderHoldsFolders(TFATDirectory& folder, bool deletedMode);

/// Walks the live tree from the root: `folderCluster` for each cluster of a
/// folder (false: met before, the folder is not read again), `entryStart` for the
/// first cluster of each live file or folder.
void WalkExfatLiveTree(TFATdrive& drive, const std::function<bool(uint32_t)>& folderCluster,
                       const std::function<void(uint32_t)>& entryStart);

/// The FAT choice an exFAT file's read takes for `fatChoice`: a NoFatChain file
/// is its contiguous run whatever the choice; the free-cluster read follows the
/// file's FAT chain where that is still whole through clusters free in the bitmap
/// (a deleted file's chain survives its deletion).
uint8_t ExfatReadChoice(TFATdrive& drive, TFileReadState& state, uint8_t fatChoice);

/// The moment an exFAT timestamp stands for, as seconds since 1970 UTC and its
/// hundredths: the writer's local time less its UTC offset, or, where no valid
/// offset was kept, this machine's local time. False for a timestamp that names
/// no real moment.
bool ExfatTimeAsUnix(const TExfatTime& time, int64_t& seconds, int& hundredths);

/// The timestamp in this machine's local time as DOS time and date words (2 s
/// steps), as the lists show FAT entries; false when it is invalid or falls
/// outside the DOS years (1980..2107).
bool ExfatTimeAsLocalDos(const TExfatTime& time, uint16_t& dosTime, uint16_t& dosDate);

/// Names compare through the volume's up-case table on exFAT, else without
/// regard to ASCII case.
bool SameNameOnDrive(const TFATdrive& drive, const std::string& a, const std::string& b);
