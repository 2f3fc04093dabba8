// Lost data search: marks what the directory tree reaches, then examines every
// other cluster of a range for lost directories and recognisable file starts.
#include "recovery/LostData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iterator>
#include <typeinfo>

#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "diskfs/Directory.h"
#include "diskfs/MediumEnd.h"
#include "diskfs/Names.h"
#include "diskio/BlockStream.h"
#include "diskio/Device.h"
#include "exfat/Volume.h"
#include "filedet/Exif.h"
#include "filedet/FileDet.h"
#include "filedet/FileSize.h"
#include "recovery/Analyser.h"
#include "recovery/Pictures.h"
#include "settings/Options.h"

namespace {

constexpr const char* SearchCaption = "Find lost data - Please wait...";

// Asked for at every step of the searches in "Lost": an exact type test costs
// far less than a cast through the hierarchy, and nothing derives from either class.
uint32_t FirstClusterOf(const TObject& object) {
  const std::type_info& type = typeid(object);
  if (type == typeid(TFATDirectory)) return static_cast<const TFATDirectory&>(object).FirstCluster;
  if (type == typeid(TFATFile)) return static_cast<const TFATFile&>(object).FirstCluster;
  return 0;
}

}  // namespace

/// The bytes of a lost file from its first cluster on, through consecutive
/// clusters up to one that ends it (`EndsLostFile`), a cluster in use by a tree,
/// the end of the range or the ceiling. Each cluster is judged once, when a
/// read first reaches into it.
class TLostFileBytes : public IFileBytes {
 public:
  TLostFileBytes(TLostDataSearch& search, uint32_t first, const std::string& typeText,
                 uint64_t ceiling)
      : Search(search),
        TypeText(typeText),
        Drive(search.Drive),
        First(first),
        ClusterBytes(uint64_t{search.Drive.SectorsPerCluster()} * FatSectorSize),
        Ceiling(ceiling) {}

  size_t Read(uint64_t offset, uint8_t* buffer, size_t length) override {
    const uint64_t want = std::min(offset + length, Ceiling);
    // Clusters are judged in order as the reading first reaches them. One that
    // lies wholly inside the request is read straight into it and judged there,
    // so that each byte is read once.
    uint64_t placedFrom = 0;
    uint64_t placedTo = 0;
    while (Accepted * ClusterBytes < want && !Stopped) {
      const uint64_t start = Accepted * ClusterBytes;
      uint8_t* into = start >= offset && start + ClusterBytes <= offset + length
                          ? buffer + (start - offset)
                          : nullptr;
      if (!Extend(into)) break;
      if (into != nullptr) {
        if (placedTo != start) placedFrom = start;
        placedTo = start + ClusterBytes;
      }
    }
    const uint64_t available = std::min(Accepted * ClusterBytes, Ceiling);
    if (offset >= available) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(length, available - offset));
    const uint64_t end = offset + count;
    placedTo = std::min(placedTo, end);
    if (placedFrom >= placedTo) placedFrom = placedTo = offset;
    if (!ReadBytes(offset, placedFrom, buffer) ||
        !ReadBytes(placedTo, end, buffer + (placedTo - offset)))
      return 0;
    return count;
  }

  bool CutShort() const override { return Cut; }

 private:
  /// Bytes [from, to) of the file, accepted already, into `destination`:
  /// whole sectors straight in, a partial sector at either edge through one
  /// sector's buffer. What cannot be read ends the bytes there.
  bool ReadBytes(uint64_t from, uint64_t to, uint8_t* destination) {
    // Consecutive clusters are consecutive sectors.
    const uint64_t base = Drive.ClusterToSector(First);
    while (from < to) {
      const uint64_t sector = base + from / FatSectorSize;
      const size_t skip = static_cast<size_t>(from % FatSectorSize);
      size_t done = 0;
      bool ok = false;
      if (skip == 0 && to - from >= FatSectorSize) {
        const auto sectors =
            static_cast<uint16_t>(std::min<uint64_t>((to - from) / FatSectorSize, 0x8000));
        ok = Search.ReadDataSectors(static_cast<uint32_t>(sector), sectors, destination);
        done = size_t{sectors} * FatSectorSize;
      } else {
        ok = Search.ReadDataSectors(static_cast<uint32_t>(sector), 1, Bounce.data());
        done = static_cast<size_t>(std::min<uint64_t>(FatSectorSize - skip, to - from));
        if (ok) std::memcpy(destination, Bounce.data() + skip, done);
      }
      if (!ok) {
        Accepted = std::min(Accepted, from / ClusterBytes);
        Stopped = Cut = true;
        return false;
      }
      from += done;
      destination += done;
    }
    return true;
  }

  /// Judges the next cluster, read into `into` (a whole cluster's room) or a
  /// buffer of its own. True when it belongs to the file.
  bool Extend(uint8_t* into) {
    if (Accepted * ClusterBytes >= Ceiling) {
      Stopped = Cut = true;
      return false;
    }
    const uint64_t next = uint64_t{First} + Accepted;
    if (next > Search.LastCluster) {
      Stopped = true;
      // The range ended before the volume did: the file may go on.
      Cut = next <= uint64_t{Drive.ClusterCount} + 1;
      return false;
    }
    const uint32_t cluster = static_cast<uint32_t>(next);
    if (Search.IsMarked(cluster) || Search.ClaimedForFile(cluster)) {
      Stopped = true;
      return false;
    }
    if (Drive.SkipBadClusters) {
      const uint32_t copy = Drive.FatChoice > 0 ? Drive.FatChoice - 1u : 0u;
      if (ClassifyFATEntry(Drive.FATType, Drive.GetFAT(cluster, copy)) == FatEntryBad) {
        Stopped = true;
        return false;
      }
    }
    if (into == nullptr) {
      Cluster.resize(static_cast<size_t>(ClusterBytes));
      into = Cluster.data();
    }
    if (!Search.ReadDataSectors(static_cast<uint32_t>(Drive.ClusterToSector(cluster)),
                                static_cast<uint16_t>(Drive.SectorsPerCluster()), into)) {
      Stopped = Cut = true;
      return false;
    }
    if (Search.EndsLostFile(into, TypeText)) {
      Stopped = true;
      return false;
    }
    ++Accepted;
    return true;
  }

  TLostDataSearch& Search;
  const std::string& TypeText;
  TFATdrive& Drive;
  uint32_t First;
  uint64_t ClusterBytes;
  uint64_t Ceiling;
  uint64_t Accepted = 1;  ///< the first cluster is the file's own
  bool Stopped = false;
  bool Cut = false;
  std::vector<uint8_t> Cluster;
  std::array<uint8_t, FatSectorSize> Bounce{};
};

