// Reading an exFAT volume: FAT entries and chains, the bitmap, the up-case
// table, the root's special entries, and file data through its layout.
#include "exfat/Volume.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "common/Endian.h"
#include "common/Format.h"
#include "exfat/Directory.h"

namespace {

constexpr uint32_t FatBlockBytes = 4096;

void AppendCluster(TExfatChain& chain, uint32_t cluster) {
  if (!chain.Runs.empty() && chain.Runs.back().First + chain.Runs.back().Count == cluster &&
      chain.Runs.back().Count < UINT32_MAX)
    ++chain.Runs.back().Count;
  else
    chain.Runs.push_back({cluster, 1});
  ++chain.Clusters;
}

/// Cuts `chain` before the first cluster that it holds twice.
void CutAtFirstRepeat(TExfatChain& chain) {
  std::unordered_set<uint32_t> seen;
  TExfatChain cut;
  for (const TExfatRun& run : chain.Runs)
    for (uint32_t i = 0; i < run.Count; ++i) {
      if (!seen.insert(run.First + i).second) {
        chain.Runs = std::move(cut.Runs);
        chain.Clusters = cut.Clusters;
        return;
      }
      AppendCluster(cut, run.First + i);
    }
}

}  // namespace

void TExfatBitmap::Assign(std::vector<uint8_t> bits, uint32_t clusterCount) {
  Bits = std::move(bits);
  ClusterCount = clusterCount;
  IsLoaded = true;
}

bool TExfatBitmap::IsFree(uint32_t cluster) const {
  if (!IsLoaded || cluster < ExfatFirstCluster || cluster - ExfatFirstCluster >= ClusterCount)
    return false;
  const uint32_t bit = cluster - ExfatFirstCluster;
  if (bit / 8 >= Bits.size()) return false;
  return (Bits[bit / 8] & (1u << (bit % 8))) == 0;
}

uint32_t TExfatBitmap::NextFree(uint32_t from) const {
  if (!IsLoaded) return 0;
  uint64_t bit = from < ExfatFirstCluster ? 0 : uint64_t{from} - ExfatFirstCluster;
  const uint64_t end = std::min<uint64_t>(ClusterCount, uint64_t{Bits.size()} * 8);
  while (bit < end) {
    // Whole bytes in use are skipped at once.
    if (bit % 8 == 0 && Bits[bit / 8] == 0xFF) {
      bit += 8;
      continue;
    }
    if ((Bits[bit / 8] & (1u << (bit % 8))) == 0)
      return static_cast<uint32_t>(bit + ExfatFirstCluster);
    ++bit;
  }
  return 0;
}

uint32_t TExfatBitmap::FreeCount() const {
  if (!IsLoaded) return 0;
  uint32_t count = 0;
  const uint64_t end = std::min<uint64_t>(ClusterCount, uint64_t{Bits.size()} * 8);
  for (uint64_t bit = 0; bit < end; ++bit)
    if ((Bits[bit / 8] & (1u << (bit % 8))) == 0) ++count;
  return count;
}

uint64_t TExfatBitmap::InUseCount(const std::vector<TExfatRun>& runs) const {
  uint64_t used = 0;
  for (const TExfatRun& run : runs)
    for (uint64_t c = run.First; c < uint64_t{run.First} + run.Count; ++c)
      if (c > UINT32_MAX || !IsFree(static_cast<uint32_t>(c))) ++used;
  return used;
}

uint64_t TExfatBitmap::KnownInUseCount(const std::vector<TExfatRun>& runs) const {
  uint64_t used = 0;
  const uint64_t known = uint64_t{Bits.size()} * 8;
  for (const TExfatRun& run : runs)
    for (uint64_t c = run.First; c < uint64_t{run.First} + run.Count; ++c) {
      const bool inHeap = c >= ExfatFirstCluster && c - ExfatFirstCluster < ClusterCount;
      if (IsLoaded && inHeap && c - ExfatFirstCluster >= known) continue;
      if (c > UINT32_MAX || !IsFree(static_cast<uint32_t>(c))) ++used;
    }
  return used;
}

