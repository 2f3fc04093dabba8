// One FAT12/16/32 volume on a device: boot sector and layout, FAT entries and
// cluster chains, the directory record reader with long names, chunked file
// reads, and the four top folders. Everything here only reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fat/Boot.h"
#include "fat/Format.h"
#include "fat/LongNames.h"
#include "fat/Table.h"

class TDevice;
class TExfatVolume;
class TFATAnalyser;
class TFATFile;
class TFATDirectory;
class TChainMap;
class ITreeView;
class IListView;

// Bits of `DriveFlags`.
inline constexpr uint8_t DriveFlagLost = 1;        // found by the lost drive search
inline constexpr uint8_t DriveFlagRebuilt = 2;     // rebuilt without a boot sector
inline constexpr uint8_t DriveFlagNoFatLinks = 4;  // the FAT holds no chain links

/// FAT choice: 0 consecutive clusters, k the chain in FAT copy k, and this value:
/// from the first cluster on, each next cluster that is free in FAT copy 1 (file
/// reads go on from cluster 2 after the last cluster, up to the first).
inline constexpr uint8_t FatChoiceFreeClusters = 0xFF;

/// The short name of a directory entry as shown (`ShortNameText` with its
/// lower-case flags and the code page setting).
std::string EntryShortName(const TDirEntry& entry);

/// Position in a directory. Start a subdirectory with {first cluster, 0, 0}, the
/// FAT12/16 root with {0, RootDirSector, 0}, the FAT32 root with {RootCluster, 0, 0}
/// (see `TFATdrive::StartDirCursor`).
struct TDirCursor {
  uint32_t Cluster = 0;  ///< 0: a root area read sector by sector from `Sector`
  uint32_t Sector = 0;   ///< drive-relative root-area sector (Cluster 0 only)
  uint32_t Index = 0;  ///< record (GetNextRecord) or sector (ReadDataSec) within the cluster/sector
  uint32_t Steps = 0;  ///< records or sectors taken so far; bounds every walk
  /// Root area only: the first sector past it; 0 = read on to the end of the volume
  /// (rebuilt drives with 0 root entries, root areas found by the lost data search).
  uint32_t EndSector = 0;
  /// A run of consecutive clusters read whatever the FAT choice (a directory
  /// fragment): the first cluster past it; 0 = none.
  uint32_t RunEnd = 0;
  /// The clusters taken: a chain that comes back to a cluster it has passed ends there.
  TChainGuard Loop;
};

/// Why a file's data ends before its size (`TFileReadState::End`).
enum class TDataEnd : uint8_t {
  None,           ///< the data reaches the size
  EndMark,        ///< the chain's end mark comes early
  FreeCluster,    ///< the chain reaches a cluster marked free
  BadCluster,     ///< the chain reaches a cluster marked bad or reserved
  OutsideData,    ///< a link leads outside the data clusters
  Loop,           ///< the chain comes back to a cluster it passed
  SharedCluster,  ///< the chain runs into another chain (a cluster with two predecessors)
  EntryStart,     ///< the chain runs onto another entry's first cluster
  FolderCluster,  ///< the chain runs onto a cluster of a folder
  VolumeEnd,      ///< consecutive clusters run past the last cluster
  NoFreeCluster,  ///< the free clusters are used up
  MediumEnd,      ///< the data runs past the medium's end (the volume is larger)
  UnreadableFat,  ///< the FAT entry of a cluster cannot be read in any copy
};

/// `Count` bytes from byte `First` of a file.
struct TByteRange {
  uint64_t First = 0;
  uint64_t Count = 0;
};

/// `Count` clusters from `First`, one after another on the disk.
struct TClusterRun {
  uint32_t First = 0;
  uint32_t Count = 0;
};

/// Sectors a read passed over unread: `Count` drive-relative sectors from
/// `Sector`, holding the file's bytes from `First` on.
struct TPassedRun {
  uint64_t First = 0;
  uint32_t Sector = 0;
  uint32_t Count = 0;
};