/// The first bytes of a found file, kept as they were read: what the name is
/// taken from is not read again by the size finder.
class THeadBytes : public IFileBytes {
 public:
  explicit THeadBytes(IFileBytes& inner) : Inner(inner) {}

  /// The first `length` bytes, fewer where the file's bytes stop.
  const std::vector<uint8_t>& Fetch(size_t length) {
    if (length > Head.size() && !Short) {
      const size_t had = Head.size();
      Head.resize(length);
      const size_t got = Inner.Read(had, Head.data() + had, length - had);
      Head.resize(had + got);
      Short = got < length - had;
    }
    return Head;
  }

  size_t Read(uint64_t offset, uint8_t* buffer, size_t length) override {
    size_t done = 0;
    if (offset < Head.size()) {
      done = static_cast<size_t>(std::min<uint64_t>(length, Head.size() - offset));
      std::memcpy(buffer, Head.data() + offset, done);
      if (done == length || Short) return done;
    }
    return done + Inner.Read(offset + done, buffer + done, length - done);
  }

  bool CutShort() const override { return Inner.CutShort(); }

 private:
  IFileBytes& Inner;
  std::vector<uint8_t> Head;
  bool Short = false;  ///< the bytes stopped within the head
};

TLostDataSearch::TLostDataSearch(TFATdrive& drive, TStatusDialog& dialog, uint32_t first,
                                 uint32_t last)
    : Drive(drive), Dialog(dialog) {
  // Only data clusters can be examined; the map then never outgrows the volume.
  const uint64_t lastDataCluster = uint64_t{drive.ClusterCount} + 1;
  FirstCluster = std::max<uint32_t>(first, 2);
  LastCluster = static_cast<uint32_t>(std::min<uint64_t>(last, lastDataCluster));
  // Clusters past the medium's end cannot be read: the search ends before them.
  const uint32_t onMedium = LastClusterOnMedium(drive);
  if (LastCluster > onMedium) {
    LogMessage("Find lost data: " + MissingVolumeText(drive) + "; clusters after " +
                   std::to_string(onMedium) + " are not searched",
               1);
    LastCluster = std::max<uint32_t>(onMedium, FirstCluster - 1);
  }
  MapBlocks.resize((LastCluster >> MapBlockShift) + 1);
  ClusterBuffer.assign(
      std::max<size_t>(size_t{drive.SectorsPerCluster()} * FatSectorSize, FatSectorSize), 0);
}

bool TLostDataSearch::IsMarked(uint32_t cluster) const {
  if (cluster > LastCluster) return false;
  if (cluster >= FirstCluster && cluster < PassedTo && !IsDeferred(cluster)) return true;
  const uint8_t* block = MapBlocks[cluster >> MapBlockShift].get();
  const uint32_t bit = cluster & ((1u << MapBlockShift) - 1);
  return block != nullptr && ((block[bit / 8] >> (bit % 8)) & 1);
}

void TLostDataSearch::Mark(uint32_t cluster) {
  if (cluster > LastCluster) return;
  std::unique_ptr<uint8_t[]>& block = MapBlocks[cluster >> MapBlockShift];
  if (!block) block = std::make_unique<uint8_t[]>(size_t{1} << (MapBlockShift - 3));
  const uint32_t bit = cluster & ((1u << MapBlockShift) - 1);
  block[bit / 8] = static_cast<uint8_t>(block[bit / 8] | (1u << (bit % 8)));
}

void TLostDataSearch::Claim(uint32_t cluster) {
  if (cluster > LastCluster) return;
  Mark(cluster);
  if (!FragmentBlocks.empty() && cluster <= FragmentBlocks.back()) {
    const auto at = std::lower_bound(FragmentBlocks.begin(), FragmentBlocks.end(), cluster);
    if (at != FragmentBlocks.end() && *at == cluster)
      FragmentWalked[size_t(at - FragmentBlocks.begin())] = 1;
  }
}

void TLostDataSearch::Pump() {
  ProcessMessages();
}

void TLostDataSearch::Run() {
  Dialog.MaxValue = LastCluster >= FirstCluster ? LastCluster - FirstCluster + 1 : 0;
  Dialog.StepSize = 1;
  Dialog.UpdateInterval = 500;
  Dialog.Setup(SearchCaption, "", "", "", "", true, true);
  Dialog.Show();
  // Its directories hold entry sets, not records, and the bitmap tells free
  // clusters: none of the FAT passes below apply.
  if (Drive.IsExfat()) {
    RunExfat();
    if (!Dialog.Cancelled) CheckFoundPictures(Drive, Dialog, UnreadableClusters());
    NumberMetadataNames();
    return;
  }

  // The reachable tree first, with the cache off: a walk's reads jump about.
  if (Drive.Device) Drive.Device->SetCacheable(false);
  if (Drive.FATType == FatType32) {
    WalkDirectory(Drive.RootCluster, 0, false);
  } else {
    WalkDirectory(0, Drive.RootDirSector, false);
  }

  // The linear passes read through the cache; it goes off again on every way out.
  TCacheableScope cache(Drive.Device, true);
  if (Drive.FATType != FatType32 && !Dialog.Cancelled) RootAreaPass();
  if (!Dialog.Cancelled) ClusterPass();
  if (!Dialog.Cancelled) FragmentPass();
  // Once every file is found: the clusters a photo's continuation may take are known.
  if (!Dialog.Cancelled) CheckFoundPictures(Drive, Dialog, UnreadableClusters());
  NumberMetadataNames();
}

