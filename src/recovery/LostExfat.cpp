// The lost data search on exFAT: the tree's clusters from the root, then the
// directory clusters that survive (a quick format leaves them) judged by their
// entry sets, listed in "Lost" as trees, beside the files found by type.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/StatusDialog.h"
#include "diskfs/Directory.h"
#include "diskfs/Exfat.h"
#include "diskio/Device.h"
#include "exfat/Directory.h"
#include "exfat/Entries.h"
#include "exfat/Format.h"
#include "recovery/LostData.h"

namespace {

bool IsInUseSecondary(uint8_t type) {
  return (type & (ExfatInUse | ExfatSecondary)) == (ExfatInUse | ExfatSecondary);
}

}  // namespace

bool TLostDataSearch::IsExfatDirectoryData(
    const uint8_t* data, TExfatFound* found,
    std::vector<std::pair<uint32_t, uint32_t>>* files) const {
  const uint64_t clusterBytes = Drive.BytesPerCluster;
  const size_t entries = static_cast<size_t>(clusterBytes / ExfatEntrySize);
  // A later cluster of a directory may open with the rest of a set begun in the
  // cluster before.
  size_t lead = 0;
  while (lead < entries && lead <= ExfatFileMaxSecondaries &&
         IsInUseSecondary(data[lead * ExfatEntrySize]))
    ++lead;
  if (lead == entries) return false;
  const TExfatBlockVerdict verdict = JudgeExfatDirectoryBlock(
      data + lead * ExfatEntrySize, (entries - lead) * ExfatEntrySize, Drive.ClusterCount);
  // One sound set with its checksum is already far beyond chance in random or
  // compressed data: half of such entries have the in-use bit and fail as strange.
  if (!verdict.LooksLikeDirectory()) return false;
  if (found == nullptr && files == nullptr) return true;

  if (found != nullptr) found->StartsWithSet = lead == 0 && verdict.StartsWithSet;
  for (size_t i = lead; i < entries;) {
    const uint8_t* e = data + i * ExfatEntrySize;
    if (e[0] == ExfatEndOfDirectory) {
      if (found != nullptr) found->Ends = true;
      break;
    }
    if (!StartsExfatSet(e[0])) {
      ++i;
      continue;
    }
    const TExfatEntrySet set = DecodeExfatEntrySet(e, entries - i, nullptr);
    i += std::max<uint32_t>(1, set.EntryCount);
    if (set.Kind == TExfatSetKind::Bitmap || set.Kind == TExfatSetKind::Upcase) {
      if (found != nullptr) found->Root = true;
      continue;
    }
    // Only what a sound set says is taken: a cut one is judged with the next cluster.
    if (set.Kind != TExfatSetKind::File || !set.HasStream || !set.ChecksumOk ||
        !Drive.IsValidCluster(set.FirstCluster))
      continue;
    if (set.IsDirectory()) {
      if (found != nullptr)
        found->Folders.push_back(
            {set.FirstCluster, set.NoFatChain, std::max<uint64_t>(set.DataLength, clusterBytes)});
    } else if (files != nullptr && set.DataLength != 0) {
      // The clusters its save reads: the chain where it survives, else the free ones.
      TExfatDeletedRead how = TExfatDeletedRead::FreeClusters;
      for (const TExfatRun& run : Drive.Exfat->DeletedFileLayout(set, how).Runs)
        files->emplace_back(run.First, run.Count);
    }
  }
  return true;
}

bool TLostDataSearch::ExamineExfatDirectory(uint32_t cluster, const uint8_t* data) {
  TExfatFound found;
  found.Cluster = cluster;
  std::vector<std::pair<uint32_t, uint32_t>> files;
  if (!IsExfatDirectoryData(data, &found, &files)) return false;
  ExfatFound.push_back(std::move(found));
  // The folder lists these files, live and deleted.
  for (const auto& [first, count] : files) ClaimForFile(first, count);
  return true;
}

void TLostDataSearch::ClaimForFile(uint32_t first, uint64_t count) {
  for (uint64_t c = first; c < uint64_t{first} + count && c <= LastCluster; ++c) {
    const auto cluster = static_cast<uint32_t>(c);
    std::unique_ptr<uint8_t[]>& block = FileBlocks[cluster >> MapBlockShift];
    if (!block) block = std::make_unique<uint8_t[]>(size_t{1} << (MapBlockShift - 3));
    const uint32_t bit = cluster & ((1u << MapBlockShift) - 1);
    block[bit / 8] = static_cast<uint8_t>(block[bit / 8] | (1u << (bit % 8)));
    // Found by type before the folder was: the set names it.
    if (cluster < PassedTo) RemoveLostFileAt(cluster);
  }
}

bool TLostDataSearch::ClaimedForFile(uint32_t cluster) const {
  if (cluster > LastCluster || FileBlocks.empty()) return false;
  const uint8_t* block = FileBlocks[cluster >> MapBlockShift].get();
  const uint32_t bit = cluster & ((1u << MapBlockShift) - 1);
  return block != nullptr && ((block[bit / 8] >> (bit % 8)) & 1);
}

