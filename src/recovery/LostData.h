// Lost data search: finds the directories and files of a FAT or exFAT drive that
// are no longer reachable from its root and puts them into the drive's "Lost" folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diskfs/Drive.h"

class TStatusDialog;
class TFATDirectory;
class TFATFile;
class TObject;
class TBlockStream;
class THeadBytes;

/// The cluster range dialog as the search sees it. The caller of `FindLostData`
/// presets the fields; `Execute` shows the dialog and, on OK, leaves the chosen
/// range in `StartCluster` and `EndCluster`.
class IClusterRangeDialog {
 public:
  virtual ~IClusterRangeDialog() = default;
  /// True when the user confirmed; false leaves the fields as preset.
  virtual bool Execute() = 0;

  uint32_t ClusterCount = 0;     ///< data clusters of the drive
  uint32_t StartCluster = 0;     ///< first cluster of the range (in and out)
  uint32_t EndCluster = 0;       ///< last cluster of the range, inclusive (in and out)
  uint32_t BytesPerCluster = 0;  ///< for the size display
};

/// Presets `rangeDialog` with the whole drive (2 .. ClusterCount + 1) and runs it;
/// when it is confirmed, runs the search over the chosen range. A cancelled dialog
/// changes nothing. `dialog` (the progress dialog) may be null.
void FindLostData(TFATdrive& drive, TStatusDialog* dialog, IClusterRangeDialog& rangeDialog);

/// Empties the drive's "Lost" folder and fills it with the lost directories and
/// files found in clusters `first` .. `last` (inclusive). The range is clamped to
/// the drive's data clusters; an empty range still walks the reachable tree.
/// Cancel in `dialog` (may be null) ends the current pass and skips the rest; what
/// was found stays. Does nothing when the drive has no layout or no "Lost" folder.
/// Never throws.
void FindLostData(TFATdrive& drive, uint32_t first, uint32_t last, TStatusDialog* dialog);

/// One run of the lost data search. `FindLostData` is the usual entry; the steps are
/// public so that their rules can be exercised one by one.
class TLostDataSearch {
 public:
  /// `dialog` must outlive the search. The range is clamped to the data clusters.
  TLostDataSearch(TFATdrive& drive, TStatusDialog& dialog, uint32_t first, uint32_t last);

  /// The whole search: reachable walk, root-area pass (FAT12/16), cluster pass.
  /// On exFAT: the walk of the tree, then the cluster pass for surviving
  /// directory clusters and for files by type in the clusters the bitmap marks
  /// free. The "Lost" folder must already be empty.
  void Run();

  /// Marks the clusters of the directory tree at `cluster` (or, with cluster 0, at
  /// the drive-relative root-area `sector`): its own chain, the sub-directories
  /// that start with "." and "..", and the clusters of its files (the whole chain
  /// when the drive follows a FAT, else as many consecutive clusters as the size
  /// needs). With `removeFound`, the directory itself is taken out of "Lost"; the
  /// sub-directories and files always are, lost folders found earlier included.
  /// Every tree follows its deleted entries too, as its folders list them. With
  /// `runClusters`, the directory is a fragment of that many clusters from
  /// `cluster`. Iterative; every chain walk stops at a loop.
  void WalkDirectory(uint32_t cluster, uint32_t sector, bool removeFound, uint32_t runClusters = 0);

  /// Removes from "Lost" (and frees) the item that starts at `cluster`, or with
  /// cluster 0 the item found in the root area at `sector`.
  void RemoveLostItems(uint32_t cluster, uint32_t sector);

  /// Clusters in use: clusters outside 0 .. last are never marked. Every cluster
  /// the pass went by counts as marked; the others are kept as bits in blocks
  /// made when a cluster in them is first marked, so that a large volume whose
  /// clusters no walk reaches costs next to no memory.
  bool IsMarked(uint32_t cluster) const;
  void Mark(uint32_t cluster);

  uint32_t First() const { return FirstCluster; }
  uint32_t Last() const { return LastCluster; }
  uint32_t LostDirectories() const { return DirectoriesFound; }
  /// Sectors (512 bytes) that the pass's reads could not read.
  uint64_t UnreadableSectors() const { return Unreadable; }
  uint32_t LostFiles() const { return FilesFound; }