bool TExfatVolume::Open(TExfatReadBytes read, uint64_t mediumBytes) {
  Read = std::move(read);
  FatBlockStart = UINT64_MAX;
  Notes.clear();
  Reason.clear();
  Label.clear();
  Bitmap = TExfatBitmap{};
  DeletedDirectories.clear();
  Upcase = TExfatUpcase{};
  Region = ReadExfatBootRegion(Read);
  if (!Region.Ok) {
    Reason = Region.Reason;
    return false;
  }
  Boot = Region.Boot;
  if (!Region.Note.empty()) Notes.push_back(Region.Note);
  const uint64_t volumeBytes = Boot.VolumeLength << Boot.BytesPerSectorShift;
  if (mediumBytes != 0 &&
      (volumeBytes >> Boot.BytesPerSectorShift != Boot.VolumeLength || volumeBytes > mediumBytes))
    Notes.push_back(
        Printf("the volume claims %llu sectors, the medium holds %llu",
               static_cast<unsigned long long>(Boot.VolumeLength),
               static_cast<unsigned long long>(mediumBytes >> Boot.BytesPerSectorShift)));
  LoadRootEntries();
  return true;
}

bool TExfatVolume::ReadBytes(uint64_t offset, uint8_t* out, size_t size) const {
  return Read && Read(offset, out, size);
}

bool TExfatVolume::ReadCluster(uint32_t cluster, uint64_t offset, uint8_t* out, size_t size) const {
  if (!Boot.ValidCluster(cluster) || offset + size > Boot.BytesPerCluster()) return false;
  return ReadBytes(Boot.ClusterByteOffset(cluster) + offset, out, size);
}

bool TExfatVolume::FatEntry(uint32_t cluster, uint32_t& value) const {
  if (!Boot.ValidCluster(cluster)) return false;
  const uint64_t fatBytes = uint64_t{Boot.FatLength} << Boot.BytesPerSectorShift;
  const uint64_t at = uint64_t{cluster} * 4;
  const uint64_t start = at / FatBlockBytes * FatBlockBytes;
  if (start != FatBlockStart) {
    // The decoder checked that the FAT holds every heap cluster's entry.
    FatBlock.resize(static_cast<size_t>(std::min<uint64_t>(FatBlockBytes, fatBytes - start)));
    FatBlockStart = UINT64_MAX;
    if (!ReadBytes(Boot.FatByteOffset(Boot.ActiveFat()) + start, FatBlock.data(), FatBlock.size()))
      return false;
    FatBlockStart = start;
  }
  value = LoadLE32(FatBlock.data() + (at - start));
  return true;
}