/// State of a chunked file read (`InitFileRead`, `ReadFileData`, `SeekFileData`).
struct TFileReadState {
  uint32_t FirstCluster = 0;
  uint32_t CurrentCluster = 0;
  uint64_t Position = 0;  ///< bytes
  uint64_t Size = 0;      ///< bytes (exFAT files pass 4 GiB)
  /// Set by `JudgeFileData` (the first read or seek does it): the bytes the read
  /// delivers before the data goes wrong (at most `Size`), and why it ends early.
  bool Judged = false;
  uint8_t JudgedChoice = 0;
  uint64_t SoundBytes = 0;
  TDataEnd End = TDataEnd::None;
  uint32_t EndCluster = 0;  ///< the cluster where it goes wrong
  /// exFAT: the file's clusters follow one another whatever the FAT choice (a
  /// NoFatChain file), and the bytes from `ValidBytes` on read as zeros.
  bool Contiguous = false;
  uint64_t ValidBytes = UINT64_MAX;
  /// exFAT, once decided: 1 the free-cluster read follows the file's FAT chain, 2 not.
  uint8_t FreeReadFollowsChain = 0;
  /// Bytes the reads so far could not read and delivered as zeros, in file
  /// order, touching ranges joined.
  std::vector<TByteRange> Unreadable;
  /// Over a bad area (`ReadFileClusters`): sectors that failed in a row, the
  /// ones still to pass over unread, the next step, and the last sector given as
  /// zeros (drive-relative; 0 none), which a read that comes back to it takes
  /// as zeros again without a second question.
  uint32_t FailedInRow = 0;
  uint32_t PassOver = 0;
  uint32_t PassStep = 0;
  uint32_t ZeroSector = 0;
  /// A file rebuilt from fragments: its clusters, run by run, which the reads
  /// follow whatever the FAT choice. Empty for every other file.
  std::vector<TClusterRun> Fragments;
  /// The sectors passed over unread, in file order, for `ComeBackToPassedOver`.
  std::vector<TPassedRun> PassedOver;
};

/// Removes `count` bytes from `first` from `state.Unreadable`.
void RemoveUnreadableBytes(TFileReadState& state, uint64_t first, uint64_t count);

/// Adds `count` bytes from `first` to `state.Unreadable`, joining what touches.
void AddUnreadableBytes(TFileReadState& state, uint64_t first, uint64_t count);

/// "chain ends after N of M bytes: it loops back to cluster 5" (FAT chains) or
/// "data ends after N of M bytes: ..." (consecutive and free clusters); empty when
/// the data reaches the size.
std::string DataEndText(const TFileReadState& state);

/// "FAT12", "FAT16", "FAT32", "exFAT" or "none".
std::string FatTypeName(uint8_t fatType);

/// The abstract drive whose operations the front ends call.
class TCustomDrive {
 public:
  TCustomDrive();
  virtual ~TCustomDrive();
  TCustomDrive(const TCustomDrive&) = delete;
  TCustomDrive& operator=(const TCustomDrive&) = delete;

  /// Reads `count` drive-relative sectors (absolute sector = sector + `StartSector`).
  /// False when the device read fails or the sum leaves 32 bits.
  virtual bool ReadSectors(uint32_t sector, uint16_t count, bool showErrors, void* buffer) = 0;
  /// Reads and checks the boot sector, computes the layout and creates the top
  /// folders. False when the sector cannot be read (no top folders then) or the
  /// layout is refused (top folders exist, but read nothing).
  virtual bool ReadBootSector(bool quiet) = 0;
  /// Adds the four top nodes and sets the tree's RootNode .. SearchedNode.
  virtual void BuildTree(ITreeView& tree) = 0;
  /// Adds the six list columns Name, Size, Date modified, Cluster, Condition, Type.
  virtual void AddListColumns(IListView& list) = 0;

  /// `units` (512-byte units, as the sector fields below) in the device's own
  /// sectors, for what is shown.
  uint64_t InDeviceSectors(uint64_t units) const;