 private:
  struct TWalkFrame {
    TDirCursor Cursor;
    uint32_t Cluster = 0;
    uint32_t Sector = 0;
    uint32_t LastSeen = 0;     ///< the chain's cluster read last (its loops end in the reader)
    uint32_t RunClusters = 0;  ///< a fragment: its run of clusters
  };

  bool InRange(uint32_t cluster) const { return cluster >= FirstCluster && cluster <= LastCluster; }
  /// The first steps of a directory walk; false when cancelled.
  bool EnterDirectory(uint32_t cluster, uint32_t sector, bool removeFound,
                      uint32_t runClusters = 0);
  /// Removes from "Lost" the file found by its type at `cluster`, if any.
  void RemoveLostFileAt(uint32_t cluster);
  /// Marks a file's clusters (see `WalkDirectory`); files found by type at its
  /// later clusters leave "Lost".
  void MarkFileClusters(uint32_t firstCluster, uint32_t size);
  void RootAreaPass();
  void ClusterPass();
  /// Lists each run of directory blocks that no walk reached and that starts no
  /// folder as a fragment, after the cluster pass, so that the trees found there
  /// come first.
  void FragmentPass();
  /// Walks a fragment: its entries that another lost tree lists are hidden in it.
  void WalkFragment(TFATDirectory& fragment);
  /// Marks a cluster as reached by a walk (and a fragment block as walked).
  void Claim(uint32_t cluster);
  /// Examines one unmarked cluster of the pass, read here.
  void ExamineCluster(uint32_t cluster, uint32_t& previousFile, std::string& previousType);
  /// Examines one unmarked cluster of the pass whose bytes are at hand.
  void ExamineData(uint32_t cluster, const uint8_t* data, uint32_t& previousFile,
                   std::string& previousType);
  /// The file type test of an unmarked cluster that holds no directory.
  void ExamineFileType(uint32_t cluster, const uint8_t* data, uint32_t& previousFile,
                       std::string& previousType);
  /// A cluster that the FAT marks bad, when the setting skips those.
  bool SkipsAsBad(uint32_t cluster);
  /// Data sectors (numbered in the volume) for the size finders: from the
  /// pass's blocks where they are at hand, else through the drive.
  bool ReadDataSectors(uint32_t sector, uint16_t count, uint8_t* into);
  /// Data sectors through the drive, quietly; a range that touches a sector
  /// whose read failed before, or a skipped area, is read one sector at a time,
  /// so that no sector is tried more than twice and an unreadable one only once
  /// on its own.
  bool ReadTracked(uint32_t sector, uint32_t count, uint8_t* into);
  /// The clusters (first, last) of the areas the pass skipped after a read
  /// error and of every sector whose read failed: not read again after the pass.
  std::vector<std::pair<uint32_t, uint32_t>> UnreadableClusters() const;
  /// A cluster the pass skipped after a read error, still to be examined.
  bool IsDeferred(uint32_t cluster) const;
  /// Examines the clusters the pass skipped, reading each sector once more.
  void DeferredPass(uint32_t& previousFile, std::string& previousType);
  /// Whether any cluster of the `count` from `first` is not marked.
  bool AnyUnmarked(uint32_t first, uint32_t count) const;
  /// The cluster's first data sectors hold no entry after "." and "..", live or
  /// deleted; reads on through the drive when the cluster does not decide.
  bool DirectoryEmpty(uint32_t cluster, const uint8_t* data, uint32_t size);
  TFATDirectory& AddLostDirectory(uint32_t cluster, uint32_t sector, const std::string& name);
  TFATFile& AddLostFile(uint32_t cluster, const std::string& typeText);
  /// Moves the item just added to "Lost" to its place by first cluster.
  TObject& KeepOrdered(TObject& added);
  /// Gives a lost file found by type the size its format records, read from its
  /// first cluster on; marks the clusters it covers, which then belong to it and
  /// are not examined. False (the size stays the setting's, marked estimated)
  /// when no end is found.
  bool SizeLostFile(TFATFile& file, const std::string& typeText);
  /// Names a lost photo by the date it was taken, as its EXIF block records it
  /// ("2024-07-14 13-45-08.jpg"); the name by its cluster stays where it has none.
  /// What it reads serves the size finder after it.
  void NameByMetadata(TFATFile& file, THeadBytes& bytes);
  /// Numbers the names that found files took from metadata where two share one.
  void NumberMetadataNames();
  /// A file found by type at `cluster` whose format needs more than the cluster
  /// to tell it from chance (`ConfirmFileStart`) is one.
  bool ConfirmsLostFile(uint32_t cluster, const std::string& typeText);
  /// A cluster that ends a lost file of type `typeText` being read: it holds a
  /// directory block or starts another file.
  bool EndsLostFile(const uint8_t* data, const std::string& typeText);