TExfatChain TExfatVolume::Chain(uint32_t first, uint64_t maxClusters) const {
  TExfatChain chain;
  if (maxClusters == 0) return chain;
  if (!Boot.ValidCluster(first)) {
    chain.Problem = Printf("the first cluster %u is outside the heap", first);
    return chain;
  }
  const uint64_t limit = std::min<uint64_t>(maxClusters, Boot.ClusterCount);
  // Brent's cycle test: a loop is met again within twice its length plus its
  // lead-in, with no memory beyond one saved cluster.
  uint32_t saved = first;
  uint64_t power = 1;
  uint64_t steps = 0;
  uint32_t cluster = first;
  for (;;) {
    AppendCluster(chain, cluster);
    if (chain.Clusters >= limit) break;
    uint32_t next = 0;
    if (!FatEntry(cluster, next)) {
      chain.Problem = Printf("the FAT entry of cluster %u cannot be read", cluster);
      break;
    }
    if (next == ExfatEndOfChain) {
      chain.Ended = true;
      break;
    }
    if (next == ExfatBadCluster) {
      chain.Problem = Printf("cluster %u is followed by a bad-cluster mark", cluster);
      break;
    }
    if (!Boot.ValidCluster(next)) {
      chain.Problem = Printf("cluster %u links to %u, outside the heap", cluster, next);
      break;
    }
    if (next == saved) {
      chain.Problem = Printf("the chain loops back to cluster %u", next);
      break;
    }
    if (++steps == power) {
      saved = next;
      power *= 2;
      steps = 0;
    }
    cluster = next;
  }
  if (!chain.Ended && chain.Problem.empty() && chain.Clusters == Boot.ClusterCount &&
      maxClusters > Boot.ClusterCount) {
    // Every heap cluster taken and still a link: it can only lead back.
    uint32_t next = 0;
    if (FatEntry(cluster, next) && Boot.ValidCluster(next))
      chain.Problem = Printf("the chain loops back to cluster %u", next);
  }
  // The cycle test may stop late or not at all when the walk is bounded first:
  // runs that overlap hold a cluster twice. Few runs, so sorting them is cheap.
  if (chain.Runs.size() > 1) {
    std::vector<TExfatRun> sorted = chain.Runs;
    std::sort(sorted.begin(), sorted.end(),
              [](const TExfatRun& a, const TExfatRun& b) { return a.First < b.First; });
    for (size_t i = 1; i < sorted.size(); ++i)
      if (uint64_t{sorted[i - 1].First} + sorted[i - 1].Count > sorted[i].First) {
        CutAtFirstRepeat(chain);
        if (chain.Problem.empty())
          chain.Problem = Printf("the chain loops after %llu clusters",
                                 static_cast<unsigned long long>(chain.Clusters));
        chain.Ended = false;
        break;
      }
  }
  return chain;
}

TExfatChain TExfatVolume::Contiguous(uint32_t first, uint64_t clusters) const {
  TExfatChain chain;
  if (clusters == 0) return chain;
  if (!Boot.ValidCluster(first)) {
    chain.Problem = Printf("the first cluster %u is outside the heap", first);
    return chain;
  }
  const uint64_t left = uint64_t{Boot.ClusterCount} - (first - ExfatFirstCluster);
  const uint64_t count = std::min(clusters, left);
  if (count < clusters)
    chain.Problem = Printf("%llu clusters from %u run past the heap's end",
                           static_cast<unsigned long long>(clusters), first);
  chain.Runs.push_back({first, static_cast<uint32_t>(count)});
  chain.Clusters = count;
  chain.Ended = true;
  return chain;
}

TExfatFileLayout TExfatVolume::LayoutOf(TExfatChain chain, uint64_t needed,
                                        uint64_t validDataLength, uint64_t dataLength) const {
  TExfatFileLayout layout;
  layout.DataLength = dataLength;
  layout.ValidDataLength = std::min(validDataLength, dataLength);
  if (validDataLength > dataLength)
    layout.Problem = "the valid data length is beyond the data length";
  if (chain.Clusters < needed && chain.Problem.empty())
    chain.Problem = Printf("the chain ends after %llu of %llu clusters",
                           static_cast<unsigned long long>(chain.Clusters),
                           static_cast<unsigned long long>(needed));
  if (!chain.Problem.empty())
    layout.Problem += (layout.Problem.empty() ? "" : "; ") + chain.Problem;
  layout.Runs = std::move(chain.Runs);
  layout.ClusterBytes = chain.Clusters * Boot.BytesPerCluster();
  layout.RunOffsets.reserve(layout.Runs.size());
  uint64_t offset = 0;
  for (const TExfatRun& run : layout.Runs) {
    layout.RunOffsets.push_back(offset);
    offset += run.Count * Boot.BytesPerCluster();
  }
  return layout;
}

TExfatFileLayout TExfatVolume::FileLayout(uint32_t firstCluster, bool noFatChain,
                                          uint64_t validDataLength, uint64_t dataLength) const {
  const uint64_t clusterBytes = Boot.BytesPerCluster();
  const uint64_t needed = dataLength == 0 ? 0 : (dataLength - 1) / clusterBytes + 1;
  TExfatChain chain;
  if (needed > 0)
    chain = noFatChain ? Contiguous(firstCluster, needed) : Chain(firstCluster, needed);
  return LayoutOf(std::move(chain), needed, validDataLength, dataLength);
}