std::vector<std::pair<uint32_t, uint32_t>> TLostDataSearch::UnreadableClusters() const {
  std::vector<std::pair<uint32_t, uint32_t>> clusters = Skipped;
  const uint32_t perCluster = std::max<uint32_t>(Drive.SectorsPerCluster(), 1);
  for (const auto& [sector, tries] : Tries) {
    if (sector < Drive.FirstDataSector) continue;
    const uint32_t cluster = (sector - Drive.FirstDataSector) / perCluster + 2;
    clusters.emplace_back(cluster, cluster);
  }
  return clusters;
}

void TLostDataSearch::NumberMetadataNames() {
  if (!Drive.LostFolder || !Drive.LostFolder->Children) return;
  // Photos taken within a second share a name: the later ones by cluster are
  // numbered as a save numbers a name that is taken ("name~2.jpg"). Done once
  // the trees have taken out of "Lost" the photos they list, so that no number
  // is left out.
  std::unordered_map<std::string, uint32_t> taken;
  for (const std::unique_ptr<TObject>& item : *Drive.LostFolder->Children) {
    auto* file = dynamic_cast<TFATFile*>(item.get());
    if (file == nullptr || file->NameFrom != NameFromMetadata) continue;
    const uint32_t seen = ++taken[file->Name];
    if (seen == 1) continue;
    const size_t dot = file->Name.rfind('.');
    file->Name.insert(dot == std::string::npos ? file->Name.size() : dot,
                      "~" + std::to_string(seen));
  }
}

bool TLostDataSearch::EnterDirectory(uint32_t cluster, uint32_t sector, bool removeFound,
                                     uint32_t runClusters) {
  if (Dialog.Cancelled) return false;
  if (Dialog.UpdateDue()) {
    Dialog.SetLines("",
                    cluster != 0
                        ? "Scanning cluster " + std::to_string(cluster) + " (sub-directory)"
                        : "Scanning sector " + std::to_string(sector) + " (sub-directory)",
                    "", "", "");
    Pump();
  }
  if (cluster != 0) {
    // Counted here when the walk is the first to reach it; the pass counts its own.
    if (InRange(cluster) && !IsMarked(cluster)) Dialog.StepIt();
    Claim(cluster);
  }
  if (removeFound) RemoveLostItems(cluster, sector);

  TWalkFrame frame;
  frame.Cursor = runClusters != 0 ? Drive.StartRunCursor(cluster, runClusters)
                                  : Drive.StartDirCursor(cluster, sector);
  frame.Cluster = cluster;
  frame.Sector = sector;
  frame.LastSeen = cluster;
  frame.RunClusters = runClusters;
  Stack.push_back(frame);
  return true;
}

void TLostDataSearch::WalkDirectory(uint32_t cluster, uint32_t sector, bool removeFound,
                                    uint32_t runClusters) {
  const size_t base = Stack.size();
  if (!EnterDirectory(cluster, sector, removeFound, runClusters)) return;

  std::string name;
  TDirEntry entry{};
  while (Stack.size() > base) {
    if (Dialog.Cancelled) break;
    TWalkFrame& frame = Stack.back();
    if (Dialog.UpdateDue()) {
      Dialog.SetLines("",
                      frame.Cluster != 0
                          ? "Scanning cluster " + std::to_string(frame.Cluster) + " (sub-directory)"
                          : "Scanning sector " + std::to_string(frame.Sector) + " (sub-directory)",
                      "", "", "");
      Pump();
      if (Dialog.Cancelled) break;
    }

    const bool found = Drive.GetNextEntry(frame.Cursor, true, name, entry);
    const uint32_t current = frame.Cursor.Cluster;
    if (current != 0) {
      // A directory whose chain leaves the range is not followed further.
      if (!InRange(current)) {
        Stack.pop_back();
        continue;
      }
      if (current != frame.LastSeen) {
        if (!IsMarked(current)) Dialog.StepIt();
        Claim(current);
        frame.LastSeen = current;
      }
    } else {
      RootAreaCovered = std::max(RootAreaCovered, frame.Cursor.Sector);
    }
    if (!found) {
      Stack.pop_back();
      continue;
    }

    // Every tree lists its deleted entries too: the reachable one under "Deleted",
    // a lost one in "Lost" (a deleted tree whose top entry was reused is often
    // nothing else), so what they point at is reached.
    const uint8_t attributes = EntryAttributes(entry);
    const uint32_t first = EntryFirstCluster(entry);
    if ((attributes & AttrVolumeLabel) && !(attributes & AttrDirectory)) continue;
    if (name == "." || name == "..") continue;
    if (TreeNumber != 0 && Drive.IsValidCluster(first)) {
      // A fragment leaves out what another lost tree lists: the old root's later
      // blocks and a lost folder may both hold an entry for the same data.
      if (frame.RunClusters != 0 && Hidden != nullptr) {
        const auto listed = ListedBy.find(first);
        if (listed != ListedBy.end() && listed->second != TreeNumber) {
          Hidden->push_back(first);
          continue;
        }
      }
      ListedBy.emplace(first, TreeNumber);
    }
    if (attributes & AttrDirectory) {
      if (!InRange(first) || !IsSubdirectoryStart(Drive, first, 0)) continue;
      if (!IsMarked(first)) {
        // `frame` is not used after this: the push may move it.
        if (!EnterDirectory(first, 0, true)) break;
      } else {
        // Found earlier as a lost folder of its own: it now shows in this tree.
        RemoveLostItems(first, 0);
      }
    } else {
      RemoveLostItems(first, 0);
      MarkFileClusters(first, EntryFileSize(entry));
    }
  }
  Stack.resize(base);
}