void TLostDataSearch::WalkExfatTree() {
  const TExfatVolume& volume = *Drive.Exfat;
  const uint64_t clusterBytes = volume.Boot.BytesPerCluster();
  const auto mark = [this](const std::vector<TExfatRun>& runs) {
    for (const TExfatRun& run : runs)
      for (uint64_t c = run.First; c < uint64_t{run.First} + run.Count && c <= LastCluster; ++c) {
        const auto cluster = static_cast<uint32_t>(c);
        if (InRange(cluster) && !IsMarked(cluster)) Dialog.StepIt();
        Mark(cluster);
      }
  };
  struct TPending {
    uint32_t First = 0;
    bool Contiguous = false;
    uint64_t Length = 0;
    bool Deleted = false;
  };
  // Folders are read once each, whatever loops the sets make.
  std::unordered_set<uint32_t> visited{Drive.RootCluster};
  std::vector<TPending> pending;
  bool root = true;
  while ((root || !pending.empty()) && !Dialog.Cancelled) {
    TPending at;
    if (!root) {
      at = pending.back();
      pending.pop_back();
    }
    TExfatDirectory walker = root ? TExfatDirectory(volume)
                                  : TExfatDirectory(volume, at.First, at.Contiguous, at.Length);
    root = false;
    mark(walker.Clusters().Runs);
    TExfatEntrySet set;
    while (walker.Next(set)) {
      if (set.Kind == TExfatSetKind::Bitmap || set.Kind == TExfatSetKind::Upcase) {
        if (set.InUse && Drive.IsValidCluster(set.FirstCluster))
          mark(volume.FileLayout(set.FirstCluster, false, set.DataLength, set.DataLength).Runs);
        continue;
      }
      if (set.Kind != TExfatSetKind::File || !set.HasStream) continue;
      if (!Drive.IsValidCluster(set.FirstCluster)) continue;
      // Every tree follows its deleted sets too, as "Deleted" lists them.
      const bool deleted = at.Deleted || !set.InUse;
      TExfatDeletedRead how = TExfatDeletedRead::Contiguous;
      if (set.IsDirectory()) {
        if (!visited.insert(set.FirstCluster).second) continue;
        if (!deleted) {
          pending.push_back({set.FirstCluster, set.NoFatChain, set.DataLength, false});
        } else if (Drive.IsClusterFree(set.FirstCluster)) {
          // A deleted folder whose first cluster is in use again holds something else.
          const uint64_t length = std::max<uint64_t>(set.DataLength, clusterBytes);
          TExfatEntrySet as = set;
          as.DataLength = as.ValidDataLength = length;
          volume.DeletedFileLayout(as, how);
          pending.push_back({set.FirstCluster, how != TExfatDeletedRead::Chain, length, true});
        }
        continue;
      }
      if (!deleted) {
        mark(volume.FileLayout(set).Runs);
        continue;
      }
      // A deleted file's clusters may be in use again: no file is found by type
      // there, but a directory that reused them still is.
      for (const TExfatRun& run : volume.DeletedFileLayout(set, how).Runs)
        ClaimForFile(run.First, run.Count);
    }
  }
}