  TDevice* Device = nullptr;  ///< not owned
  std::string Caption;        ///< volume label, decoded from the DOS code page
  uint8_t DriveFlags = 0;     ///< DriveFlagLost | DriveFlagRebuilt | DriveFlagNoFatLinks
  uint32_t BootSector = 0;    ///< absolute sector of the boot sector
  uint32_t StartSector = 0;   ///< absolute sector that drive-relative sector 0 stands for
  uint32_t SectorCount = 0;   ///< size as the finder knew it; 0 when unknown
  std::unique_ptr<TFATDirectory> RootFolder;
  std::unique_ptr<TFATDirectory> DeletedFolder;
  std::unique_ptr<TFATDirectory> LostFolder;
  std::unique_ptr<TFATDirectory> SearchedFolder;
};

/// The layout fields (`ClusterCount`, `FirstDataSector` ...) are the volume's
/// `TFatLayout`, set by `ComputeLayout`.
class TFATdrive : public TCustomDrive, public TFatLayout {
 public:
  TFATdrive();
  ~TFATdrive() override;

  bool ReadSectors(uint32_t sector, uint16_t count, bool showErrors, void* buffer) override;
  bool ReadBootSector(bool quiet) override;
  void BuildTree(ITreeView& tree) override;
  void AddListColumns(IListView& list) override;

  // --- Boot record fields, decoded from `BootRecord` at each call. Sector counts
  // are in the layer's 512-byte units (the boot sector's count x `UnitsPerSector`).
  /// As the boot sector says (512, or 1024 .. 4096 for volumes of larger sectors).
  uint16_t BytesPerSector() const;
  uint32_t SectorsPerCluster() const;
  uint32_t ReservedSectors() const;
  uint8_t NumberOfFATs() const;
  uint16_t RootEntries() const;
  uint8_t MediaDescriptor() const;
  /// The 8 bytes at 0x03 as they stand.
  std::string OEMName() const;

  /// Drive-relative first sector of `cluster`, 64-bit so that no damaged value wraps.
  /// Only meaningful for valid clusters (`IsValidCluster`).
  uint64_t ClusterToSector(uint32_t cluster) const;
  /// Sets `Caption` to the volume label in the root directory, trailing blanks
  /// trimmed, where there is a live one; otherwise it stays the boot sector's copy.
  void ReadRootLabel();
  /// Creates the four top folders (replacing any earlier ones).
  void CreateTopFolders();
  /// Copies `bootRecord` into `BootRecord` and computes the layout from it, its
  /// sector fields scaled into 512-byte units. False (with "Bad parameters ..."
  /// unless quiet) when a divisor is zero or the areas do not fit; false with a
  /// refusal message for a sector size other than 512 .. 4096, clusters above
  /// `MaxClusterBytes` or a volume beyond 2 TiB. `LayoutValid` tells the readers
  /// whether to read; `LayoutProblem` says why not.
  bool ComputeLayout(const std::array<uint8_t, BootRecordSize>& bootRecord, bool quiet);
  /// Entry `n` of FAT copy `i` + 1 (0-based `i`); 0 on a bad argument (logged) or an
  /// unreadable layout. A sector of the copy that cannot be read is read from the
  /// other copies; where none can be read the answer is 0 with `FatEntryLost` set.
  uint32_t GetFAT(uint32_t n, uint32_t i);
  /// The last `GetFAT` found its entry unreadable in every copy.
  bool FatEntryLost = false;
  /// From the first end mark of the FAT type's width (`FatWidths`) on. Bad marks are not ends.
  bool IsEndOfChain(uint32_t value) const;
  /// The cluster after `cluster` under `fatChoice` (0 consecutive, k FAT copy k, or
  /// `FatChoiceFreeClusters`), or 0 when the chain ends there: end mark, free, bad,
  /// outside the data clusters, or no free cluster left.
  uint32_t NextCluster(uint32_t cluster, uint8_t fatChoice);
  /// Visits the entries 2 .. ClusterCount + 1 of FAT copy `copy` (0-based) in order,
  /// reading its sectors in runs; `visit` (cluster, value) returns false to stop.
  /// A sector that cannot be read is read from the other copies; the entries of one
  /// that no copy holds readable are passed over (their count in `lost`). False
  /// when stopped.
  bool ForEachFATEntry(uint32_t copy, const std::function<bool(uint32_t, uint32_t)>& visit,
                       uint32_t* lost = nullptr);
  /// Whether `cluster` is free in FAT copy 1 (false for numbers outside the data clusters).
  bool IsClusterFree(uint32_t cluster);
  /// The first cluster above `cluster` that is free in FAT copy 1, or 0 when none is left.
  uint32_t NextFreeCluster(uint32_t cluster);
  /// Free clusters of FAT copy 1 among first .. last (both within the data clusters).
  uint32_t CountFreeClusters(uint32_t first, uint32_t last);
  /// Moves the cursor to its directory's next cluster; false at the chain's end or
  /// when the chain has come back to a cluster it passed. Read by consecutive
  /// clusters, the directory also ends at a cluster that holds no directory
  /// entries (it belongs to a file).
  bool AdvanceDirCursor(TDirCursor& cursor);
  /// The first sector of `cluster` holds directory entries or the end mark.
  bool ClusterHoldsDirectoryEntries(uint32_t cluster);