void TLostDataSearch::MarkFileClusters(uint32_t cluster, uint32_t size) {
  if (Drive.FatChoice == 0) {
    // Read by consecutive clusters: the whole run that a save takes is the file's,
    // so the body of a large file is not found again as a file of its own.
    const uint32_t clusterBytes = uint32_t{Drive.SectorsPerCluster()} * FatSectorSize;
    const uint64_t count =
        std::max<uint64_t>(1, (uint64_t{size} + clusterBytes - 1) / clusterBytes);
    for (uint64_t c = cluster;
         c < uint64_t{cluster} + count && Drive.IsValidCluster(static_cast<uint32_t>(c)); ++c) {
      const auto at = static_cast<uint32_t>(c);
      if (InRange(at) && !IsMarked(at)) Dialog.StepIt();
      // A file found by its type inside the body (before this walk) is this file.
      if (c != cluster && IsMarked(at)) RemoveLostFileAt(at);
      Claim(at);
    }
    return;
  }
  // A damaged FAT may link a chain back into itself.
  TChainGuard guard;
  const uint32_t first = cluster;
  while (Drive.IsValidCluster(cluster)) {
    if (InRange(cluster) && !IsMarked(cluster)) Dialog.StepIt();
    if (cluster != first && IsMarked(cluster)) RemoveLostFileAt(cluster);
    Claim(cluster);
    const uint32_t next = Drive.NextCluster(cluster, Drive.FatChoice);
    if (next == 0 || guard.Revisits(cluster, next)) break;
    cluster = next;
  }
}

void TLostDataSearch::RemoveLostFileAt(uint32_t cluster) {
  TFATDirectory* lost = Drive.LostFolder.get();
  if (FilesFound == 0 || !lost || !lost->Children) return;
  TObjectList& items = *lost->Children;
  auto it = std::lower_bound(items.begin(), items.end(), cluster,
                             [](const std::unique_ptr<TObject>& item, uint32_t value) {
                               return FirstClusterOf(*item) < value;
                             });
  for (; it != items.end() && FirstClusterOf(**it) == cluster; ++it) {
    if (dynamic_cast<TFATFile*>(it->get()) != nullptr) {
      items.erase(it);
      --FilesFound;
      return;
    }
  }
}

void TLostDataSearch::RemoveLostItems(uint32_t cluster, uint32_t sector) {
  TFATDirectory* lost = Drive.LostFolder.get();
  if (!lost || !lost->Children || lost->Children->empty()) return;
  // The lost folder being walked stays, whatever its entries point at.
  if (!Stack.empty() && Stack.front().Cluster == cluster && Stack.front().Sector == sector) return;
  TObjectList& items = *lost->Children;

  auto drop = [this, &items](TObjectList::iterator it) {
    if (dynamic_cast<TFATDirectory*>(it->get())) {
      if (DirectoriesFound) --DirectoriesFound;
    } else if (FilesFound) {
      --FilesFound;
    }
    items.erase(it);
  };

  if (cluster != 0) {
    // Every item found in the cluster pass sits on a cluster the pass marked.
    if (!IsMarked(cluster)) return;
    // Items go in by ascending cluster (root-area items, cluster 0, first) and are
    // only ever taken out, so the list stays ordered.
    auto it = std::lower_bound(items.begin(), items.end(), cluster,
                               [](const std::unique_ptr<TObject>& item, uint32_t value) {
                                 return FirstClusterOf(*item) < value;
                               });
    if (it != items.end() && FirstClusterOf(**it) == cluster) drop(it);
    return;
  }
  for (auto it = items.begin(); it != items.end() && FirstClusterOf(**it) == 0; ++it) {
    auto* folder = dynamic_cast<TFATDirectory*>(it->get());
    if (folder && folder->RootAreaSector == sector) {
      drop(it);
      return;
    }
  }
}

TFATDirectory& TLostDataSearch::AddLostDirectory(uint32_t cluster, uint32_t sector,
                                                 const std::string& name) {
  auto folder = std::make_unique<TFATDirectory>();
  folder->Name = name;
  folder->Drive = &Drive;
  folder->State = StateLost;
  folder->FirstCluster = cluster;
  folder->RootAreaSector = cluster == 0 ? sector : 0;
  ++DirectoriesFound;
  return static_cast<TFATDirectory&>(KeepOrdered(*Drive.LostFolder->AddChild(std::move(folder))));
}

TObject& TLostDataSearch::KeepOrdered(TObject& added) {
  // The clusters skipped after a read error are examined last; "Lost" stays
  // ordered by first cluster all the same.
  TObjectList& items = *Drive.LostFolder->Children;
  const uint32_t cluster = FirstClusterOf(added);
  if (items.size() < 2 || FirstClusterOf(*items[items.size() - 2]) <= cluster) return added;
  const auto at = std::upper_bound(items.begin(), items.end() - 1, cluster,
                                   [](uint32_t value, const std::unique_ptr<TObject>& item) {
                                     return value < FirstClusterOf(*item);
                                   });
  std::rotate(at, items.end() - 1, items.end());
  return added;
}

TFATFile& TLostDataSearch::AddLostFile(uint32_t cluster, const std::string& typeText) {
  auto file = std::make_unique<TFATFile>();
  file->Name = "cluster " + std::to_string(cluster) + "." + typeText;
  file->Drive = &Drive;
  file->State = StateLost;
  file->FirstCluster = cluster;
  file->Attributes = AttrArchive;
  file->NameFrom = NameFromCluster;
  // Until its format tells, nothing records a lost file's size.
  file->Size = static_cast<uint32_t>(AppOptions().LostDefaultSize);
  file->SizeEstimated = true;
  ++FilesFound;
  return static_cast<TFATFile&>(KeepOrdered(*Drive.LostFolder->AddChild(std::move(file))));
}