  // ---- exFAT (LostExfat.cpp): directory clusters hold entry sets, not records.

  /// A directory cluster that no walk reached, as the cluster pass found it.
  struct TExfatFound {
    uint32_t Cluster = 0;
    bool StartsWithSet = false;  ///< else it starts inside a set of the cluster before
    bool Ends = false;           ///< its directory ends here (an end entry or a short set)
    bool Root = false;           ///< holds the bitmap or up-case entry of a root
    /// The folders its sets name, as their sets give them.
    struct TFolder {
      uint32_t First = 0;
      bool NoFatChain = false;
      uint64_t Length = 0;
    };
    std::vector<TFolder> Folders;
  };
  void RunExfat();
  /// Marks the clusters of the tree from the root, deleted sets included.
  void WalkExfatTree();
  /// A surviving directory cluster: kept for the lost trees, and its files'
  /// clusters claimed so that they are not found again by type.
  bool ExamineExfatDirectory(uint32_t cluster, const uint8_t* data);
  /// Lists the found clusters in "Lost": runs of them that no found set names.
  void ListExfatFound();
  /// Clusters of `count` from `first` that a listed set's file holds.
  void ClaimForFile(uint32_t first, uint64_t count);
  bool ClaimedForFile(uint32_t cluster) const;
  /// The cluster's bytes read as a surviving exFAT directory cluster; when so,
  /// `found` and `files` (first cluster, clusters) take what its sound sets say.
  bool IsExfatDirectoryData(const uint8_t* data, TExfatFound* found,
                            std::vector<std::pair<uint32_t, uint32_t>>* files) const;

  std::vector<TExfatFound> ExfatFound;
  /// Clusters that files of listed sets hold: no file is found by type there,
  /// but a directory still is (a stale set may name reused clusters).
  std::vector<std::unique_ptr<uint8_t[]>> FileBlocks;

  friend class TLostFileBytes;
  /// Walks a lost directory with the cache off (its reads jump about the drive).
  void WalkFound(uint32_t cluster, uint32_t sector);
  void Pump();

  TFATdrive& Drive;
  TStatusDialog& Dialog;
  uint32_t FirstCluster;
  uint32_t LastCluster;
  static constexpr uint32_t MapBlockShift = 18;  ///< 2^18 clusters (32 KiB of bits) per block
  std::vector<std::unique_ptr<uint8_t[]>> MapBlocks;
  /// The pass has gone by the clusters from FirstCluster up to (not including) this.
  uint32_t PassedTo = 0;
  std::vector<TWalkFrame> Stack;
  std::vector<uint8_t> ClusterBuffer;
  TBlockStream* Stream = nullptr;  ///< the cluster pass's blocks, while it runs
  /// Root-area sectors up to here were read by a walk (0: none): they belong to a
  /// root directory already listed or reachable, not to a new lost one.
  uint32_t RootAreaCovered = 0;
  /// Clusters that the pass took for later blocks of a directory, ascending,
  /// and whether a walk read each of them after that.
  std::vector<uint32_t> FragmentBlocks;
  std::vector<uint8_t> FragmentWalked;
  /// First clusters of the entries that lost trees list, with the tree's number.
  std::unordered_map<uint32_t, uint32_t> ListedBy;
  uint32_t TreeNumber = 0;  ///< of the lost tree being walked; 0 the reachable one
  /// The fragment being walked: the first clusters to leave out of it.
  std::vector<uint32_t>* Hidden = nullptr;
  uint32_t DirectoriesFound = 0;
  uint32_t FilesFound = 0;
  /// Cluster ranges (first, last) the pass skipped after a read error, ascending.
  std::vector<std::pair<uint32_t, uint32_t>> Deferred;
  /// The same ranges once the pass is done.
  std::vector<std::pair<uint32_t, uint32_t>> Skipped;
  /// Volume sectors whose read failed, with the tries so far (2: not again).
  std::unordered_map<uint32_t, uint8_t> Tries;
  uint64_t Unreadable = 0;
};
