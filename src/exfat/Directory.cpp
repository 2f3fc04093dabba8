// The entry sets of an exFAT directory, read entry by entry across its clusters.
#include "exfat/Directory.h"

#include <algorithm>
#include <utility>

#include "common/Format.h"

namespace {

// The unit a failing read loses: the read path's sector.
constexpr uint32_t UnitBytes = 512;

}  // namespace

TExfatDirectory::TExfatDirectory(const TExfatVolume& volume, uint32_t firstCluster, bool noFatChain,
                                 uint64_t dataLength)
    : Volume(volume) {
  const uint64_t clusterBytes = volume.Boot.BytesPerCluster();
  const uint64_t bytes = std::min(dataLength, ExfatMaxDirectoryBytes);
  // Rounded up so that a partly used last cluster counts: 5000 bytes in 4096-byte clusters give
  // (5000 + 4095) / 4096 = 2. Capping the length first keeps the sum from overflowing for the
  // root's UINT64_MAX.
  const uint64_t clusters = (bytes + clusterBytes - 1) / clusterBytes;
  Take(
      noFatChain ? volume.Contiguous(firstCluster, clusters) : volume.Chain(firstCluster, clusters),
      dataLength);
}

TExfatDirectory::TExfatDirectory(const TExfatVolume& volume, TExfatChain chain, uint64_t dataLength)
    : Volume(volume) {
  Take(std::move(chain), dataLength);
}

// The common end of the constructors: it sets the limits and tables that `EntryAt` and `Next` work
// from.
void TExfatDirectory::Take(TExfatChain chain, uint64_t dataLength) {
  const uint64_t clusterBytes = Volume.Boot.BytesPerCluster();
  // The root has no length: UINT64_MAX takes its chain up to the largest directory.
  const bool bounded = dataLength != UINT64_MAX;
  const uint64_t bytes = std::min(dataLength, ExfatMaxDirectoryBytes);
  const uint64_t clusters = (bytes + clusterBytes - 1) / clusterBytes;
  Chain = std::move(chain);
  // The chain's own problem comes first; the later checks write theirs only while `Problem` is
  // empty.
  Problem = Chain.Problem;
  if (bounded && dataLength > ExfatMaxDirectoryBytes && Problem.empty())
    Problem = "the directory is longer than 256 MiB; the rest is left out";
  if (bounded && Chain.Clusters < clusters && Problem.empty())
    Problem = Printf("the chain ends after %llu of %llu clusters",
                     static_cast<unsigned long long>(Chain.Clusters),
                     static_cast<unsigned long long>(clusters));
  // Runs of 3, 5 and 2 clusters start at cluster ordinals 0, 3 and 8.
  uint64_t start = 0;
  RunStarts.clear();
  for (const TExfatRun& run : Chain.Runs) {
    RunStarts.push_back(start);
    start += run.Count;
  }
  // Limited by the clusters found as well as by the length, so a short chain ends the walk early.
  // A trailing part of an entry is dropped.
  Entries = std::min(Chain.Clusters * clusterBytes, bytes) / ExfatEntrySize;
  // Cluster sizes are powers of two, so a block lies within one cluster and a single read can fill
  // it.
  BlockSize = static_cast<uint32_t>(std::min<uint64_t>(clusterBytes, 4096));
  // Room for a primary and the 255 secondaries its one-byte count can state.
  SetBuffer.resize(ExfatEntrySize * 256);
}

TExfatDirectory::TExfatDirectory(const TExfatVolume& volume)
    : TExfatDirectory(volume, volume.Boot.FirstClusterOfRootDirectory, false, UINT64_MAX) {}