  /// A cursor at the start of the directory with this first cluster, or (cluster 0)
  /// of the root area at this drive-relative sector. The drive's own fixed root area
  /// ends at its last sector; other root-area sectors read on to the volume's end.
  TDirCursor StartDirCursor(uint32_t firstCluster, uint32_t rootAreaSector) const;
  /// A cursor over the `count` consecutive clusters from `firstCluster`, read as
  /// one directory whatever the FAT choice. Long-name records before the run's
  /// first short entry are passed over (the run begins inside a name, or a deleted
  /// one that cannot tell): that entry keeps its short name.
  TDirCursor StartRunCursor(uint32_t firstCluster, uint32_t count);
  /// The next 512-byte sector of a directory or cluster chain into `destination`
  /// (512 bytes). False at the chain's end, on a bad cursor or after `MaxDirEntries`
  /// worth of sectors (a FAT chain: its clusters, at most the cluster count).
  bool ReadDataSec(TDirCursor& cursor, uint8_t* destination);
  /// The next raw 32-byte record. False at the chain's end, on a bad cursor, at the
  /// end of the volume (root area) or after `MaxDirEntries` records (a FAT chain: its
  /// clusters, at most the cluster count).
  bool GetNextRecord(TDirCursor& cursor, TDirEntry& entry);
  /// Joins the run of long-name entries starting at `entry` (at most 20 slots,
  /// across clusters as the directory is read); afterwards `entry` is the record
  /// that follows. False when `entry` does not start a run or the directory ends
  /// inside it.
  bool ReadLongName(TDirCursor& cursor, std::string& name, TDirEntry& entry);
  /// `ReadLongName` with what the run tells about itself.
  bool ReadLongNameRun(TDirCursor& cursor, TDirEntry& entry, TLongNameRun& run);
  /// The name of the short `entry` that follows `run`: the long name when the run
  /// is the entry's and whole; otherwise the short name, with the long extension
  /// when the short one is it cut short and the run still holds the name's end.
  static std::string NameOfRun(const TLongNameRun& run, const TDirEntry& entry);
  /// Whether a deleted record holds what no writer leaves in a file's entry (bad
  /// name bytes, reserved attribute bits, a cluster outside the data clusters, a
  /// size beyond the data area, an impossible date or time), with the reason.
  bool IsNoFileRecord(const TDirEntry& entry, std::string& reason) const;
  /// The next entry with its long or short name (UTF-8, see `ShortNameText`). Deleted records
  /// are skipped unless `includeDeleted`, and those that are no file always (logged);
  /// long-name slots that name no entry are passed over. False at the directory's end (a record
  /// starting with 0, or the reader's end).
  bool GetNextEntry(TDirCursor& cursor, bool includeDeleted, std::string& name, TDirEntry& entry);

