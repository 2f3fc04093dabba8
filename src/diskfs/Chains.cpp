// Where a file's data goes wrong: damaged FAT chains cut where they fail (early
// end marks, free or bad clusters, links out of the data area, loops, clusters
// shared with other chains or the live tree), consecutive clusters at the
// volume's end, free clusters where none is left.
#include "diskfs/Chains.h"

#include <algorithm>
#include <memory>

#include "common/Format.h"
#include "common/Log.h"
#include "diskfs/Drive.h"
#include "diskfs/Exfat.h"
#include "diskfs/MediumEnd.h"
#include "diskfs/Names.h"

// ---------------------------------------------------------------------------
// TChainMap

void TChainMap::Build(TFATdrive& drive, uint32_t copy) {
  FatCopy = copy;
  Count = drive.LayoutValid ? drive.ClusterCount : 0;
  const size_t words = (uint64_t{Count} + 63) / 64;
  Predecessors.assign(words, 0);
  TwoPredecessors.assign(words, 0);
  EntryStarts.assign(words, 0);
  FolderClusters.assign(words, 0);
  if (Count == 0) return;
  drive.ForEachFATEntry(copy, [this](uint32_t, uint32_t value) {
    if (value >= 2 && value - 2 < Count)
      Set(Test(Predecessors, value) ? TwoPredecessors : Predecessors, value);
    return true;
  });
  WalkLiveTree(drive);
}

void TChainMap::WalkLiveTree(TFATdrive& drive) {
  if (drive.IsExfat()) {
    WalkExfatLiveTree(
        drive,
        [this](uint32_t cluster) {
          if (IsFolderCluster(cluster)) return false;
          Set(FolderClusters, cluster);
          return true;
        },
        [this](uint32_t cluster) { Set(EntryStarts, cluster); });
    return;
  }
  // Folders still to read, by first cluster; 0 is the fixed root area. Each folder
  // cluster is read once: a folder whose chain reaches one read before ends there,
  // so a damaged tree costs no more than its clusters.
  std::vector<uint32_t> pending{drive.RootCluster};
  while (!pending.empty()) {
    const uint32_t first = pending.back();
    pending.pop_back();
    TDirCursor cursor = drive.StartDirCursor(first, first == 0 ? drive.RootDirSector : 0);
    if (first != 0 && !drive.IsValidCluster(first)) continue;
    uint32_t current = 0;
    TDirEntry entry{};
    while (drive.GetNextRecord(cursor, entry)) {
      if (cursor.Cluster != current) {
        if (IsFolderCluster(cursor.Cluster)) break;
        Set(FolderClusters, cursor.Cluster);
        current = cursor.Cluster;
      }
      if (entry[0] == 0) break;
      if (entry[0] == DeletedMarker || entry[DIR_Attr] == AttrLongName || entry[0] == '.') continue;
      const uint32_t cluster = EntryFirstCluster(entry);
      if (!drive.IsValidCluster(cluster)) continue;
      Set(EntryStarts, cluster);
      if ((entry[DIR_Attr] & AttrDirectory) != 0 && (entry[DIR_Attr] & AttrVolumeLabel) == 0 &&
          !IsFolderCluster(cluster))
        pending.push_back(cluster);
    }
  }
}

// ---------------------------------------------------------------------------
// Judging a file's data

