// What the whole volume says about its clusters, for deciding where a damaged
// chain goes wrong: predecessors in one FAT copy and the clusters of the live tree.
#pragma once

#include <cstdint>
#include <vector>

class TFATdrive;

/// Bit sets over the data clusters, built in one pass over a FAT copy and one walk
/// of the live directory tree. Only a chain that is damaged anyway asks them, so a
/// sound volume never builds them.
class TChainMap {
 public:
  /// Reads FAT copy `copy` (0-based) and walks the live tree from the root (through
  /// the drive's FAT choice). Entries of unreadable FAT sectors count as no link.
  void Build(TFATdrive& drive, uint32_t copy);
  uint32_t Copy() const { return FatCopy; }
  /// Two or more clusters of the FAT link to `cluster`.
  bool IsShared(uint32_t cluster) const { return Test(TwoPredecessors, cluster); }
  /// `cluster` is the first cluster of a live entry.
  bool IsEntryStart(uint32_t cluster) const { return Test(EntryStarts, cluster); }
  /// `cluster` holds records of a live folder.
  bool IsFolderCluster(uint32_t cluster) const { return Test(FolderClusters, cluster); }

 private:
  bool Test(const std::vector<uint64_t>& bits, uint32_t cluster) const {
    if (cluster < 2 || cluster - 2 >= Count) return false;
    return (bits[(cluster - 2) / 64] >> ((cluster - 2) % 64) & 1) != 0;
  }
  void Set(std::vector<uint64_t>& bits, uint32_t cluster) {
    if (cluster >= 2 && cluster - 2 < Count)
      bits[(cluster - 2) / 64] |= uint64_t{1} << ((cluster - 2) % 64);
  }
  void WalkLiveTree(TFATdrive& drive);

  uint32_t FatCopy = 0;
  uint32_t Count = 0;  ///< data clusters covered
  std::vector<uint64_t> Predecessors;
  std::vector<uint64_t> TwoPredecessors;
  std::vector<uint64_t> EntryStarts;
  std::vector<uint64_t> FolderClusters;
};