bool TLostDataSearch::EndsLostFile(const uint8_t* data, const std::string& typeText) {
  const uint32_t size = uint32_t{Drive.SectorsPerCluster()} * FatSectorSize;
  uint32_t ownCluster = 0;
  if (Drive.IsExfat() ? IsExfatDirectoryData(data, nullptr, nullptr)
                      : TFATAnalyser::BlockIsDirectoryStart(data, size, ownCluster) ||
                            TFATAnalyser::IsDirectoryBlock(
                                data, FatSectorSize, Drive.ClusterCount + 1, Drive.DataSectors))
    return true;
  std::string found;
  uint8_t kind = FileKindHeader;
  if (!DetectFileType(data, size, found, kind)) return false;
  // An archive's members begin with headers like its own, often on a cluster
  // boundary; its structure tells where it ends.
  if (found == typeText && (typeText == "TAR" || typeText == "ZIP")) return false;
  // A stream goes on through clusters that look alike; a new one starts with
  // its own header.
  return IsPlausibleFileStart(found, data, size);
}

bool TLostDataSearch::SizeLostFile(TFATFile& file, const std::string& typeText) {
  if (!HasSizeFinder(typeText)) return false;
  // The setting caps the reading only where the user lowered it; a larger file
  // than the default is common.
  const int32_t setting = AppOptions().LostDefaultSize;
  const uint64_t ceiling = setting < TOptions().LostDefaultSize
                               ? static_cast<uint64_t>(std::max(setting, 0))
                               : MaxFoundFileSize;
  TLostFileBytes clusters(*this, file.FirstCluster, typeText, ceiling);
  // What is read for the name is not read again for the size.
  THeadBytes bytes(clusters);
  if (typeText == "JPG") NameByMetadata(file, bytes);
  uint64_t size = 0;
  if (!FindFileSize(typeText, bytes, size)) return false;
  file.Size = static_cast<uint32_t>(size);
  file.SizeEstimated = false;
  const uint64_t clusterBytes = uint64_t{Drive.SectorsPerCluster()} * FatSectorSize;
  const uint64_t last = file.FirstCluster + (size - 1) / clusterBytes;
  for (uint64_t c = uint64_t{file.FirstCluster} + 1; c <= last && c <= LastCluster; ++c) {
    const uint32_t cluster = static_cast<uint32_t>(c);
    if (IsMarked(cluster)) continue;
    Mark(cluster);
    Dialog.StepIt();
  }
  return true;
}

bool TLostDataSearch::ConfirmsLostFile(uint32_t cluster, const std::string& typeText) {
  const uint32_t size = uint32_t{Drive.SectorsPerCluster()} * FatSectorSize;
  TLostFileBytes bytes(*this, cluster, typeText, MaxFoundFileSize);
  return ConfirmFileStart(typeText, bytes, size);
}

void TLostDataSearch::WalkFound(uint32_t cluster, uint32_t sector) {
  if (Drive.Device) Drive.Device->SetCacheable(false);
  ++TreeNumber;
  WalkDirectory(cluster, sector, false);
  if (Drive.Device) Drive.Device->SetCacheable(true);
}

void TLostDataSearch::WalkFragment(TFATDirectory& fragment) {
  if (Drive.Device) Drive.Device->SetCacheable(false);
  ++TreeNumber;
  std::vector<uint32_t> hidden;
  Hidden = &hidden;
  WalkDirectory(fragment.FirstCluster, 0, false, fragment.RunClusters);
  Hidden = nullptr;
  std::sort(hidden.begin(), hidden.end());
  hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
  fragment.HiddenClusters = std::move(hidden);
  if (Drive.Device) Drive.Device->SetCacheable(true);
}

void TLostDataSearch::FragmentPass() {
  size_t i = 0;
  while (i < FragmentBlocks.size() && !Dialog.Cancelled) {
    // A walk after the block was seen may have read it as part of its directory.
    if (FragmentWalked[i]) {
      ++i;
      continue;
    }
    const uint32_t start = FragmentBlocks[i++];
    uint32_t count = 1;
    while (i < FragmentBlocks.size() && FragmentBlocks[i] == start + count && !FragmentWalked[i]) {
      ++count;
      ++i;
    }
    auto folder = std::make_unique<TFATDirectory>();
    folder->Name = "fragment at cluster " + std::to_string(start);
    folder->Drive = &Drive;
    folder->State = StateLost;
    folder->FirstCluster = start;
    folder->RunClusters = count;
    folder->Parent = Drive.LostFolder.get();
    TFATDirectory& fragment = *folder;
    // "Lost" stays ordered by first cluster.
    TObjectList& items = *Drive.LostFolder->Children;
    const auto at = std::upper_bound(items.begin(), items.end(), start,
                                     [](uint32_t value, const std::unique_ptr<TObject>& item) {
                                       return value < FirstClusterOf(*item);
                                     });
    items.insert(at, std::move(folder));
    ++DirectoriesFound;
    WalkFragment(fragment);
    if (Dialog.UpdateDue()) {
      Dialog.SetLines("", "Scanning cluster " + std::to_string(start) + " (fragment)",
                      "Lost directories found: " + std::to_string(DirectoriesFound),
                      "Lost files found: " + std::to_string(FilesFound), "");
      Pump();
    }
  }
}

void TLostDataSearch::RootAreaPass() {
  const uint32_t start = Drive.ReservedSectors() + Drive.FATAreaSectors;
  for (uint64_t s = start; s <= Drive.FirstDataSector; ++s) {
    const uint32_t sector = static_cast<uint32_t>(s);
    // Sectors a walk already read belong to a root directory that is reachable
    // or listed; their later sectors would otherwise each show up again.
    if (sector > RootAreaCovered && !IsSubdirectoryStart(Drive, 0, sector) &&
        AnalyserOf(Drive).IsDirectoryCluster(Drive, 0, sector)) {
      AddLostDirectory(0, sector, "sector " + std::to_string(sector) + " (root)");
      WalkFound(0, sector);
    }
    if (Dialog.UpdateDue()) {
      Dialog.SetLines("", "Scanning sector " + std::to_string(sector),
                      "Lost directories found: " + std::to_string(DirectoriesFound), "", "");
      Pump();
      if (Dialog.Cancelled) break;
    }
  }
}

bool TLostDataSearch::AnyUnmarked(uint32_t first, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i)
    if (!IsMarked(first + i)) return true;
  return false;
}

