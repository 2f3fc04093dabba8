// An exFAT volume read through its caller's reader: the boot region, the FAT
// and bounded cluster chains, the allocation bitmap, the up-case table, the
// volume label, and the clusters that hold a file's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "exfat/Boot.h"
#include "exfat/Entries.h"
#include "exfat/Reader.h"
#include "exfat/Upcase.h"

/// `Count` consecutive heap clusters from `First`.
struct TExfatRun {
  uint32_t First = 0;
  uint32_t Count = 0;
  bool operator==(const TExfatRun&) const = default;
};

/// The clusters of a chain or a contiguous stretch, in order.
struct TExfatChain {
  std::vector<TExfatRun> Runs;
  uint64_t Clusters = 0;  ///< sum of the runs' counts
  bool Ended = false;     ///< the FAT ended the chain with its end mark
  std::string Problem;    ///< why the walk stopped early, or empty
};

/// The allocation bitmap: one bit per heap cluster, set when in use.
class TExfatBitmap {
 public:
  /// `bits` as read; clusters past its end count as in use.
  void Assign(std::vector<uint8_t> bits, uint32_t clusterCount);
  bool Loaded() const { return IsLoaded; }
  /// False for clusters outside the heap and where no bitmap was loaded.
  bool IsFree(uint32_t cluster) const;
  /// The first free cluster at `from` or after it (2 when `from` is below the
  /// heap), 0 when there is none.
  uint32_t NextFree(uint32_t from) const;
  uint32_t FreeCount() const;
  /// Clusters of `runs` that are not free (in use, outside the heap, or all
  /// of them when no bitmap was loaded).
  uint64_t InUseCount(const std::vector<TExfatRun>& runs) const;
  /// Clusters of `runs` that the bitmap marks in use or that lie outside the
  /// heap; those past the end of a bitmap shorter than the heap are unknown and
  /// not counted. All of them when no bitmap was loaded.
  uint64_t KnownInUseCount(const std::vector<TExfatRun>& runs) const;

 private:
  std::vector<uint8_t> Bits;
  uint32_t ClusterCount = 0;
  bool IsLoaded = false;
};

/// How the clusters of a deleted file were chosen.
enum class TExfatDeletedRead : uint8_t {
  Contiguous,    ///< a NoFatChain file: its run from the first cluster
  Chain,         ///< its FAT chain, whole and through free clusters only
  FreeClusters,  ///< its first cluster, then the next clusters free in the bitmap
};

/// Where a file's bytes are: the runs of its clusters for its `DataLength`, of
/// which the first `ValidDataLength` bytes are read and the rest are zeros.
struct TExfatFileLayout {
  std::vector<TExfatRun> Runs;
  /// File offset of each run's first byte, so that a read finds its run by
  /// binary search however fragmented the file is.
  std::vector<uint64_t> RunOffsets;
  uint64_t DataLength = 0;
  uint64_t ValidDataLength = 0;  ///< at most DataLength
  uint64_t ClusterBytes = 0;     ///< bytes the runs hold
  std::string Problem;           ///< why the runs fall short or were clamped, or empty
  /// The runs hold every byte that is read from the volume.
  bool Complete() const { return ClusterBytes >= ValidDataLength; }
};

class TExfatVolume {
 public:
  /// Reads the boot region and the root's bitmap, up-case table and label
  /// entries. False (with `Reason`) only when no boot region is usable; a missing
  /// or damaged bitmap or up-case table is a line of `Notes`. `mediumBytes`, when
  /// known (not 0), is how much the reader can give: a volume that claims more is
  /// noted, and read as far as the medium goes.
  bool Open(TExfatReadBytes read, uint64_t mediumBytes = 0);

  TExfatBootRegion Region;
  TExfatBoot Boot;
  TExfatBitmap Bitmap;
  TExfatUpcase Upcase;
  std::string Label;
  std::string Reason;
  /// What the log should say about the volume (backup boot region used, bitmap
  /// length, up-case table checksum...).
  std::vector<std::string> Notes;

  bool ReadBytes(uint64_t offset, uint8_t* out, size_t size) const;
  /// Reads `size` bytes at `offset` inside heap cluster `cluster`.
  bool ReadCluster(uint32_t cluster, uint64_t offset, uint8_t* out, size_t size) const;

  /// Entry `cluster` of the active FAT; false when outside the heap or unreadable.
  bool FatEntry(uint32_t cluster, uint32_t& value) const;
  /// The FAT chain from `first`, at most `maxClusters` clusters: it stops at the
  /// end mark, a link outside the heap, a bad cluster, an unreadable entry or the
  /// first cluster met again (a loop), and never takes more clusters than the heap has.
  TExfatChain Chain(uint32_t first, uint64_t maxClusters) const;
  /// `clusters` clusters from `first`, clamped to the heap's end.
  TExfatChain Contiguous(uint32_t first, uint64_t clusters) const;
  /// The clusters of a file's data: contiguous for `noFatChain`, else its chain.
  TExfatFileLayout FileLayout(uint32_t firstCluster, bool noFatChain, uint64_t validDataLength,
                              uint64_t dataLength) const;
  TExfatFileLayout FileLayout(const TExfatEntrySet& set) const {
    return FileLayout(set.FirstCluster, set.NoFatChain, set.ValidDataLength, set.DataLength);
  }
  /// The clusters of a deleted file (in-use bit clear): a NoFatChain file is its
  /// run; otherwise its chain when the chain is whole and every cluster of it is
  /// free, else its first cluster and the free clusters after it.
  TExfatFileLayout DeletedFileLayout(const TExfatEntrySet& set, TExfatDeletedRead& how) const;
  /// The clusters of a deleted folder of `dataLength` bytes: contiguous for
  /// `noFatChain`; its chain when whole and free; else its first cluster and the
  /// free clusters after it that read as directory entries, since a folder
  /// written among its files has its clusters between theirs.
  TExfatChain DeletedDirectoryChain(uint32_t firstCluster, bool noFatChain,
                                    uint64_t dataLength) const;
  /// Reads file bytes from `offset`; bytes past the valid length are zeros and
  /// nothing is read past the data length (`got` says how much came). False when
  /// a needed cluster is missing from the layout or unreadable.
  bool ReadFile(const TExfatFileLayout& layout, uint64_t offset, uint8_t* out, size_t size,
                size_t& got) const;

 private:
  void LoadRootEntries();
  TExfatFileLayout LayoutOf(TExfatChain chain, uint64_t needed, uint64_t validDataLength,
                            uint64_t dataLength) const;
  bool ReadChainBytes(const TExfatChain& chain, uint64_t size, std::vector<uint8_t>& out) const;

  TExfatChain FindDeletedDirectory(uint32_t firstCluster, bool noFatChain,
                                   uint64_t dataLength) const;

  TExfatReadBytes Read;
  struct TDeletedDirectory {
    bool NoFatChain = false;
    uint64_t DataLength = 0;
    TExfatChain Chain;
  };
  mutable std::unordered_map<uint32_t, TDeletedDirectory> DeletedDirectories;
  // One block of the FAT, as FAT walks read neighbouring entries.
  mutable std::vector<uint8_t> FatBlock;
  mutable uint64_t FatBlockStart = UINT64_MAX;
};