// Copies one entry to `out`, or returns false when its sector is lost. `index` must be below
// `Entries`, which `Next` checks before each call.
bool TExfatDirectory::EntryAt(uint64_t index, uint8_t* out) {
  const uint64_t byte = index * ExfatEntrySize;
  const uint64_t ordinal = byte / BlockSize;  // block of the directory
  TBlock* block = nullptr;
  for (TBlock& b : Blocks)
    if (b.Ordinal == ordinal) block = &b;
  if (!block) {
    block = &Blocks[NextSlot];
    // The slots take turns, so the block loaded last stays while the other is replaced.
    NextSlot ^= 1;
    const uint64_t clusterBytes = Volume.Boot.BytesPerCluster();
    const uint64_t clusterOrdinal = byte / clusterBytes;
    // The run before the first one that starts later: with starts 0, 3 and 8, cluster ordinal 4
    // gives run 1, and the cluster is that run's `First` + 1.
    const size_t run =
        static_cast<size_t>(std::upper_bound(RunStarts.begin(), RunStarts.end(), clusterOrdinal) -
                            RunStarts.begin() - 1);
    const uint32_t cluster =
        Chain.Runs[run].First + static_cast<uint32_t>(clusterOrdinal - RunStarts[run]);
    block->Bytes.resize(BlockSize);
    block->Lost.assign(BlockSize / UnitBytes, false);
    const uint64_t inCluster = ordinal * BlockSize - clusterOrdinal * clusterBytes;
    if (!Volume.ReadCluster(cluster, inCluster, block->Bytes.data(), BlockSize)) {
      // Read again sector by sector: only the ones that fail are lost.
      for (uint32_t unit = 0; unit < BlockSize / UnitBytes; ++unit) {
        uint8_t* piece = block->Bytes.data() + size_t{unit} * UnitBytes;
        if (Volume.ReadCluster(cluster, inCluster + uint64_t{unit} * UnitBytes, piece, UnitBytes))
          continue;
        block->Lost[unit] = true;
        const TExfatBoot& boot = Volume.Boot;
        // With the heap at sector 2048 and 8 sectors of 512 bytes per cluster, byte 1024 of
        // cluster 5 is sector 2048 + 24 + 2 = 2074. On larger sectors several units give the same
        // number, which the set keeps once.
        LostSectors.insert(uint64_t{boot.ClusterHeapOffset} +
                           (uint64_t{cluster - 2} << boot.SectorsPerClusterShift) +
                           ((inCluster + uint64_t{unit} * UnitBytes) >> boot.BytesPerSectorShift));
        if (Problem.empty())
          Problem =
              Printf("cluster %u cannot be read at byte %llu; its entries there are passed over",
                     cluster, static_cast<unsigned long long>(inCluster + unit * UnitBytes));
      }
    }
    // Set after a partial failure too, so lost sectors are not read again while the block is kept.
    block->Ordinal = ordinal;
  }
  const uint64_t within = byte - ordinal * BlockSize;
  if (block->Lost[within / UnitBytes]) return false;
  std::copy_n(block->Bytes.data() + within, ExfatEntrySize, out);
  return true;
}

bool TExfatDirectory::Next(TExfatEntrySet& set) {
  uint8_t entry[ExfatEntrySize];
  while (NextIndex < Entries) {
    const uint64_t index = NextIndex;
    // A failure at entry 37 (byte 1184, unit 2) moves on to byte 1536, which is entry 48.
    if (!EntryAt(index, entry)) {
      // An unreadable sector: the walk goes on with the next one.
      NextIndex = (index * ExfatEntrySize / UnitBytes + 1) * UnitBytes / ExfatEntrySize;
      continue;
    }
    const uint8_t type = entry[0];
    // `NextIndex` stays on the end entry: another call returns false again, or goes on from here
    // if `PastEnd` has been set since.
    if (type == ExfatEndOfDirectory && !PastEnd) return false;
    if (!StartsExfatSet(type)) {
      if ((type & ExfatInUse) && (type & ExfatSecondary)) ++OrphanEntries;
      ++NextIndex;
      continue;
    }
    // Gather the stated secondaries; the decoder decides how many belong.
    const uint64_t wanted = 1 + uint64_t{entry[ExfatE_SecondaryCount]};
    std::copy_n(entry, ExfatEntrySize, SetBuffer.data());
    size_t available = 1;
    // Stops at the directory's end or at a lost sector; a set that needed more comes back as
    // `Truncated`.
    while (available < wanted && index + available < Entries &&
           EntryAt(index + available, SetBuffer.data() + available * ExfatEntrySize))
      ++available;
    set = DecodeExfatEntrySet(SetBuffer.data(), available, &Volume.Upcase);
    set.EntryIndex = index;
    // Steps by the entries the set took, not those gathered, so an entry that cut the set short is
    // looked at next as a possible primary.
    NextIndex = index + std::max<uint32_t>(1, set.EntryCount);
    return true;
  }
  return false;
}
