// The file allocation table: the whole-table scan read in runs of sectors, the
// free clusters of one copy as a bit set, and the guard every chain walk takes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fat/Boot.h"
#include "fat/Format.h"

/// Reads `count` 512-byte units from volume-relative unit `first` into `buffer`;
/// false when the read fails.
using TUnitReader = std::function<bool(uint32_t first, uint16_t count, void* buffer)>;

/// Visits the entries 2 .. ClusterCount + 1 of the FAT copy at unit `fatStart`
/// in order, reading its sectors in runs through `read`; `visit` (cluster, value)
/// returns false to stop. Units from `unitLimit` on (the medium's end) are not
/// read; entries of sectors that cannot be read are passed over and counted in
/// `unreadable`. False when stopped.
bool ForEachFatEntry(const TFatLayout& layout, uint64_t fatStart, uint64_t unitLimit,
                     const TUnitReader& read, const std::function<bool(uint32_t, uint32_t)>& visit,
                     uint32_t& unreadable);

/// The cluster an entry links to, or 0 when the chain ends there: free, bad, end
/// marks and numbers outside the data clusters all end it.
inline uint32_t LinkedCluster(const TFatLayout& layout, uint32_t value) {
  return layout.IsValidCluster(value) ? value : 0;
}

/// Free clusters of one FAT copy as a bit set over the data clusters.
class TFreeClusterMap {
 public:
  /// Clears the map for `count` data clusters, all in use.
  void Reset(uint32_t count);
  void MarkFree(uint32_t cluster);
  bool IsFree(uint32_t cluster) const;
  /// The first free cluster in first .. last, or 0.
  uint32_t NextFree(uint32_t first, uint32_t last) const;
  /// Free clusters among first .. last.
  uint32_t CountFree(uint32_t first, uint32_t last) const;

 private:
  std::vector<uint64_t> Bits;  ///< bit c - 2 set: cluster c is free
  uint32_t Count = 0;          ///< data clusters covered
};

/// What bounds a walk along a cluster chain: at most a number of steps, and a
/// chain that comes back to a cluster it passed (Brent's loop detection: the
/// walk is compared with a mark that moves on at each power of two, so a loop
/// shows within three times its length plus its lead-in, with no memory).
class TChainGuard {
 public:
  TChainGuard() = default;
  explicit TChainGuard(uint64_t maxSteps) : MaxSteps(maxSteps) {}
  /// Whether the walk may take another step; counts it.
  bool Step() { return Steps++ < MaxSteps; }
  /// Takes the step from `from` to `next`: true when `next` is the mark, a
  /// cluster the walk passed (the first `from` is the first mark). The loop is
  /// then `LoopLength()` steps long.
  bool Revisits(uint32_t from, uint32_t next) {
    if (Mark == 0) Mark = from;
    ++Length;
    if (next == Mark) return true;
    if (Length == Power) {
      Mark = next;
      Power *= 2;
      Length = 0;
    }
    return false;
  }
  uint32_t LoopLength() const { return Length; }

 private:
  uint64_t MaxSteps = UINT64_MAX;
  uint64_t Steps = 0;
  uint32_t Mark = 0;
  uint32_t Power = 1;
  uint32_t Length = 0;
};