TExfatFileLayout TExfatVolume::DeletedFileLayout(const TExfatEntrySet& set,
                                                 TExfatDeletedRead& how) const {
  how = TExfatDeletedRead::Contiguous;
  if (set.NoFatChain || set.DataLength == 0) return FileLayout(set);
  const uint64_t clusterBytes = Boot.BytesPerCluster();
  const uint64_t needed = (set.DataLength - 1) / clusterBytes + 1;
  TExfatChain chain = Chain(set.FirstCluster, needed);
  // Clusters past a bitmap that is too short may be free: the chain decides there.
  if (chain.Clusters == needed && Bitmap.Loaded() && Bitmap.KnownInUseCount(chain.Runs) == 0) {
    how = TExfatDeletedRead::Chain;
    return LayoutOf(std::move(chain), needed, set.ValidDataLength, set.DataLength);
  }
  // The chain is gone or runs through clusters now in use: the clusters free
  // after the first are the likeliest place of the rest.
  how = TExfatDeletedRead::FreeClusters;
  if (!Bitmap.Loaded())
    return LayoutOf(Contiguous(set.FirstCluster, needed), needed, set.ValidDataLength,
                    set.DataLength);
  TExfatChain free;
  if (!Boot.ValidCluster(set.FirstCluster)) {
    free.Problem = Printf("the first cluster %u is outside the heap", set.FirstCluster);
    return LayoutOf(std::move(free), needed, set.ValidDataLength, set.DataLength);
  }
  AppendCluster(free, set.FirstCluster);
  for (uint32_t c = set.FirstCluster; free.Clusters < needed;) {
    c = Bitmap.NextFree(c + 1);
    if (c == 0) break;
    AppendCluster(free, c);
  }
  if (free.Clusters < needed) free.Problem = "the free clusters after the first run out";
  return LayoutOf(std::move(free), needed, set.ValidDataLength, set.DataLength);
}

namespace {

/// What the look for a deleted folder's clusters needs of one cluster: whether the
/// folder ends in it (its last entry is unused), the folders its sets start, and
/// the set it leaves cut at its end, which the next cluster must complete.
struct TDirectoryCluster {
  bool Ends = true;
  std::vector<uint8_t> CutSet;  ///< the entries of the cut set in this cluster
  size_t Missing = 0;           ///< entries of it in the next cluster
};

void ScanDirectoryCluster(const std::vector<uint8_t>& bytes, TDirectoryCluster& scan,
                          std::unordered_set<uint32_t>& folders) {
  const size_t entries = bytes.size() / ExfatEntrySize;
  scan.Ends = entries == 0 || bytes[(entries - 1) * ExfatEntrySize] == ExfatEndOfDirectory;
  scan.CutSet.clear();
  scan.Missing = 0;
  for (size_t i = 0; i + 1 < entries; ++i) {
    const uint8_t* e = bytes.data() + i * ExfatEntrySize;
    const uint8_t* stream = e + ExfatEntrySize;
    if ((e[0] & 0x7F) == (ExfatTypeFile & 0x7F) && (stream[0] & 0x7F) == (ExfatTypeStream & 0x7F) &&
        (LoadLE16(e + ExfatFile_Attributes) & ExfatAttrDirectory) != 0)
      folders.insert(LoadLE32(stream + ExfatE_FirstCluster));
  }
  for (size_t i = 0; i < entries;) {
    const uint8_t* e = bytes.data() + i * ExfatEntrySize;
    if (!StartsExfatSet(e[0])) {
      ++i;
      continue;
    }
    const size_t count = 1 + size_t{e[ExfatE_SecondaryCount]};
    if (i + count > entries) {
      scan.CutSet.assign(e, bytes.data() + entries * ExfatEntrySize);
      scan.Missing = i + count - entries;
      break;
    }
    i += count;
  }
}

/// Whether `block` starts with the entries that complete the cut set of `scan`:
/// the joined set's checksum agrees (taken with the in-use bits it had when
/// written, for a deleted set).
bool CompletesCutSet(const TDirectoryCluster& scan, const uint8_t* block, size_t blockBytes) {
  if (scan.Missing * ExfatEntrySize > blockBytes) return false;
  std::vector<uint8_t> set = scan.CutSet;
  set.insert(set.end(), block, block + scan.Missing * ExfatEntrySize);
  const bool deleted = (set[0] & ExfatInUse) == 0;
  for (size_t i = 0; i < set.size(); i += ExfatEntrySize) {
    if (i > 0 && (set[i] & ExfatSecondary) == 0) return false;
    if (deleted) set[i] |= ExfatInUse;
  }
  return ExfatSetChecksum(set.data(), set.size() / ExfatEntrySize) ==
         LoadLE16(set.data() + ExfatE_SetChecksum);
}

}  // namespace

