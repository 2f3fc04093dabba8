// The whole-FAT scan and the free-cluster map.
#include "fat/Table.h"

#include <algorithm>
#include <bit>

namespace {

// Sectors read at a time by the FAT scan. 48 sectors hold a whole number of entries
// of every FAT type (16384 FAT12 entries), so no entry straddles two runs.
constexpr uint32_t ScanRunSectors = 48;

}  // namespace

// True means only that `visit` never asked to stop: the scan also ends early, still with true, at
// the FAT's own end or the medium's. `unreadable` is added to, not reset, and grows by one for
// each failed sector, not each entry.
bool ForEachFatEntry(const TFatLayout& layout, uint64_t fatStart, uint64_t unitLimit,
                     const TUnitReader& read, const std::function<bool(uint32_t, uint32_t)>& visit,
                     uint32_t& unreadable) {
  const TFatWidth& width = FatWidthOf(layout.FATType);
  if (width.Bits == 0 || layout.ClusterCount == 0) return true;
  const auto entriesPerRun =
      static_cast<uint32_t>(FatEntriesIn(width, ScanRunSectors * FatSectorSize));
  const uint32_t entryBytes = width.Bits == 32 ? 4 : 2;
  // Clusters are numbered from 2, so 100 clusters end at entry 101.
  const uint64_t lastEntry = uint64_t{layout.ClusterCount} + 1;
  std::vector<uint8_t> run(ScanRunSectors * FatSectorSize);
  std::vector<bool> readable(ScanRunSectors);
  bool stopped = false;
  for (uint64_t runStart = 0; runStart <= lastEntry && !stopped; runStart += entriesPerRun) {
    const uint64_t runSector = runStart / entriesPerRun * ScanRunSectors;
    // Entries past the FAT's own sectors are not recorded anywhere.
    if (runSector >= layout.SectorsPerFAT) break;
    const uint32_t sectors =
        static_cast<uint32_t>(std::min<uint64_t>(ScanRunSectors, layout.SectorsPerFAT - runSector));
    const uint64_t first = fatStart + runSector;
    // The reader takes 32-bit unit numbers, so a run past that range must not be narrowed.
    if (first >= unitLimit || first + sectors > UINT32_MAX) break;
    if (read(static_cast<uint32_t>(first), static_cast<uint16_t>(sectors), run.data())) {
      std::fill(readable.begin(), readable.begin() + sectors, true);
    } else {
      // A failed run is read again sector by sector, so one bad sector costs only the entries that
      // touch it.
      for (uint32_t s = 0; s < sectors; ++s) {
        readable[s] = read(static_cast<uint32_t>(first + s), 1, &run[s * FatSectorSize]);
        if (!readable[s]) ++unreadable;
      }
    }
    const uint64_t runEnd = std::min<uint64_t>(runStart + entriesPerRun - 1, lastEntry);
    for (uint64_t n = std::max<uint64_t>(runStart, 2); n <= runEnd; ++n) {
      // FAT12 packs two entries in three bytes, so parity matters; runs start at even entries,
      // which keeps it the same for `n - runStart` and `n`.
      const auto offset = static_cast<uint32_t>(FatEntryOffset(width, n - runStart));
      const uint32_t lastByte = offset + entryBytes - 1;
      // In a short last run the buffer's tail still holds the run before.
      if (lastByte >= sectors * FatSectorSize) break;
      // A FAT12 entry can span two sectors: entry 341 takes bytes 511 and 512.
      if (!readable[offset / FatSectorSize] || !readable[lastByte / FatSectorSize]) continue;
      if (!visit(static_cast<uint32_t>(n), FatEntryAt(width, &run[offset], n))) {
        stopped = true;
        break;
      }
    }
  }
  return !stopped;
}

// ---------------------------------------------------------------------------
// TFreeClusterMap

void TFreeClusterMap::Reset(uint32_t count) {
  Count = count;
  Bits.assign((uint64_t{Count} + 63) / 64, 0);
}

void TFreeClusterMap::MarkFree(uint32_t cluster) {
  // Testing for below 2 first keeps the subtraction from wrapping.
  if (cluster < 2 || cluster - 2 >= Count) return;
  const uint32_t bit = cluster - 2;
  Bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

// Clusters outside the map count as in use.
bool TFreeClusterMap::IsFree(uint32_t cluster) const {
  if (cluster < 2 || cluster - 2 >= Count) return false;
  const uint32_t bit = cluster - 2;
  return (Bits[bit / 64] >> (bit % 64) & 1) != 0;
}

uint32_t TFreeClusterMap::NextFree(uint32_t first, uint32_t last) const {
  if (first < 2) first = 2;
  if (Count == 0 || first > last || first - 2 >= Count) return 0;
  // Here `last` is at least 2, and a `last` beyond the map is cut to its final bit.
  const uint32_t end = std::min<uint64_t>(uint64_t{last} - 2, uint64_t{Count} - 1);
  uint32_t bit = first - 2;
  while (bit <= end) {
    // The shift drops clusters before the start. From cluster 7 (bit 5) with 10 free (bit 8),
    // three zeros follow: 5 + 3 + 2 gives 10.
    uint64_t word = Bits[bit / 64] >> (bit % 64);
    if (word != 0) {
      const uint32_t found = bit + static_cast<uint32_t>(std::countr_zero(word));
      return found <= end ? found + 2 : 0;
    }
    // On to the next word's first bit: 70 becomes 128.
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
    // Keeps bits up to `end`: 69 leaves bits 0 to 5. At 63 the shift would be by 64, which is
    // undefined, and the whole word counts anyway.
    if (word == end / 64 && end % 64 != 63) bits &= (uint64_t{1} << (end % 64 + 1)) - 1;
    total += static_cast<uint32_t>(std::popcount(bits));
  }
  return total;
}