  static void InitFileRead(uint32_t firstCluster, uint64_t size, TFileReadState& state);
  /// `InitFileRead` for `file`, with what an exFAT entry set adds (contiguous
  /// clusters, the valid length).
  static void InitFileRead(const TFATFile& file, TFileReadState& state);
  /// Decides how many bytes of the file's data are sound under `fatChoice` and why
  /// the rest is not (`SoundBytes`, `End`, `EndCluster`). A FAT chain is cut before
  /// an early end mark, a cluster marked free or bad (the first cluster is kept), a
  /// link outside the data clusters, the step that comes back to a cluster it passed,
  /// and, for a chain cut anyway, before a cluster it shares with another chain or
  /// that starts another live entry or belongs to a live folder. Consecutive
  /// clusters end at the volume's last cluster; free clusters continue at cluster 2
  /// once and end where none is left. A chain longer than the size is sound.
  void JudgeFileData(TFileReadState& state, uint8_t fatChoice);
  /// Reads up to `count` bytes at the state's position, never past the sound bytes
  /// (`JudgeFileData`): true with 0 bytes there and at the end of the file; false
  /// past the end, or when the first cluster is not a data cluster. A failed sector
  /// read still counts its (stale) bytes and ends the call early.
  /// Once the file is read: tries the sectors passed over unread, once each,
  /// from the far edge of each passed run back up to the first that fails (the
  /// trimming of a rescue copy), and hands what reads to `write` (file position,
  /// bytes), which puts it in place; those bytes leave `state.Unreadable`. False
  /// when `write` fails. The read-fault answers are not asked: these sectors
  /// are already counted unreadable.
  bool ComeBackToPassedOver(
      TFileReadState& state,
      const std::function<bool(uint64_t position, const uint8_t* data, size_t size)>& write);
  bool ReadFileData(TFileReadState& state, uint32_t count, uint32_t& bytesRead, uint8_t fatChoice,
                    void* destination);
  /// Where the next bytes of a chunked read lie when they are one piece of the
  /// device: from a cluster boundary, the clusters that follow one another on the
  /// disk as the read steps on them, at most `count` bytes, the last cluster cut at
  /// the file's end. `sector` is the device's absolute sector of the first byte and
  /// `next` the state after reading them. False wherever the read would do more
  /// than read those bytes (not on a cluster boundary, a cluster outside the data
  /// area, no free cluster left, past the end, a sector known unreadable):
  /// `ReadFileData` then reads them.
  bool FileRunAt(const TFileReadState& state, uint32_t count, uint8_t fatChoice, uint64_t& sector,
                 uint32_t& bytes, TFileReadState& next);
  /// Whether the clusters a read of `file` with `fatChoice` takes touch a sector
  /// the device knows unreadable; no data is read. False at once when none is.
  bool TouchesKnownUnreadable(const TFATFile& file, uint8_t fatChoice);
  /// Moves the state to `position`. False (state unchanged but judged) when the first
  /// cluster is 0, position >= size, or the sound data ends before the position.
  bool SeekFileData(TFileReadState& state, uint64_t position, uint8_t fatChoice);
  /// Walks `bytePosition / BytesPerCluster` links from `cluster`. False when an end
  /// of chain is met with links to go; `cluster` is then the last cluster reached.
  bool SkipClusters(uint32_t& cluster, uint64_t bytePosition, uint8_t fatChoice);

  /// An exFAT volume: its boot region, bitmap, up-case table and label (the
  /// layout fields above are set from it); nullptr on FAT volumes.
  std::unique_ptr<TExfatVolume> Exfat;
  bool IsExfat() const { return FATType == FatTypeExfat && Exfat != nullptr; }