void TLostDataSearch::ClusterPass() {
  uint32_t previousFile = 0;
  std::string previousType;
  previousType.reserve(16);
  const auto report = [this](uint32_t cluster) {
    Dialog.SetLines(
        "", "Scanning cluster " + std::to_string(cluster),
        "Lost directories found: " + std::to_string(DirectoriesFound),
        "Lost files found: " + std::to_string(FilesFound),
        Unreadable == 0 ? std::string() : "Unreadable sectors: " + std::to_string(Unreadable));
    Pump();
  };

  // Clusters are read in blocks of 1 MiB straight into a ring of eight buffers,
  // ahead of the pass on a second thread where the source allows it. The size
  // finders read from the same blocks, so that a file's clusters are read once;
  // most files found by type end within the blocks ahead.
  // Sources of other sector sizes, and blocks that cannot be read whole, are
  // read cluster by cluster through the cache.
  TDevice* device = Drive.Device;
  const uint32_t perCluster = Drive.SectorsPerCluster();
  const uint64_t firstSector = uint64_t{Drive.StartSector} + Drive.ClusterToSector(FirstCluster);
  const uint64_t lastSector =
      uint64_t{Drive.StartSector} + Drive.ClusterToSector(LastCluster) + perCluster - 1;
  const bool inBlocks = device != nullptr && device->SectorBytes() == FatSectorSize &&
                        perCluster != 0 && FirstCluster <= LastCluster &&
                        lastSector < (uint64_t{1} << 32);
  const uint32_t blockClusters = std::max<uint32_t>(1, 2048 / std::max<uint32_t>(perCluster, 1));
  const uint32_t clusterBytes = perCluster * FatSectorSize;
  std::unique_ptr<TBlockStream> stream;
  if (inBlocks) {
    stream = std::make_unique<TBlockStream>(*device, static_cast<uint32_t>(firstSector),
                                            static_cast<uint32_t>(lastSector),
                                            blockClusters * perCluster, 8);
  }
  Stream = stream.get();

  // A block that cannot be read is skipped with a growing stretch after it (one
  // block, then two, four, up to MaxSkipBlocks), and the skipped clusters are
  // examined once the rest is done: a bad area costs a few reads on the way.
  constexpr uint32_t MaxSkipBlocks = 64;
  uint32_t skipBlocks = 0;
  uint64_t c = FirstCluster;
  while (c <= LastCluster && !Dialog.Cancelled) {
    const uint32_t first = static_cast<uint32_t>(c);
    const uint32_t count =
        inBlocks ? static_cast<uint32_t>(std::min<uint64_t>(blockClusters, LastCluster - c + 1))
                 : 1;
    const uint8_t* data = nullptr;
    if (inBlocks) {
      const auto sector =
          static_cast<uint32_t>(firstSector + uint64_t{first - FirstCluster} * perCluster);
      stream->ReleaseBefore(sector);
      // A block whose clusters a walk or a file found has reached is not examined.
      if (AnyUnmarked(first, count)) {
        data = stream->BlockAt(sector);
        if (data == nullptr) {
          const uint64_t end =
              std::min<uint64_t>(LastCluster, c + count + uint64_t{skipBlocks} * blockClusters - 1);
          skipBlocks = skipBlocks == 0 ? 1 : std::min(skipBlocks * 2, MaxSkipBlocks);
          // The block's sectors have been tried once.
          const uint32_t base = sector - Drive.StartSector;
          for (uint32_t i = 0; i < count * perCluster; ++i) Tries.emplace(base + i, 1);
          if (!Deferred.empty() && Deferred.back().second + 1 == first)
            Deferred.back().second = static_cast<uint32_t>(end);
          else
            Deferred.emplace_back(first, static_cast<uint32_t>(end));
          LogMessage("Find lost data: clusters " + std::to_string(first) + " to " +
                         std::to_string(end) + " skipped after a read error",
                     3);
          c = end + 1;
          PassedTo = static_cast<uint32_t>(end + 1);
          continue;
        }
        skipBlocks = 0;
      }
    }
    for (uint32_t i = 0; i < count; ++i, ++c) {
      const uint32_t cluster = first + i;
      const bool marked = IsMarked(cluster);
      // From here on the cluster counts as marked, without a bit of its own.
      PassedTo = cluster + 1;
      if (!marked) {
        if (data == nullptr) {
          ExamineCluster(cluster, previousFile, previousType);
        } else if (!SkipsAsBad(cluster)) {
          ExamineData(cluster, data + size_t{i} * clusterBytes, previousFile, previousType);
        }
        Dialog.StepIt();
      }
      if (Dialog.UpdateDue()) report(cluster);
      if (Dialog.Cancelled) break;
    }
  }
  if (!Dialog.Cancelled) DeferredPass(previousFile, previousType);
  Skipped = std::move(Deferred);
  Deferred.clear();
  Stream = nullptr;
  if (Unreadable != 0)
    LogMessage(
        "Find lost data: " + std::to_string(Unreadable) + " sectors (512 bytes) could not be read",
        1);
}

bool TLostDataSearch::IsDeferred(uint32_t cluster) const {
  if (Deferred.empty() || cluster < Deferred.front().first) return false;
  const auto after =
      std::upper_bound(Deferred.begin(), Deferred.end(), cluster,
                       [](uint32_t value, const std::pair<uint32_t, uint32_t>& range) {
                         return value < range.first;
                       });
  return after != Deferred.begin() && cluster <= std::prev(after)->second;
}