void TLostDataSearch::ListExfatFound() {
  const size_t n = ExfatFound.size();
  if (n == 0 || !Drive.LostFolder) return;
  const auto firstAt = [this](uint32_t cluster) {
    return static_cast<size_t>(
        std::lower_bound(ExfatFound.begin(), ExfatFound.end(), cluster,
                         [](const TExfatFound& f, uint32_t value) { return f.Cluster < value; }) -
        ExfatFound.begin());
  };
  // The found clusters that the folders named by the sets of each found cluster
  // take, as their listing reads them: a folder written among its files has its
  // later clusters among theirs.
  const TExfatVolume& volume = *Drive.Exfat;
  std::unordered_map<uint32_t, TExfatChain> chains;
  const auto chainOf = [&](uint32_t first, bool noFatChain, uint64_t length) -> const TExfatChain& {
    auto at = chains.find(first);
    if (at == chains.end())
      at = chains.emplace(first, volume.DeletedDirectoryChain(first, noFatChain, length)).first;
    return at->second;
  };
  std::vector<std::vector<size_t>> takes(n);
  for (size_t from = 0; from < n && !Dialog.Cancelled; ++from) {
    for (const TExfatFound::TFolder& folder : ExfatFound[from].Folders) {
      const TExfatChain& chain = chainOf(folder.First, folder.NoFatChain, folder.Length);
      for (const TExfatRun& run : chain.Runs)
        for (size_t i = firstAt(run.First); i < n && ExfatFound[i].Cluster - run.First < run.Count;
             ++i)
          if (i != from) takes[from].push_back(i);
    }
    Pump();
  }
  const auto named = [&](size_t from, const auto& visit) {
    for (const size_t i : takes[from]) visit(i);
  };
  std::vector<uint8_t> isNamed(n, 0);
  for (size_t i = 0; i < n; ++i) named(i, [&](size_t j) { isNamed[j] = 1; });

  std::vector<uint8_t> reached(n, 0);
  std::vector<size_t> stack;
  const auto reach = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) stack.push_back(i);
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      if (reached[i]) continue;
      reached[i] = 1;
      named(i, [&](size_t j) {
        if (!reached[j]) stack.push_back(j);
      });
    }
  };
  // A directory goes on in the next cluster only where this one is full.
  const auto runEnd = [&](size_t i, bool namedToo) {
    size_t j = i + 1;
    while (j < n && ExfatFound[j].Cluster == ExfatFound[j - 1].Cluster + 1 &&
           !ExfatFound[j - 1].Ends && !reached[j] && (namedToo || !isNamed[j]))
      ++j;
    return j;
  };
  std::vector<std::pair<size_t, size_t>> tops;
  for (size_t i = 0; i < n;) {
    if (isNamed[i] || reached[i]) {
      ++i;
      continue;
    }
    const size_t end = runEnd(i, false);
    tops.emplace_back(i, end);
    reach(i, end);
    i = end;
  }
  // Folders that only name each other (a loop through reused clusters) come
  // out at the top too, each once.
  for (size_t i = 0; i < n; ++i) {
    if (reached[i]) continue;
    const size_t end = runEnd(i, true);
    tops.emplace_back(i, end);
    reach(i, end);
  }

  // A set that crosses from one cluster into the next was left out by the pass:
  // every file the listings show claims its clusters now, and a file found by
  // type there goes.
  const uint64_t clusterBytes = volume.Boot.BytesPerCluster();
  std::vector<std::unique_ptr<TExfatDirectory>> pending;
  for (const auto& [begin, end] : tops) {
    const uint32_t first = ExfatFound[begin].Cluster;
    const uint64_t run = ExfatFound[end - 1].Cluster - first + 1;
    pending.push_back(std::make_unique<TExfatDirectory>(volume, first, true, run * clusterBytes));
  }
  std::unordered_set<uint32_t> walked;
  while (!pending.empty() && !Dialog.Cancelled) {
    const std::unique_ptr<TExfatDirectory> walker = std::move(pending.back());
    pending.pop_back();
    TExfatEntrySet set;
    while (walker->Next(set)) {
      if (set.Kind != TExfatSetKind::File || !set.HasStream || !set.ChecksumOk ||
          !Drive.IsValidCluster(set.FirstCluster))
        continue;
      if (set.IsDirectory()) {
        if (!walked.insert(set.FirstCluster).second) continue;
        const uint64_t length = std::max<uint64_t>(set.DataLength, clusterBytes);
        TExfatChain chain = chainOf(set.FirstCluster, set.NoFatChain, length);
        const uint64_t reads = std::max(length, chain.Clusters * clusterBytes);
        pending.push_back(std::make_unique<TExfatDirectory>(volume, std::move(chain), reads));
      } else if (set.DataLength != 0) {
        TExfatDeletedRead how = TExfatDeletedRead::FreeClusters;
        for (const TExfatRun& run : volume.DeletedFileLayout(set, how).Runs)
          ClaimForFile(run.First, run.Count);
      }
    }
    Pump();
  }

  TObjectList& items = *Drive.LostFolder->Children;
  for (const auto& [begin, end] : tops) {
    const TExfatFound& found = ExfatFound[begin];
    auto folder = std::make_unique<TFATDirectory>();
    const std::string number = std::to_string(found.Cluster);
    folder->Name = found.Root            ? "cluster " + number + " (root)"
                   : found.StartsWithSet ? "cluster " + number
                                         : "fragment at cluster " + number;
    folder->Drive = &Drive;
    folder->State = StateLost;
    folder->FirstCluster = found.Cluster;
    folder->RunClusters = ExfatFound[end - 1].Cluster - found.Cluster + 1;
    folder->Parent = Drive.LostFolder.get();
    // "Lost" stays ordered by first cluster; its files found by type are there already.
    const auto at = std::upper_bound(
        items.begin(), items.end(), found.Cluster,
        [](uint32_t value, const std::unique_ptr<TObject>& item) {
          const auto* file = dynamic_cast<const TFATFile*>(item.get());
          const auto* dir = dynamic_cast<const TFATDirectory*>(item.get());
          const uint32_t first = file ? file->FirstCluster : dir ? dir->FirstCluster : 0;
          return value < first;
        });
    items.insert(at, std::move(folder));
    ++DirectoriesFound;
  }
}

void TLostDataSearch::RunExfat() {
  FileBlocks.resize(MapBlocks.size());
  // The tree first, with the cache off: a walk's reads jump about.
  if (Drive.Device) Drive.Device->SetCacheable(false);
  WalkExfatTree();
  {
    TCacheableScope cache(Drive.Device, true);
    if (!Dialog.Cancelled) ClusterPass();
  }
  // What the pass found before a cancel is listed all the same.
  ListExfatFound();
}