TExfatChain TExfatVolume::DeletedDirectoryChain(uint32_t firstCluster, bool noFatChain,
                                                uint64_t dataLength) const {
  // Each listing of a folder, and each look for subfolders in it, asks again.
  const auto cached = DeletedDirectories.find(firstCluster);
  if (cached != DeletedDirectories.end() && cached->second.NoFatChain == noFatChain &&
      cached->second.DataLength == dataLength)
    return cached->second.Chain;
  TExfatChain chain = FindDeletedDirectory(firstCluster, noFatChain, dataLength);
  if (DeletedDirectories.size() > 4096) DeletedDirectories.clear();
  DeletedDirectories[firstCluster] = {noFatChain, dataLength, chain};
  return chain;
}

TExfatChain TExfatVolume::FindDeletedDirectory(uint32_t firstCluster, bool noFatChain,
                                               uint64_t dataLength) const {
  const uint64_t clusterBytes = Boot.BytesPerCluster();
  const uint64_t needed = std::max<uint64_t>(
      1, (std::min(dataLength, ExfatMaxDirectoryBytes) + clusterBytes - 1) / clusterBytes);
  if (noFatChain) return Contiguous(firstCluster, needed);
  TExfatChain chain = Chain(firstCluster, needed);
  if (!Bitmap.Loaded() || !Boot.ValidCluster(firstCluster)) return Contiguous(firstCluster, needed);
  const bool chained = chain.Clusters == needed && Bitmap.KnownInUseCount(chain.Runs) == 0;
  // Its chain when whole through free clusters, else its first cluster. A folder's later clusters
  // start with entries (or the rest of a set begun in the cluster before); its files' clusters in
  // between seldom do. A folder whose last cluster is full may go on past its length: a driver that
  // shrinks folders as their entries go leaves a deleted one a cluster long. The look ahead is
  // bounded, each free cluster looked at costs a read, and skips the clusters of the folder's own
  // subfolders.
  const uint64_t most = ExfatMaxDirectoryBytes / clusterBytes;
  const size_t scanBytes = static_cast<size_t>(std::min<uint64_t>(clusterBytes, 1 << 20));
  std::vector<uint8_t> cluster(scanBytes);
  std::unordered_set<uint32_t> folders;
  TExfatChain found;
  TDirectoryCluster scan;
  bool& ends = scan.Ends;
  auto take = [&](uint32_t c) {
    AppendCluster(found, c);
    if (ReadCluster(c, 0, cluster.data(), cluster.size()))
      ScanDirectoryCluster(cluster, scan, folders);
    else
      ends = true;
  };
  uint32_t c = firstCluster;
  if (chained) {
    for (const TExfatRun& run : chain.Runs)
      for (uint32_t i = 0; i < run.Count; ++i) take(run.First + i);
    c = chain.Runs.back().First + chain.Runs.back().Count - 1;
  } else {
    take(firstCluster);
  }
  const size_t blockBytes = static_cast<size_t>(std::min<uint64_t>(clusterBytes, 4096));
  auto holdsEntries = [&](const uint8_t* block) {
    size_t lead = 0;
    while (lead < blockBytes / ExfatEntrySize && lead <= ExfatFileMaxSecondaries &&
           (block[lead * ExfatEntrySize] & ExfatSecondary) != 0 &&
           (block[lead * ExfatEntrySize] & ExfatInUse) != 0)
      ++lead;
    return JudgeExfatDirectoryBlock(block + lead * ExfatEntrySize,
                                    blockBytes - lead * ExfatEntrySize, Boot.ClusterCount)
        .LooksLikeDirectory();
  };
  // A first cluster overwritten by other data ends the folder: nothing says
  // where the rest of it went.
  if (!chained && !holdsEntries(cluster.data())) ends = true;
  std::vector<uint8_t> block(blockBytes);
  uint64_t looks = std::min<uint64_t>(4096 + 256 * needed, 65536);
  // Entries end at the first unused one: a cluster that holds it is the last.
  for (; !ends && found.Clusters < most && looks > 0; --looks) {
    c = Bitmap.NextFree(c + 1);
    if (c == 0) break;
    if (folders.count(c) != 0 || !ReadCluster(c, 0, block.data(), block.size())) continue;
    // A set cut at the end of the cluster before is completed by the right next
    // one alone (its checksum says so): that keeps the clusters of other deleted
    // folders out. Without one the next cluster must start a set.
    const bool follows = scan.Missing > 0 ? CompletesCutSet(scan, block.data(), blockBytes)
                                          : StartsExfatSet(block[0]) && holdsEntries(block.data());
    if (follows) take(c);
  }
  if (!ends)
    found.Problem = Printf("the folder goes on past the %llu clusters found among the free ones",
                           static_cast<unsigned long long>(found.Clusters));
  found.Ended = true;
  return found;
}