  uint8_t FatChoice = 0;  ///< 0 consecutive clusters, k follow FAT copy k
  bool SkipBadClusters = false;
  std::array<uint8_t, BootRecordSize> BootRecord{};
  /// Why the layout is not valid ("Unsupported sector size: ..."); empty when it is.
  std::string LayoutProblem;
  std::array<uint8_t, 2 * FatSectorSize> FATBuffer{};
  uint32_t FATBufferSector = 0;  ///< 0 = none
  /// Reads drive-relative FAT sector `sector` of copy `copy`, or where it fails the
  /// same sector of another copy (said once per sector). False when none can be read.
  bool ReadFatSector(uint32_t sector, uint32_t copy, uint8_t* buffer);
  /// FAT sectors already said to be unreadable (drive-relative), and those no copy
  /// holds readable: not asked for again.
  std::set<uint32_t> FatSectorsSaid;
  std::set<uint32_t> FatSectorsLost;
  /// Folder sectors already said to be unreadable.
  std::set<uint32_t> DirSectorsSaid;
  /// Reads folder sector `sector` into `DirBuffer`; false (said once) when it cannot
  /// be read.
  bool ReadDirSector(uint32_t sector, const TDirCursor& cursor);
  std::array<uint8_t, FatSectorSize> DirBuffer{};
  uint32_t DirBufferSector = 0;
  std::array<uint8_t, FatSectorSize> DataBuffer{};
  uint32_t DataBufferSector = 0;
  /// Owned; the analyser's drive tests. The recovery layer makes it at first use
  /// (`AnalyserOf`), so the drive needs no more of it than its name.
  std::shared_ptr<TFATAnalyser> Analyser;
  /// Set by a successful `ComputeLayout`; while false the FAT, directory and data
  /// readers read nothing (damaged or refused boot sector).
  bool LayoutValid = false;
  /// Free clusters of FAT copy 1, read once when first asked; reset with the layout.
  std::unique_ptr<TFreeClusterMap> FreeMap;
  /// Predecessors in one FAT copy and the clusters of the live tree, built at the
  /// first damaged chain; reset with the layout.
  std::unique_ptr<TChainMap> ChainMap;

 private:
  /// The free-cluster map of FAT copy 1 (exFAT: of the bitmap), read at the first call.
  TFreeClusterMap& FreeClusters();
  /// `ReadFileData` before the bytes past an exFAT file's valid length are zeroed.
  bool ReadFileClusters(TFileReadState& state, uint32_t count, uint32_t& bytesRead,
                        uint8_t fatChoice, void* destination);
  /// Reads `units` drive-relative sectors from `first`, in as many calls as the
  /// 16-bit count needs (clusters of up to 32 MiB).
  bool ReadUnits(uint32_t first, uint32_t units, uint8_t* out);
  /// `FileRunAt` whatever the sectors of the run.
  bool FindFileRun(const TFileReadState& state, uint32_t count, uint8_t fatChoice, uint64_t& sector,
                   uint32_t& bytes, TFileReadState& next);
  /// One data sector into `DataBuffer` for a file's read, or zeros there
  /// (`DataBufferSector` stays off it) where it cannot be read and the answer is
  /// to skip it; false when the answer is to stop.
  bool ReadFileSector(TFileReadState& state, uint32_t sector);
  /// Whether a directory reader that has taken `steps` records (or sectors, whose
  /// format limit is `formatLimit`) may take another one.
  bool DirectoryGoesOn(const TDirCursor& cursor, uint32_t steps, uint32_t formatLimit);
  /// A deleted record that is no file (`IsNoFileRecord`); logged.
  bool IsLeftOut(const TDirEntry& entry) const;
  /// The cluster a chunked read of the file starting at `firstCluster` steps on
  /// after `cluster`, or 0 when nothing follows. Free clusters continue at cluster 2
  /// after the last one and stop before the first cluster.
  uint32_t ReadStepCluster(uint32_t firstCluster, uint32_t cluster, uint8_t fatChoice);
  /// `ReadStepCluster` for the file read by `state`: through its fragments where
  /// it has them.
  uint32_t StepCluster(const TFileReadState& state, uint32_t cluster, uint8_t fatChoice);
  /// The clusters from `first` (at least 1, at most `maxClusters`) that lie one
  /// after another on the disk as the read steps on them; `after` is the cluster
  /// stepped on after the last of them.
  uint32_t ConsecutiveClusters(const TFileReadState& state, uint32_t first, uint32_t maxClusters,
                               uint8_t fatChoice, uint32_t& after);
  /// The sound clusters of the chain in FAT copy `copy` from `first`, at most
  /// `needed`; `why` and `at` say where it goes wrong.
  uint32_t JudgeChain(uint32_t first, uint32_t needed, uint32_t copy, TDataEnd& why, uint32_t& at);
};