void TLostDataSearch::DeferredPass(uint32_t& previousFile, std::string& previousType) {
  const uint32_t perCluster = Drive.SectorsPerCluster();
  uint8_t* data = ClusterBuffer.data();
  previousFile = 0;
  const std::vector<std::pair<uint32_t, uint32_t>> ranges = Deferred;
  for (const auto& [from, to] : ranges) {
    for (uint64_t c = from; c <= to && !Dialog.Cancelled; ++c) {
      const auto cluster = static_cast<uint32_t>(c);
      // A file found meanwhile may have taken it.
      if (IsMarked(cluster)) continue;
      const auto sector = static_cast<uint32_t>(Drive.ClusterToSector(cluster));
      bool whole = true;
      for (uint32_t i = 0; i < perCluster; ++i)
        whole = ReadTracked(sector + i, 1, data + size_t{i} * FatSectorSize) && whole;
      Mark(cluster);
      if (whole && !SkipsAsBad(cluster)) {
        ExamineData(cluster, data, previousFile, previousType);
      } else {
        previousFile = 0;
      }
      Dialog.StepIt();
      if (Dialog.UpdateDue()) {
        Dialog.SetLines("", "Scanning cluster " + std::to_string(cluster) + " (skipped before)",
                        "Lost directories found: " + std::to_string(DirectoriesFound),
                        "Lost files found: " + std::to_string(FilesFound),
                        "Unreadable sectors: " + std::to_string(Unreadable));
        Pump();
      }
    }
  }
}

bool TLostDataSearch::ReadTracked(uint32_t sector, uint32_t count, uint8_t* into) {
  const uint32_t perCluster = std::max<uint32_t>(Drive.SectorsPerCluster(), 1);
  bool careful = false;
  if (!Tries.empty() || !Deferred.empty()) {
    for (uint32_t i = 0; i < count && !careful; ++i) {
      const uint32_t at = sector + i;
      careful = Tries.count(at) != 0 ||
                (at >= Drive.FirstDataSector &&
                 IsDeferred(static_cast<uint32_t>((at - Drive.FirstDataSector) / perCluster + 2)));
    }
  }
  if (!careful) {
    if (count <= UINT16_MAX && Drive.ReadSectors(sector, static_cast<uint16_t>(count), false, into))
      return true;
    // Through the cache a failed read has been tried again directly already.
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t& tries = Tries[sector + i];
      if (tries < 2) ++Unreadable;
      tries = 2;
    }
    return false;
  }
  TCacheableScope direct(Drive.Device, false);
  for (uint32_t i = 0; i < count; ++i, into += FatSectorSize) {
    const uint32_t at = sector + i;
    const auto known = Tries.find(at);
    if (known != Tries.end() && known->second >= 2) {
      std::memset(into, 0, FatSectorSize);
      return false;
    }
    if (Drive.ReadSectors(at, 1, false, into)) {
      if (known != Tries.end()) Tries.erase(known);
      continue;
    }
    // A single sector that fails is taken as unreadable for the rest of the run.
    Tries[at] = 2;
    ++Unreadable;
    return false;
  }
  return true;
}

bool TLostDataSearch::ReadDataSectors(uint32_t sector, uint16_t count, uint8_t* into) {
  while (count != 0) {
    const uint64_t absolute = uint64_t{Drive.StartSector} + sector;
    uint32_t blockFirst = 0;
    uint32_t blockSectors = 0;
    const uint8_t* block =
        Stream != nullptr && absolute < (uint64_t{1} << 32)
            ? Stream->BlockOf(static_cast<uint32_t>(absolute), blockFirst, blockSectors)
            : nullptr;
    if (block == nullptr) return ReadTracked(sector, count, into);
    const uint32_t skip = static_cast<uint32_t>(absolute - blockFirst);
    const auto piece = static_cast<uint16_t>(std::min<uint32_t>(count, blockSectors - skip));
    std::memcpy(into, block + size_t{skip} * FatSectorSize, size_t{piece} * FatSectorSize);
    sector += piece;
    count -= piece;
    into += size_t{piece} * FatSectorSize;
  }
  return true;
}

bool TLostDataSearch::DirectoryEmpty(uint32_t cluster, const uint8_t* data, uint32_t size) {
  // A deleted entry counts: the folders of a deleted tree hold nothing else, and
  // their files come back with their names only from these entries.
  for (uint32_t offset = 2 * DirEntrySize; offset + DirEntrySize <= size; offset += DirEntrySize) {
    if (data[offset] == 0) return true;
    if (data[offset + DIR_Attr] == AttrLongName) continue;
    if (data[offset] == DeletedMarker) {
      // A slot that no writer left as a file holds nothing.
      TDirEntry record{};
      std::memcpy(record.data(), data + offset, DirEntrySize);
      std::string reason;
      if (Drive.IsNoFileRecord(record, reason)) continue;
    }
    return false;
  }
  // Only long-name slots in this cluster: the directory goes on in its chain.
  TDirCursor cursor = Drive.StartDirCursor(cluster, 0);
  TDirEntry entry{};
  if (!Drive.GetNextRecord(cursor, entry) || !Drive.GetNextRecord(cursor, entry)) return false;
  std::string name;
  return !Drive.GetNextEntry(cursor, true, name, entry);
}

bool TLostDataSearch::SkipsAsBad(uint32_t cluster) {
  if (!Drive.SkipBadClusters) return false;
  const uint32_t copy =
      Drive.FatChoice > 0 && Drive.FatChoice <= Drive.NumberOfFATs() ? Drive.FatChoice - 1u : 0u;
  return ClassifyFATEntry(Drive.FATType, Drive.GetFAT(cluster, copy)) == FatEntryBad;
}

void TLostDataSearch::ExamineCluster(uint32_t cluster, uint32_t& previousFile,
                                     std::string& previousType) {
  if (SkipsAsBad(cluster)) return;
  // One read of the whole cluster serves every test below; the tests that the
  // drive offers would each read it again.
  const uint32_t sectorsPerCluster = Drive.SectorsPerCluster();
  uint8_t* data = ClusterBuffer.data();
  if (!ReadTracked(static_cast<uint32_t>(Drive.ClusterToSector(cluster)), sectorsPerCluster, data))
    return;
  ExamineData(cluster, data, previousFile, previousType);
}