bool TExfatVolume::ReadFile(const TExfatFileLayout& layout, uint64_t offset, uint8_t* out,
                            size_t size, size_t& got) const {
  got = 0;
  if (offset >= layout.DataLength) return true;
  size = static_cast<size_t>(std::min<uint64_t>(size, layout.DataLength - offset));
  const uint64_t clusterBytes = Boot.BytesPerCluster();
  // The run that holds `offset` (or the end of the runs when none does).
  size_t r = static_cast<size_t>(
      std::upper_bound(layout.RunOffsets.begin(), layout.RunOffsets.end(), offset) -
      layout.RunOffsets.begin());
  r = r == 0 ? 0 : r - 1;
  if (r < layout.Runs.size() &&
      offset >= layout.RunOffsets[r] + layout.Runs[r].Count * clusterBytes)
    r = layout.Runs.size();
  uint64_t runStart = r < layout.Runs.size() ? layout.RunOffsets[r] : 0;
  while (got < size) {
    const uint64_t at = offset + got;
    if (at >= layout.ValidDataLength) {
      std::memset(out + got, 0, size - got);
      got = size;
      break;
    }
    if (r >= layout.Runs.size()) return false;
    const uint64_t runBytes = layout.Runs[r].Count * clusterBytes;
    const uint64_t inRun = at - runStart;
    const uint64_t take =
        std::min<uint64_t>({size - got, runBytes - inRun, layout.ValidDataLength - at});
    if (!ReadBytes(Boot.ClusterByteOffset(layout.Runs[r].First) + inRun, out + got,
                   static_cast<size_t>(take)))
      return false;
    got += static_cast<size_t>(take);
    if (inRun + take == runBytes) {
      runStart += runBytes;
      ++r;
    }
  }
  return true;
}

bool TExfatVolume::ReadChainBytes(const TExfatChain& chain, uint64_t size,
                                  std::vector<uint8_t>& out) const {
  // Grown piece by piece, so that a table claimed larger than the medium costs
  // no more memory than the reads that succeed.
  constexpr uint64_t Piece = 1 << 20;
  const uint64_t clusterBytes = Boot.BytesPerCluster();
  out.clear();
  for (const TExfatRun& run : chain.Runs) {
    const uint64_t runBytes = std::min<uint64_t>(size - out.size(), run.Count * clusterBytes);
    for (uint64_t done = 0; done < runBytes;) {
      const size_t take = static_cast<size_t>(std::min(Piece, runBytes - done));
      const size_t at = out.size();
      out.resize(at + take);
      if (!ReadBytes(Boot.ClusterByteOffset(run.First) + done, out.data() + at, take)) return false;
      done += take;
    }
    if (out.size() >= size) break;
  }
  return out.size() == size;
}

