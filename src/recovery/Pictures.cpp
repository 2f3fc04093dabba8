// The found photos' decode check and the two-fragment rebuild (gap carving).
#include "recovery/Pictures.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/MediumEnd.h"
#include "diskio/Device.h"
#include "jpeg/Decode.h"

namespace {

// The decoder notices a foreign cluster some bytes after it begins, and entropy
// data of another picture may take it a few clusters on: joints this many
// clusters before the break are tried.
constexpr uint32_t MaxJointsTried = 16;
// The first bytes of a candidate that the cheap test reads.
constexpr uint32_t HeadBytes = 4096;
// Entropy data of other pictures passes the cheap test, so each broken picture
// may cost thousands of decodes: a card of damaged photos would take hours.
// These bound the joints decoded for one picture and for the whole search.
constexpr uint32_t MaxDecodesPerPicture = 1024;
constexpr uint32_t MaxDecodesPerSearch = 16384;
// The most of a picture's first clusters kept in memory for the joints.
constexpr size_t MaxKeptPictureBytes = size_t{16} << 20;

// Clusters that belong to something else: first clusters of what was found,
// the extents of the whole pictures and of the rebuilt fragments.
class TTaken {
 public:
  void Add(uint32_t first, uint32_t last) { Ranges.emplace_back(first, last); }
  /// Sorts and joins the ranges so far; later ones are few and kept aside.
  void Seal() {
    std::sort(Ranges.begin(), Ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> joined;
    for (const auto& range : Ranges) {
      if (!joined.empty() && range.first <= uint64_t{joined.back().second} + 1)
        joined.back().second = std::max(joined.back().second, range.second);
      else
        joined.push_back(range);
    }
    Ranges = std::move(joined);
    Sealed = Ranges.size();
  }
  bool Holds(uint32_t cluster) const {
    const auto end = Ranges.begin() + static_cast<long>(Sealed);
    const auto after = std::upper_bound(Ranges.begin(), end, std::make_pair(cluster, UINT32_MAX));
    if (after != Ranges.begin() && std::prev(after)->second >= cluster) return true;
    for (size_t i = Sealed; i < Ranges.size(); ++i)
      if (Ranges[i].first <= cluster && cluster <= Ranges[i].second) return true;
    return false;
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> Ranges;
  size_t Sealed = 0;
};

// A file's bytes: `Prefix` (its first fragment, in memory), then the clusters
// one after another from `Start` (0: none) up to the last readable one. The
// clusters read from `Start` on are kept (up to `MaxKeptBytes`), so that no
// cluster is read twice and a broken picture's first fragment is at hand.
class TClusterBytes : public IJpegBytes {
 public:
  TClusterBytes(TFATdrive& drive, const std::vector<uint8_t>& prefix, uint32_t start, uint32_t last,
                const TTaken& unreadable)
      : Drive(drive),
        Unreadable(unreadable),
        Prefix(prefix),
        Start(start),
        Last(last),
        ClusterBytes(drive.SectorsPerCluster() * FatSectorSize),
        Cache(ClusterBytes) {}

  size_t Read(uint64_t offset, uint8_t* buffer, size_t length) override {
    if (offset < Prefix.size()) {
      const size_t count = std::min<uint64_t>(length, Prefix.size() - offset);
      std::memcpy(buffer, Prefix.data() + offset, count);
      return count;
    }
    const uint64_t rest = offset - Prefix.size();
    const uint64_t index = rest / ClusterBytes;
    const auto within = static_cast<size_t>(rest % ClusterBytes);
    const size_t count = std::min<size_t>(length, ClusterBytes - within);
    if (Start == 0 || Start + index > Last) return 0;
    const auto cluster = static_cast<uint32_t>(Start + index);
    if ((index + 1) * ClusterBytes <= Kept.size()) {
      std::memcpy(buffer, Kept.data() + rest, count);
      return count;
    }
    // A cluster the search could not read ends the bytes: it is not tried again.
    if (Unreadable.Holds(cluster)) return 0;
    const bool keep = index * ClusterBytes == Kept.size() && Kept.size() < MaxKeptBytes;
    uint8_t* into = Cache.data();
    if (keep) {
      Kept.resize(Kept.size() + ClusterBytes);
      into = Kept.data() + index * ClusterBytes;
    } else if (cluster == Cached) {
      std::memcpy(buffer, Cache.data() + within, count);
      return count;
    }
    if (!Drive.ReadSectors(static_cast<uint32_t>(Drive.ClusterToSector(cluster)),
                           static_cast<uint16_t>(Drive.SectorsPerCluster()), false, into)) {
      if (keep) Kept.resize(Kept.size() - ClusterBytes);
      return 0;
    }
    if (!keep) Cached = cluster;
    std::memcpy(buffer, into + within, count);
    return count;
  }

  /// The clusters from `Start` on that were read, in order.
  std::vector<uint8_t> Kept;

 private:
  static constexpr size_t MaxKeptBytes = MaxKeptPictureBytes;
  TFATdrive& Drive;
  const TTaken& Unreadable;
  const std::vector<uint8_t>& Prefix;
  uint32_t Start;
  uint32_t Last;
  uint32_t ClusterBytes;
  std::vector<uint8_t> Cache;
  uint32_t Cached = 0;
};

struct TBroken {
  TFATFile* File = nullptr;
  uint64_t BreakAt = 0;
  std::vector<uint8_t> Kept;  ///< its clusters as the check read them
};

class TPictureCheck {
 public:
  TPictureCheck(TFATdrive& drive, TStatusDialog& dialog, const TTaken& unreadable)
      : Drive(drive),
        Dialog(dialog),
        ClusterBytes(drive.SectorsPerCluster() * FatSectorSize),
        Last(std::min(LastClusterOnMedium(drive), drive.ClusterCount + 1)),
        // A FAT in use tells which clusters are free; a FAT found unused or not
        // followed says nothing.
        TrustFat(drive.IsExfat() ||
                 (drive.FatChoice != 0 && (drive.DriveFlags & DriveFlagNoFatLinks) == 0)),
        Unreadable(unreadable) {}

  TPictureTally Run() {
    std::vector<TBroken> broken;
    const std::vector<uint8_t> none;
    const TObjectList& children = *Drive.LostFolder->Children;
    for (size_t i = 0; i < children.size(); ++i) {
      if (Progress("Checking found pictures", i, children.size())) break;
      if (const auto* folder = dynamic_cast<const TFATDirectory*>(children[i].get())) {
        if (folder->FirstCluster != 0) Taken.Add(folder->FirstCluster, folder->FirstCluster);
        continue;
      }
      auto* file = dynamic_cast<TFATFile*>(children[i].get());
      if (!file || file->State != StateLost || !Drive.IsValidCluster(file->FirstCluster)) continue;
      const uint32_t first = file->FirstCluster;
      Taken.Add(first, first);
      // An exFAT entry set found by the search says how its clusters lie.
      if (file->Exfat) continue;
      TClusterBytes bytes(Drive, none, first, Last, Unreadable);
      uint8_t start[3] = {};
      if (bytes.Read(0, start, sizeof start) != sizeof start || start[0] != 0xFF ||
          start[1] != 0xD8 || start[2] != 0xFF) {
        if (!file->SizeEstimated && file->Size > 0) Taken.Add(first, LastOf(first, file->Size));
        continue;
      }
      ++Tally.Checked;
      const TJpegCheck check = CheckJpeg(bytes, file->Size);
      if (check.Whole) {
        ++Tally.Whole;
        Taken.Add(first, LastOf(first, check.At));
        continue;
      }
      broken.push_back({file, check.At, std::move(bytes.Kept)});
    }
    Taken.Seal();
    for (size_t i = 0; i < broken.size() && !Dialog.Cancelled; ++i) {
      if (Progress("Rebuilding fragmented pictures", i, broken.size())) break;
      TBroken& item = broken[i];
      if (Rebuild(*item.File, item.BreakAt, item.Kept)) {
        ++Tally.Rebuilt;
      } else {
        ++Tally.Damaged;
        item.File->Condition = ConditionPoor;
        item.File->ConditionNote = "damaged from byte " + std::to_string(item.BreakAt);
      }
      item.Kept = {};
    }
    LogMessage("Found pictures: " + std::to_string(Tally.Checked) + " checked, " +
                   std::to_string(Tally.Whole) + " whole, " + std::to_string(Tally.Rebuilt) +
                   " rebuilt from 2 fragments, " + std::to_string(Tally.Damaged) + " damaged; " +
                   std::to_string(Tally.Decodes) + " joints decoded",
               2);
    return Tally;
  }

 private:
  uint32_t LastOf(uint32_t first, uint64_t size) const {
    const uint64_t clusters = std::max<uint64_t>(1, (size + ClusterBytes - 1) / ClusterBytes);
    return static_cast<uint32_t>(std::min<uint64_t>(first + clusters - 1, Last));
  }

  bool Progress(const std::string& what, size_t done, size_t all) {
    if (Dialog.UpdateDue()) {
      // The search's counts stay; the last line says what is being done now.
      Dialog.SetLines("", Dialog.Lines[0], Dialog.Lines[1], Dialog.Lines[2],
                      what + ": " + std::to_string(done) + " of " + std::to_string(all));
      ProcessMessages();
    }
    return Dialog.Cancelled;
  }

  bool IsUnreadable(uint32_t cluster) const { return Unreadable.Holds(cluster); }

  // The cheap test of a candidate's first bytes, read once per cluster for all
  // the photos; a cluster taken meanwhile is no candidate any more.
  bool MayContinue(uint32_t cluster) {
    if (Taken.Holds(cluster)) return false;
    const auto known = Heads.find(cluster);
    if (known != Heads.end()) return known->second;
    bool may = !IsUnreadable(cluster) && (!TrustFat || Drive.IsClusterFree(cluster));
    if (may) {
      const uint32_t units = std::min(HeadBytes, ClusterBytes) / FatSectorSize;
      std::vector<uint8_t>& head = HeadBuffer;
      head.resize(size_t{units} * FatSectorSize);
      may = Drive.ReadSectors(static_cast<uint32_t>(Drive.ClusterToSector(cluster)),
                              static_cast<uint16_t>(units), false, head.data()) &&
            MayContinueScan(head.data(), head.size());
    }
    Heads.emplace(cluster, may);
    return may;
  }

  // `kept`: the picture's clusters from its first on, as far as they were read.
  bool Rebuild(TFATFile& file, uint64_t breakAt, const std::vector<uint8_t>& kept) {
    const uint32_t first = file.FirstCluster;
    const uint64_t breakCluster = breakAt / ClusterBytes;
    if (breakCluster == 0) return false;  // the damage lies in the first cluster
    // A picture that breaks over sectors that cannot be read is damaged there,
    // not continued elsewhere.
    for (uint64_t c = first; c <= std::min<uint64_t>(first + breakCluster, Last); ++c)
      if (IsUnreadable(static_cast<uint32_t>(c))) return false;
    // The clusters kept end where a read failed: there, too, the picture broke
    // because its cluster could not be read (a second read would only fail again).
    if (kept.size() <= breakCluster * ClusterBytes && kept.size() < MaxKeptPictureBytes &&
        first + breakCluster <= Last)
      return false;
    const uint64_t decodesBefore = Tally.Decodes;
    std::vector<uint8_t> prefix;
    for (uint64_t joint = breakCluster, tried = 0; joint >= 1 && tried < MaxJointsTried;
         --joint, ++tried) {
      const auto clusters = static_cast<uint32_t>(joint);
      const size_t prefixBytes = size_t{clusters} * ClusterBytes;
      if (uint64_t{first} + clusters > Last || prefixBytes > kept.size()) continue;
      prefix.assign(kept.begin(), kept.begin() + static_cast<long>(prefixBytes));
      const uint64_t from = uint64_t{first} + clusters + 1;
      const uint64_t to = std::min<uint64_t>(Last, uint64_t{first} + clusters + MaxFragmentGap);
      for (uint64_t c = from; c <= to; ++c) {
        const auto candidate = static_cast<uint32_t>(c);
        if (!MayContinue(candidate)) continue;
        if (Tally.Decodes - decodesBefore >= MaxDecodesPerPicture ||
            Tally.Decodes >= MaxDecodesPerSearch)
          return false;
        ++Tally.Decodes;
        TClusterBytes bytes(Drive, prefix, candidate, Last, Unreadable);
        const TJpegCheck check = CheckJpeg(bytes);
        if (!check.Whole || check.At <= prefix.size()) continue;
        const uint32_t second = LastOf(candidate, check.At - prefix.size()) - candidate + 1;
        bool free = true;
        for (uint32_t i = 1; i < second && free; ++i) free = !Taken.Holds(candidate + i);
        if (!free) continue;
        file.Fragments = {{first, clusters}, {candidate, second}};
        file.Size = check.At;
        file.SizeEstimated = false;
        file.Condition = ConditionGood;
        file.ConditionNote = "rebuilt from 2 fragments";
        Taken.Add(candidate, candidate + second - 1);
        LogMessage("Found picture at cluster " + std::to_string(first) + ": rebuilt from " +
                       std::to_string(clusters) + " clusters and " + std::to_string(second) +
                       " from cluster " + std::to_string(candidate),
                   3);
        return true;
      }
    }
    return false;
  }

  TFATdrive& Drive;
  TStatusDialog& Dialog;
  uint32_t ClusterBytes;
  uint32_t Last;
  bool TrustFat;
  const TTaken& Unreadable;
  TTaken Taken;
  TPictureTally Tally;
  std::unordered_map<uint32_t, bool> Heads;
  std::vector<uint8_t> HeadBuffer;
};

}  // namespace

TPictureTally CheckFoundPictures(TFATdrive& drive, TStatusDialog& dialog,
                                 std::vector<std::pair<uint32_t, uint32_t>> unreadable) {
  if (!drive.LostFolder || !drive.LostFolder->Children || !drive.LayoutValid ||
      drive.SectorsPerCluster() == 0)
    return {};
  TTaken areas;
  for (const auto& [first, last] : unreadable) areas.Add(first, last);
  areas.Seal();
  // The reads jump about the drive: the read-ahead would read what no one asks for.
  TCacheableScope direct(drive.Device, false);
  return TPictureCheck(drive, dialog, areas).Run();
}