std::string DataEndText(const TFileReadState& state) {
  if (state.End == TDataEnd::None) return {};
  const bool chain = state.End != TDataEnd::VolumeEnd && state.End != TDataEnd::NoFreeCluster &&
                     state.End != TDataEnd::MediumEnd;
  std::string text = std::string(chain ? "chain" : "data") + " ends after " +
                     UIntToText(std::min(state.SoundBytes, state.Size)) + " of " +
                     UIntToText(state.Size) + " bytes: ";
  const std::string at = UIntToText(state.EndCluster);
  switch (state.End) {
    case TDataEnd::EndMark:
      return text + "the end mark follows cluster " + at;
    case TDataEnd::FreeCluster:
      return text + "cluster " + at + " is marked free";
    case TDataEnd::BadCluster:
      return text + "cluster " + at + " is marked bad";
    case TDataEnd::OutsideData:
      return text + "cluster " + at + " links outside the data area";
    case TDataEnd::Loop:
      return text + "it loops back to cluster " + at;
    case TDataEnd::SharedCluster:
      return text + "cluster " + at + " is shared with another chain";
    case TDataEnd::EntryStart:
      return text + "cluster " + at + " is the first cluster of another file or folder";
    case TDataEnd::FolderCluster:
      return text + "cluster " + at + " belongs to a folder";
    case TDataEnd::VolumeEnd:
      return text + "the volume ends at cluster " + at;
    case TDataEnd::NoFreeCluster:
      return text + "no free cluster is left";
    case TDataEnd::MediumEnd:
      return text + "the medium ends before cluster " + at;
    case TDataEnd::UnreadableFat:
      return text + "the FAT entry of cluster " + at + " cannot be read";
    case TDataEnd::None:
      break;
  }
  return text;
}

void TFATdrive::JudgeFileData(TFileReadState& state, uint8_t fatChoice) {
  if (IsExfat()) fatChoice = ExfatReadChoice(*this, state, fatChoice);
  state.Judged = true;
  state.JudgedChoice = fatChoice;
  state.SoundBytes = state.Size;
  state.End = TDataEnd::None;
  state.EndCluster = 0;
  const uint32_t first = state.FirstCluster;
  if (state.Size == 0 || !LayoutValid || !IsValidCluster(first) || SectorsPerCluster() == 0) return;
  const uint32_t clusterBytes = FatSectorSize * SectorsPerCluster();
  // An exFAT size may claim more clusters than any volume has: each read below
  // then ends at the volume's clusters anyway.
  const uint64_t clustersOfSize = state.Size / clusterBytes + (state.Size % clusterBytes != 0);
  const auto needed = static_cast<uint32_t>(std::min<uint64_t>(clustersOfSize, UINT32_MAX));
  const uint32_t last = ClusterCount + 1;
  uint32_t sound = needed;
  TDataEnd why = TDataEnd::None;
  uint32_t at = 0;
  if (!state.Fragments.empty()) {
    uint64_t available = 0;
    for (const TClusterRun& run : state.Fragments) available += run.Count;
    if (needed > available) {
      sound = static_cast<uint32_t>(available);
      why = TDataEnd::NoFreeCluster;
    }
  } else if (fatChoice == 0) {
    const uint32_t available = last - first + 1;
    if (needed > available) {
      sound = available;
      why = TDataEnd::VolumeEnd;
      at = last;
    }
  } else if (fatChoice == FatChoiceFreeClusters) {
    const uint64_t available = uint64_t{1} + CountFreeClusters(first + 1, last) +
                               (first > 2 ? CountFreeClusters(2, first - 1) : 0);
    if (needed > available) {
      sound = static_cast<uint32_t>(available);
      why = TDataEnd::NoFreeCluster;
    }
  } else {
    sound = JudgeChain(first, needed, fatChoice - 1u, why, at);
  }
  // A volume larger than its medium: what lies past the medium's end cannot be read.
  const uint32_t onMedium = LastClusterOnMedium(*this);
  if (onMedium < last && sound > 0) {
    uint32_t readable = 0;
    uint32_t cluster = first;
    if (fatChoice == 0 && state.Fragments.empty()) {
      readable = first <= onMedium ? std::min(sound, onMedium - first + 1) : 0;
      cluster = first + readable;
    } else {
      while (readable < sound && cluster != 0 && cluster <= onMedium) {
        if (++readable < sound) cluster = StepCluster(state, cluster, fatChoice);
      }
    }
    if (readable < sound && cluster > onMedium) {
      sound = readable;
      why = TDataEnd::MediumEnd;
      at = cluster;
    }
  }
  if (why == TDataEnd::None) return;
  state.SoundBytes = std::min<uint64_t>(uint64_t{sound} * clusterBytes, state.Size);
  state.End = why;
  state.EndCluster = at;
  LogMessage("ReadFileData: the file at cluster " + UIntToText(first) + ": " + DataEndText(state),
             3);
}