void TExfatVolume::LoadRootEntries() {
  TExfatDirectory root(*this);
  std::vector<TExfatEntrySet> bitmaps;
  TExfatEntrySet upcase;
  bool haveUpcase = false;
  TExfatEntrySet set;
  while (root.Next(set)) {
    if (!set.InUse) continue;
    if (set.Kind == TExfatSetKind::Bitmap) bitmaps.push_back(set);
    if (set.Kind == TExfatSetKind::Upcase && !haveUpcase) {
      upcase = set;
      haveUpcase = true;
    }
    if (set.Kind == TExfatSetKind::VolumeLabel && Label.empty()) Label = set.Name;
  }
  if (!root.Problem.empty()) Notes.push_back("root directory: " + root.Problem);

  const uint64_t clusterBytes = Boot.BytesPerCluster();
  // Reads a table's clusters: its FAT chain, or the contiguous clusters from its
  // first when the chain is broken (tables are written contiguous).
  auto readTable = [&](const TExfatEntrySet& entry, uint64_t bytes, std::vector<uint8_t>& out,
                       const char* what) {
    out.clear();
    if (bytes == 0) return true;
    const uint64_t clusters = (bytes - 1) / clusterBytes + 1;
    TExfatChain chain = Chain(entry.FirstCluster, clusters);
    if (chain.Clusters < clusters) {
      Notes.push_back(Printf("the %s's chain: %s; its clusters are taken as contiguous", what,
                             chain.Problem.empty() ? "too short" : chain.Problem.c_str()));
      chain = Contiguous(entry.FirstCluster, clusters);
    }
    if (chain.Clusters < clusters || !ReadChainBytes(chain, bytes, out)) {
      Notes.push_back(Printf("the %s cannot be read", what));
      return false;
    }
    return true;
  };

  // A two-FAT volume keeps a bitmap for each FAT; the active one's counts.
  const TExfatEntrySet* bitmap = nullptr;
  for (const TExfatEntrySet& b : bitmaps)
    if ((b.BitmapFlags & 1) == Boot.ActiveFat()) bitmap = &b;
  if (!bitmap && !bitmaps.empty()) bitmap = &bitmaps.front();
  if (!bitmap) {
    Notes.push_back("the root holds no allocation bitmap entry");
  } else {
    const uint64_t needed = (uint64_t{Boot.ClusterCount} + 7) / 8;
    uint64_t bytes = bitmap->DataLength;
    if (bytes != needed) {
      Notes.push_back(Printf("the allocation bitmap holds %llu bytes, %u clusters need %llu%s",
                             static_cast<unsigned long long>(bytes), Boot.ClusterCount,
                             static_cast<unsigned long long>(needed),
                             bytes < needed ? "; the clusters past it count as used" : ""));
      bytes = std::min(bytes, needed);
    }
    std::vector<uint8_t> bits;
    if (readTable(*bitmap, bytes, bits, "allocation bitmap"))
      Bitmap.Assign(std::move(bits), Boot.ClusterCount);
  }

  if (!haveUpcase) {
    Notes.push_back("the root holds no up-case table entry; names compare by ASCII case");
  } else if (upcase.DataLength > 0x20000 || upcase.DataLength == 0) {
    Notes.push_back(
        Printf("the up-case table's length %llu is impossible; names compare by "
               "ASCII case",
               static_cast<unsigned long long>(upcase.DataLength)));
  } else {
    std::vector<uint8_t> table;
    std::string why;
    if (readTable(upcase, upcase.DataLength, table, "up-case table") &&
        !Upcase.Load(table.data(), table.size(), upcase.TableChecksum, why))
      Notes.push_back(why + "; names compare by ASCII case");
  }
}