void TLostDataSearch::ExamineData(uint32_t cluster, const uint8_t* data, uint32_t& previousFile,
                                  std::string& previousType) {
  const uint32_t size = uint32_t{Drive.SectorsPerCluster()} * FatSectorSize;
  if (Drive.IsExfat()) {
    // Files by type only in the clusters the bitmap marks free and no listed
    // set claims; a surviving directory cluster is found wherever it lies.
    // Without a bitmap every cluster the walk left is a candidate.
    const bool free = !Drive.Exfat->Bitmap.Loaded() || Drive.IsClusterFree(cluster);
    if (ExamineExfatDirectory(cluster, data) || !free || ClaimedForFile(cluster)) {
      previousFile = 0;
      return;
    }
    ExamineFileType(cluster, data, previousFile, previousType);
    return;
  }
  uint32_t ownCluster = 0;
  const bool subdirectory = TFATAnalyser::BlockIsDirectoryStart(data, size, ownCluster) &&
                            !DirectoryEmpty(cluster, data, size);
  // Only a root holds a volume label; a short root (a few entries, then the end
  // mark) counts too, as the old root of a FAT32 drive whose root cluster is lost.
  const bool root = !subdirectory && TFATAnalyser::BlockHasOneVolumeLabel(data, size) &&
                    (TFATAnalyser::IsDirectoryBlock(data, FatSectorSize, Drive.ClusterCount + 1,
                                                    Drive.DataSectors) ||
                     TFATAnalyser::BlockHoldsDirectoryEntries(data, size, Drive.ClusterCount + 1,
                                                              Drive.DataSectors, true, true));
  if (subdirectory || root) {
    AddLostDirectory(cluster, 0, "cluster " + std::to_string(cluster) + (root ? " (root)" : ""));
    WalkFound(cluster, 0);
    return;
  }
  // A later block of a directory (the old root after a format, a deleted folder
  // whose start was overwritten): listed as a fragment once the pass is done.
  if (TFATAnalyser::BlockHoldsDirectoryEntries(data, size, Drive.ClusterCount + 1,
                                               Drive.DataSectors, true, false)) {
    FragmentBlocks.push_back(cluster);
    FragmentWalked.push_back(0);
    return;
  }
  ExamineFileType(cluster, data, previousFile, previousType);
}

void TLostDataSearch::ExamineFileType(uint32_t cluster, const uint8_t* data, uint32_t& previousFile,
                                      std::string& previousType) {
  const uint32_t size = uint32_t{Drive.SectorsPerCluster()} * FatSectorSize;
  if (!AppOptions().FindLostFiles) return;
  std::string typeText;
  uint8_t kind = FileKindHeader;
  if (!DetectFileType(data, size, typeText, kind)) return;
  // Stream formats look alike in every cluster: a run of them is one file,
  // unless its size was found (the run then ended there) or a new file starts.
  const bool continuation = cluster - 1 == previousFile && typeText == previousType &&
                            kind == FileKindStream && !IsPlausibleFileStart(typeText, data, size);
  previousFile = cluster;
  previousType = typeText;
  if (continuation) return;
  if (!ConfirmsLostFile(cluster, typeText)) {
    previousFile = 0;
    return;
  }
  TFATFile& file = AddLostFile(cluster, typeText);
  if (SizeLostFile(file, typeText)) previousFile = 0;
}

void TLostDataSearch::NameByMetadata(TFATFile& file, THeadBytes& bytes) {
  // The segments before the picture data: most often within the first 16 KiB,
  // an EXIF block with a large thumbnail up to 64 KiB.
  // Read on only as far as the reader wants: the size finder reads those
  // bytes next, a broken file's far ones included.
  // Whole clusters, each read once straight into the head.
  const uint64_t clusterBytes = uint64_t{Drive.SectorsPerCluster()} * FatSectorSize;
  const auto whole = [clusterBytes](uint64_t count) {
    return static_cast<size_t>((count + clusterBytes - 1) / clusterBytes * clusterBytes);
  };
  TPhotoFacts facts;
  size_t want = whole(16 * 1024);
  for (;;) {
    const std::vector<uint8_t>& head = bytes.Fetch(want);
    if (!ReadJpegFacts(head.data(), head.size(), facts)) return;
    if (facts.Taken.Valid() || facts.Complete || head.size() < want ||
        facts.Wanted > JpegFactsBytes)
      break;
    want = whole(std::max<uint64_t>(facts.Wanted, want + 1));
  }
  if (!facts.Taken.Valid()) return;
  const TPhotoDate& taken = facts.Taken;
  // Numbered where two share it when the search is done (`NumberMetadataNames`).
  file.Name = PhotoDateName(taken) + ".jpg";
  file.NameFrom = NameFromMetadata;
  // The date taken is the file's own; a DOS date holds 1980 to 2107.
  if (taken.Year >= 1980 && taken.Year <= 2107) {
    file.Date = static_cast<uint16_t>((taken.Year - 1980) << 9 | taken.Month << 5 | taken.Day);
    file.Time = static_cast<uint16_t>(taken.Hour << 11 | taken.Minute << 5 | taken.Second / 2);
  }
}

void FindLostData(TFATdrive& drive, uint32_t first, uint32_t last, TStatusDialog* dialog) {
  TStatusDialog silent;
  TStatusDialog& progress = dialog ? *dialog : silent;
  if (!drive.LostFolder || !drive.LayoutValid) return;

  TFATDirectory& lost = *drive.LostFolder;
  lost.ClearChildren();
  if (!lost.Children) lost.Children = std::make_unique<TObjectList>();
  lost.TreeFilled = false;

  try {
    TLostDataSearch search(drive, progress, first, last);
    search.Run();
  } catch (const std::exception& error) {
    LogMessage(std::string("Find lost data stopped: ") + error.what(), 1);
  }
  if (drive.Device) drive.Device->SetCacheable(false);
  progress.Hide();
}

void FindLostData(TFATdrive& drive, TStatusDialog* dialog, IClusterRangeDialog& rangeDialog) {
  rangeDialog.ClusterCount = drive.ClusterCount;
  rangeDialog.StartCluster = 2;
  rangeDialog.EndCluster = drive.ClusterCount + 1;
  rangeDialog.BytesPerCluster = drive.BytesPerCluster;
  if (!rangeDialog.Execute()) return;
  FindLostData(drive, rangeDialog.StartCluster, rangeDialog.EndCluster, dialog);
}