uint32_t TFATdrive::JudgeChain(uint32_t first, uint32_t needed, uint32_t copy, TDataEnd& why,
                               uint32_t& at) {
  // The cluster after `cluster`, or 0 with `why`, `at` and `sound` set where the chain
  // goes wrong; `ownIndex` is the cluster's index in the chain. A cluster whose own entry
  // is free or bad is no part of the file (the first one excepted: the entry points
  // there), so the chain then ends before it.
  uint32_t sound = 0;
  auto step = [&](uint32_t cluster, uint32_t ownIndex) -> uint32_t {
    const uint32_t value = GetFAT(cluster, copy);
    const uint8_t kind = ClassifyFATEntry(FATType, value);
    if (FatEntryLost) {
      // The cluster was reached by a link: it is the file's, what follows is unknown.
      why = TDataEnd::UnreadableFat;
      at = cluster;
      sound = ownIndex + 1;
    } else if (IsEndOfChain(value)) {
      why = TDataEnd::EndMark;
      at = cluster;
      sound = ownIndex + 1;
    } else if (kind == FatEntryFree || kind == FatEntryBad) {
      why = kind == FatEntryFree ? TDataEnd::FreeCluster : TDataEnd::BadCluster;
      at = cluster;
      sound = std::max<uint32_t>(ownIndex, 1);
    } else if (!IsValidCluster(value)) {
      why = TDataEnd::OutsideData;
      at = cluster;
      sound = ownIndex + 1;
    } else {
      return value;
    }
    return 0;
  };

  // The walk goes on past the size only as far as a loop within the size must show
  // (three times its length), so a sound chain that is longer than its file costs little.
  uint32_t cluster = first;
  uint32_t lambda = 0;
  TChainGuard guard(uint64_t{3} * needed + 1);
  for (uint64_t index = 0; guard.Step(); ++index) {
    const uint32_t next = step(cluster, static_cast<uint32_t>(index));
    if (next == 0) {
      // An end at or past the size is none of the file's business.
      if (sound >= needed) {
        why = TDataEnd::None;
        return needed;
      }
      break;
    }
    if (guard.Revisits(cluster, next)) {
      lambda = guard.LoopLength();
      break;
    }
    cluster = next;
  }
  uint32_t loopStart = 0;  // index of the cluster the loop comes back to
  if (lambda != 0) {
    // The loop's first cluster: two walkers lambda apart meet there.
    uint32_t behind = first;
    uint32_t ahead = first;
    for (uint32_t i = 0; i < lambda; ++i) ahead = GetFAT(ahead, copy);
    while (behind != ahead) {
      behind = GetFAT(behind, copy);
      ahead = GetFAT(ahead, copy);
      ++loopStart;
    }
    const uint64_t distinct = uint64_t{loopStart} + lambda;
    if (distinct >= needed) {
      why = TDataEnd::None;
      return needed;
    }
    sound = static_cast<uint32_t>(distinct);
    why = TDataEnd::Loop;
    at = behind;
  } else if (why == TDataEnd::None) {
    // Neither an end nor a loop within the bound: the chain holds the size.
    return needed;
  }

  // The chain is damaged: where it ran into another chain or into the live tree,
  // what follows is not this file's. The loop's own way back is no second chain.
  if (!ChainMap || ChainMap->Copy() != copy) {
    ChainMap = std::make_unique<TChainMap>();
    ChainMap->Build(*this, copy);
  }
  cluster = first;
  for (uint32_t index = 1; index < sound; ++index) {
    cluster = GetFAT(cluster, copy);
    TDataEnd found = TDataEnd::None;
    if (ChainMap->IsShared(cluster) && !(why == TDataEnd::Loop && index == loopStart))
      found = TDataEnd::SharedCluster;
    else if (ChainMap->IsFolderCluster(cluster) ||
             ((FATType == FatType32 || FATType == FatTypeExfat) && cluster == RootCluster))
      found = TDataEnd::FolderCluster;
    else if (ChainMap->IsEntryStart(cluster))
      found = TDataEnd::EntryStart;
    if (found != TDataEnd::None) {
      why = found;
      at = cluster;
      return index;
    }
  }
  return sound;
}
