// The FAT analyser: tests of raw blocks and clusters, and the sector analysis
// that rebuilds a drive from its FAT copies and directories.
#include "recovery/Analyser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Log.h"
#include "common/VectorClones.h"
#include "diskfs/Directory.h"
#include "diskio/Device.h"
#include "fat/Entries.h"
#include "filedet/FileDet.h"

namespace {

constexpr uint32_t BlockSize = 512;
/// Fewer differing bytes than this in 512 make a FAT start a further copy of the first.
constexpr int FATCopyTolerance = 16;
/// More links n -> n + 1 than this make a block a FAT.
constexpr uint32_t MinFATLinks = 16;
/// An in-use value found more often than this besides itself is no FAT.
constexpr uint32_t MaxRepeats = 4;
/// Largest block that `GuessFATType` examines (the largest sector size accepted).
constexpr uint32_t MaxFATBlock = 8192;
/// Bits of `GuessFATNote`: known (so never 0), qualifies, starts a FAT, the type.
constexpr uint8_t NoteKnown = 0x80;
constexpr uint8_t NoteFAT = 0x40;
constexpr uint8_t NoteStart = 0x20;
constexpr uint8_t NoteType = 0x03;

/// An upper bound of the links that `QualifiesAs` counts: in-use entries that
/// follow their neighbour by one, or whose neighbour is not in use (then the
/// link may reach further back). The lost drive search asks this of every
/// sector for all three types, so it runs without branches on 32-byte vectors
/// through the compiler's vector extension: sixteen FAT12 or FAT16 entries,
/// eight FAT32 entries per step. On x86 it is built for AVX-512, AVX2, SSSE3 and
/// the baseline, picked at the first call; elsewhere the compiler splits the
/// vectors as the target needs.
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
/// Lane counts (negative: a true comparison is -1); at most 8192 / 2 / 16 per lane.
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef int16_t I16x16 __attribute__((vector_size(32)));
constexpr I16x16 Lanes16 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint16_t Fat12Mask = FatWidths[FatType12].Mask;

/// In use: 1 .. FirstBad - 1, tested as one unsigned comparison.
template <uint32_t FirstBad>
TOLVANE_LANE_HELPER uint32_t Linked(uint32_t v, uint32_t p) {
  return static_cast<uint32_t>((v - 1 < FirstBad - 1) & ((p - 1 >= FirstBad - 1) | (v == p + 1)));
}

/// `Linked` lane by lane, counted into `sum` in the lanes where `keep` is all
/// ones: a true comparison is -1.
template <uint32_t FirstBad, typename TVec, typename TSum>
TOLVANE_LANE_HELPER void CountLinkedLanes(TSum& sum, const TVec& v, const TVec& p,
                                          const TSum& keep) {
  using TLane = std::remove_cvref_t<decltype(v[0])>;
  const TVec one = TVec{} + TLane{1};
  const TVec inUseLimit = TVec{} + static_cast<TLane>(FirstBad - 1);
  sum += (v - one < inUseLimit) & ((p - one >= inUseLimit) | (v == p + one)) & keep;
}

template <typename TVec>
TOLVANE_LANE_HELPER uint32_t SumOfNegatedLanes(const TVec& lanes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < sizeof(TVec) / sizeof(lanes[0]); ++i)
    sum += static_cast<uint32_t>(-lanes[i]);
  return sum;
}

template <typename TVec>
TOLVANE_LANE_HELPER void LoadLanes(TVec& v, const uint8_t* at) {
  std::memcpy(&v, at, sizeof v);
}

TOLVANE_LANE_HELPER uint32_t Entry12(const uint8_t* block, uint32_t j) {
  const uint32_t word = LoadLE16(block + j + j / 2);
  return (j & 1) ? word >> 4 : word & Fat12Mask;
}

/// The links of FAT32 entries k .. k + 7, counted into `sum` as `CountLinkedLanes` does.
template <uint32_t FirstBad>
TOLVANE_LANE_HELPER void CountLinks32(I32x8& sum, const uint8_t* block, uint32_t k,
                                      const I32x8& keep) {
  const U32x8 mask = U32x8{} + FatWidths[FatType32].Mask;
  U32x8 v, p;
  LoadLanes(v, block + size_t{k} * 4);
  LoadLanes(p, block + size_t{k} * 4 - 4);
  CountLinkedLanes<FirstBad>(sum, v & mask, p & mask, keep);
}

/// The links of FAT16 entries k .. k + 15, counted into `sum`.
template <uint32_t FirstBad>
TOLVANE_LANE_HELPER void CountLinks16(I16x16& sum, const uint8_t* block, uint32_t k,
                                      const I16x16& keep) {
  U16x16 v, p;
  LoadLanes(v, block + size_t{k} * 2);
  LoadLanes(p, block + size_t{k} * 2 - 2);
  CountLinkedLanes<FirstBad>(sum, v, p, keep);
}

/// The links of FAT12 entries k .. k + 15 (k even, at least 2), counted into
/// `sum`. One 32-byte load from two bytes before entry k holds entries k - 1 ..
/// k + 15. Its dwords 3..6 move to the upper half, so that each half starts two
/// bytes before its first entry (k, k + 8); byte shuffles within each half then
/// give every entry and its predecessor a 16-bit lane, even entries keep their
/// low 12 bits and odd ones drop their low 4.
template <uint32_t FirstBad>
TOLVANE_LANE_HELPER void CountLinks12(I16x16& sum, const uint8_t* block, uint32_t k,
                                      const I16x16& keep) {
  constexpr uint16_t M = Fat12Mask;
  constexpr U16x16 even = {M, 0, M, 0, M, 0, M, 0, M, 0, M, 0, M, 0, M, 0};
  constexpr U16x16 odd = {0, M, 0, M, 0, M, 0, M, 0, M, 0, M, 0, M, 0, M};
  U32x8 loaded;
  LoadLanes(loaded, block + k + k / 2 - 2);
  const U32x8 words = __builtin_shufflevector(loaded, loaded, 0, 1, 2, 3, 3, 4, 5, 6);
  const auto bytes = reinterpret_cast<U8x32>(words);
  const U8x32 current =
      __builtin_shufflevector(bytes, bytes, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12, 12, 13,  //
                              18, 19, 19, 20, 21, 22, 22, 23, 24, 25, 25, 26, 27, 28, 28, 29);
  const U8x32 previous =
      __builtin_shufflevector(bytes, bytes, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12,  //
                              16, 17, 18, 19, 19, 20, 21, 22, 22, 23, 24, 25, 25, 26, 27, 28);
  const auto v = reinterpret_cast<U16x16>(current);
  const auto p = reinterpret_cast<U16x16>(previous);
  CountLinkedLanes<FirstBad>(sum, (v & even) | ((v >> 4) & odd), (p & odd) | ((p >> 4) & even),
                             keep);
}

TOLVANE_VECTOR_BODY uint32_t LinkBoundBody(const uint8_t* block, uint32_t first, uint32_t count,
                                           uint8_t fatType) {
  constexpr bool Vectors = std::endian::native == std::endian::little;
  if (first >= count) return 0;
  uint32_t j = first + 1;
  switch (fatType) {
    case FatType32: {
      constexpr uint32_t FirstBad = FatWidths[FatType32].FirstBad;
      const auto entry = [block](uint32_t k) {
        return LoadLE32(block + size_t{k} * 4) & FatWidths[FatType32].Mask;
      };
      uint32_t bound = Linked<FirstBad>(entry(first), 0);
      if constexpr (Vectors) {
        I32x8 sum{};
        for (; j + 8 <= count; j += 8) CountLinks32<FirstBad>(sum, block, j, I32x8{} - 1);
        // The rest as one step that ends at the last entry, its lanes before j masked.
        if (j < count && count >= first + 1 + 8) {
          constexpr I32x8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
          const uint32_t k = count - 8;
          CountLinks32<FirstBad>(sum, block, k, lane >= static_cast<int32_t>(j - k));
          j = count;
        }
        bound += SumOfNegatedLanes(sum);
      }
      for (; j < count; ++j) bound += Linked<FirstBad>(entry(j), entry(j - 1));
      return bound;
    }
    case FatType16: {
      constexpr uint32_t FirstBad = FatWidths[FatType16].FirstBad;
      const auto entry = [block](uint32_t k) { return uint32_t{LoadLE16(block + size_t{k} * 2)}; };
      uint32_t bound = Linked<FirstBad>(entry(first), 0);
      if constexpr (Vectors) {
        I16x16 sum{};
        for (; j + 16 <= count; j += 16) CountLinks16<FirstBad>(sum, block, j, I16x16{} - 1);
        if (j < count && count >= first + 1 + 16) {
          const uint32_t k = count - 16;
          CountLinks16<FirstBad>(sum, block, k, Lanes16 >= static_cast<int16_t>(j - k));
          j = count;
        }
        bound += SumOfNegatedLanes(sum);
      }
      for (; j < count; ++j) bound += Linked<FirstBad>(entry(j), entry(j - 1));
      return bound;
    }
    case FatType12: {
      constexpr uint32_t FirstBad = FatWidths[FatType12].FirstBad;
      uint32_t bound = Linked<FirstBad>(Entry12(block, first), 0);
      if constexpr (Vectors) {
        if ((j & 1) && j < count) {  // eight entries from an even one fill twelve bytes
          bound += Linked<FirstBad>(Entry12(block, j), Entry12(block, j - 1));
          ++j;
        }
        I16x16 sum{};
        // The load reaches six bytes past the sixteenth entry, as far as the
        // twentieth entry's.
        for (; j + 20 <= count; j += 16) CountLinks12<FirstBad>(sum, block, j, I16x16{} - 1);
        // One more step from the last even entry that leaves room for the load,
        // its lanes before j masked; at most five entries are left after it.
        if (count >= 22) {
          const uint32_t k = (count - 20) & ~1u;
          if (k + 16 > j) {
            CountLinks12<FirstBad>(sum, block, k, Lanes16 >= static_cast<int16_t>(j - k));
            j = k + 16;
          }
        }
        bound += SumOfNegatedLanes(sum);
      }
      for (; j < count; ++j) bound += Linked<FirstBad>(Entry12(block, j), Entry12(block, j - 1));
      return bound;
    }
    default:
      return count;
  }
}
constexpr TVectorBuilds<LinkBoundBody> LinkBound{};

/// Whether all `size` bytes equal the first: each byte equals the next. The
/// library's comparison runs on the widest vectors there are, and stops at the
/// first difference, which most blocks show in their first bytes.
bool IsOneByteValue(const uint8_t* block, uint32_t size) {
  return size <= 1 || std::memcmp(block, block + 1, size - 1) == 0;
}

/// Whether the block qualifies as a FAT of this type (see `GuessFATType`).
bool QualifiesAs(const uint8_t* block, uint32_t size, uint8_t fatType, bool& isStart) {
  isStart = TFATAnalyser::IsFATStart(block, size, fatType);
  const uint32_t first = isStart ? 2 : 0;
  const auto count = static_cast<uint32_t>(FatEntriesIn(FatWidthOf(fatType), size));
  if (count <= first) return false;
  if (LinkBound(block, first, count, fatType) <= MinFATLinks) return false;

  // The links come first: most blocks have none and are rejected in one pass.
  uint32_t values[MaxFATBlock * 2 / 3 + 1];  // FAT12 has the most entries
  uint32_t inUse = 0;
  uint32_t prev = 0;
  uint32_t links = 0;
  for (uint32_t j = first; j < count; ++j) {
    const uint32_t v = TFATAnalyser::FATEntryOfBlock(block, 0, j, fatType);
    const uint8_t cls = ClassifyFATEntry(fatType, v);
    if (cls == FatEntryEnd) {
      prev = 0;
    } else if (cls == FatEntryInUse) {
      if (v == prev + 1) ++links;
      prev = v;
      values[inUse++] = v;
    }
  }
  if (links <= MinFATLinks) return false;

  // A value held by more than MaxRepeats other entries rules the type out, in
  // whichever entry it is met first; counting after sorting gives the same verdict.
  std::sort(values, values + inUse);
  for (uint32_t i = 0; i < inUse;) {
    uint32_t k = i + 1;
    while (k < inUse && values[k] == values[i]) ++k;
    if (k - i > MaxRepeats + 1) return false;
    i = k;
  }
  return true;
}

}  // namespace

TFATAnalyser& AnalyserOf(TFATdrive& drive) {
  if (!drive.Analyser) drive.Analyser = std::make_shared<TFATAnalyser>();
  return *drive.Analyser;
}

// ---------------------------------------------------------------------------
// Tests on memory

bool TFATAnalyser::IsBootSector(const uint8_t* sector, uint32_t size) {
  if (sector == nullptr || size < 512) return false;
  if (sector[510] != 0x55 || sector[511] != 0xAA || sector[0] != 0xEB) return false;
  const uint16_t bytesPerSector = LoadLE16(sector + BPB_BytsPerSec);
  return bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 ||
         bytesPerSector == 4096 || bytesPerSector == 8192;
}

bool TFATAnalyser::IsDirectoryBlock(const uint8_t* block, uint32_t size, uint32_t maxCluster,
                                    uint32_t sizeLimitSectors) {
  return LooksLikeDirectoryBlock(block, size, maxCluster, sizeLimitSectors);
}

bool TFATAnalyser::BlockHoldsDirectoryEntries(const uint8_t* block, uint32_t size,
                                              uint32_t maxCluster, uint32_t sizeLimitSectors,
                                              bool needEntry, bool allowLabel) {
  return HoldsDirectoryEntries(block, size, maxCluster, sizeLimitSectors, needEntry, allowLabel);
}

bool TFATAnalyser::BlockIsDirectoryStart(const uint8_t* block, uint32_t size,
                                         uint32_t& ownCluster) {
  return StartsDirectory(block, size, ownCluster);
}

bool TFATAnalyser::BlockHasOneVolumeLabel(const uint8_t* block, uint32_t size) {
  return HoldsOneVolumeLabel(block, size);
}

bool TFATAnalyser::IsFATStart(const uint8_t* block, uint32_t size, uint8_t fatType) {
  static constexpr uint8_t descriptors[] = {0xF0, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE};
  if (block == nullptr) return false;
  const TFatWidth& width = FatWidthOf(fatType);
  if (width.Bits == 0 || size < (width.Bits == 32 ? 4u : 2u)) return false;
  // FAT32's top four bits must be 0 here: entry 0 is read whole.
  const uint32_t value = width.Bits == 32 ? LoadLE32(block) : LoadLE16(block) & width.Mask;
  const uint32_t highBits = width.Mask & ~0xFFu;
  for (uint8_t d : descriptors) {
    if (value == (highBits | d)) return true;
  }
  return false;
}

uint32_t TFATAnalyser::FATEntryOfBlock(const uint8_t* block, uint32_t defaultValue, uint32_t index,
                                       uint8_t fatType) {
  const TFatWidth& width = FatWidthOf(fatType);
  if (width.Bits == 0) return defaultValue;
  return FatEntryAt(width, block + FatEntryOffset(width, index), index);
}

bool TFATAnalyser::GuessFATType(const uint8_t* block, uint32_t size, uint8_t& fatType,
                                bool& isStart) {
  if (block == nullptr) return false;
  size = std::min(size, MaxFATBlock);
  // Empty space and erased flash hold one byte value throughout: at most two
  // entry values then, each repeated too often for any FAT. One pass rules
  // such blocks out for all three types.
  if (IsOneByteValue(block, size)) return false;
  for (uint8_t type : {FatType32, FatType16, FatType12}) {
    bool start = false;
    if (QualifiesAs(block, size, type, start)) {
      fatType = type;
      isStart = start;
      return true;
    }
  }
  return false;
}

void TFATAnalyser::BuildBootSector(const TDevice& device, std::array<uint8_t, BootRecordSize>& b,
                                   uint32_t clusterCount, uint8_t fatCount, uint32_t fatSize,
                                   uint32_t rootCluster, uint16_t rootEntries,
                                   uint16_t sectorsPerCluster, uint8_t fatType) {
  b.fill(0);
  StoreLE16(&b[BPB_BytsPerSec], 512);
  b[BPB_SecPerClus] = static_cast<uint8_t>(sectorsPerCluster);
  StoreLE16(&b[BPB_RsvdSecCnt], 1);
  b[BPB_NumFATs] = fatCount;
  StoreLE16(&b[BPB_RootEntCnt], rootEntries);
  // 64-bit sum: the counts come from traces on a damaged disk.
  const uint64_t total = 1 + uint64_t{fatCount} * fatSize +
                         (uint64_t{rootEntries} * 32 + 511) / 512 +
                         uint64_t{clusterCount} * sectorsPerCluster;
  const uint32_t total32 =
      static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
  if (total32 < 0x10000) {
    StoreLE16(&b[BPB_TotSec16], static_cast<uint16_t>(total32));
  } else {
    StoreLE32(&b[BPB_TotSec32], total32);
  }
  b[BPB_Media] = device.Removable == 1 ? 0xF0 : 0xF8;
  if (fatType == FatType32) {
    StoreLE32(&b[BPB_FATSz32], fatSize);
    StoreLE32(&b[BPB_RootClus], rootCluster);
  } else {
    StoreLE16(&b[BPB_FATSz16], static_cast<uint16_t>(fatSize));
  }
}

// ---------------------------------------------------------------------------
// Tests through a drive

bool TFATAnalyser::IsDirectoryCluster(TFATdrive& drive, uint32_t cluster, uint32_t sector) {
  uint8_t block[BlockSize];
  TDirCursor cursor = drive.StartDirCursor(cluster, sector);
  if (!drive.ReadDataSec(cursor, block)) return false;
  return IsDirectoryBlock(block, BlockSize, drive.ClusterCount + 1, drive.DataSectors);
}

bool TFATAnalyser::IsDirectoryEmpty(TFATdrive& drive, uint32_t cluster, uint32_t sector) {
  TDirCursor cursor = drive.StartDirCursor(cluster, sector);
  TDirEntry entry{};
  // Entries 0 and 1 are "." and "..".
  if (!drive.GetNextRecord(cursor, entry) || !drive.GetNextRecord(cursor, entry)) return false;
  std::string name;
  return !drive.GetNextEntry(cursor, false, name, entry);
}

bool TFATAnalyser::HasOneVolumeLabel(TFATdrive& drive, uint32_t cluster, uint32_t sector) {
  TDirCursor cursor = drive.StartDirCursor(cluster, sector);
  const uint32_t entries = uint32_t{drive.SectorsPerCluster()} * 16;
  TDirEntry entry{};
  bool found = false;
  for (uint32_t i = 0; i < entries && drive.GetNextRecord(cursor, entry); ++i) {
    if (!IsLabelRecord(entry.data())) continue;
    if (found) return false;
    found = true;
  }
  return found;
}

bool TFATAnalyser::DetectClusterFileType(TFATdrive& drive, uint32_t cluster, std::string& typeText,
                                         uint8_t& kind) {
  const uint32_t sectors = drive.SectorsPerCluster();
  if (sectors == 0 || !drive.IsValidCluster(cluster)) return false;
  const uint64_t first = drive.ClusterToSector(cluster);
  if (first + sectors > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t bytes = sectors * BlockSize;
  if (ClusterBuffer.size() < bytes) ClusterBuffer.resize(bytes);
  if (!drive.ReadSectors(static_cast<uint32_t>(first), static_cast<uint16_t>(sectors), false,
                         ClusterBuffer.data())) {
    return false;
  }
  return DetectFileType(ClusterBuffer.data(), bytes, typeText, kind);
}

// ---------------------------------------------------------------------------
// Sector analysis

void TFATAnalyser::BeginScan(TDevice& device, IDriveSink* sink) {
  Device = &device;
  Sink = sink;
  FATCopy.fill(0);
  Clear();
}

void TFATAnalyser::Clear() {
  FATStart = 0;
  FATEnd = 0;
  FATCount = 0;
  FATSize = 0;
  FATSeen = false;
  DirStartSeen = false;
  RootCandidate = false;
  SectorsPerCluster = 0;
  FirstDirCluster = 0;
  FirstDirSector = 0;
  DataStart = 0;
  DirRun = 0;
  RootSector = 0;
  RootCluster = 0;
  RootRun = 0;
}

void TFATAnalyser::EndScan() {
  Device = nullptr;
  Sink = nullptr;
}

uint32_t TFATAnalyser::FATLinkBound(const uint8_t* block, uint32_t first, uint32_t count,
                                    uint8_t fatType) {
  return LinkBound(block, first, count, fatType);
}

uint8_t TFATAnalyser::GuessFATNote(const uint8_t* block, uint32_t size) {
  uint8_t type = FatTypeNone;
  bool isStart = false;
  if (!GuessFATType(block, size, type, isStart)) return NoteKnown;
  return static_cast<uint8_t>(NoteKnown | NoteFAT | (isStart ? NoteStart : 0) | (type & NoteType));
}

bool TFATAnalyser::AnalyseSector(TDevice& device, uint32_t sector, uint32_t size,
                                 const uint8_t* block, uint8_t fatNote) {
  if (block == nullptr || size == 0) return false;
  const auto guess = [&](uint8_t& type, bool& isStart) {
    if (fatNote == 0) return GuessFATType(block, size, type, isStart);
    if (!(fatNote & NoteFAT)) return false;
    type = fatNote & NoteType;
    isStart = (fatNote & NoteStart) != 0;
    return true;
  };
  const uint32_t copyBytes = std::min<uint32_t>(size, static_cast<uint32_t>(FATCopy.size()));

  // FAT stage. After a sub-directory start only a block that starts a FAT is
  // examined (cheap test first): it opens a new volume, so a volume whose
  // rebuild never completed does not blind the analysis to the ones behind it.
  bool fatStage = !DirStartSeen;
  uint8_t type = FatTypeNone;
  bool isStart = false;
  bool guessed = false;
  if (DirStartSeen && (IsFATStart(block, size, FatType32) || IsFATStart(block, size, FatType16) ||
                       IsFATStart(block, size, FatType12))) {
    guessed = guess(type, isStart);
    if (guessed && isStart) {
      LogMessage(Printf("FAT start at sector %u after a directory start: new volume", sector), 3);
      Clear();
      fatStage = true;
    }
  }
  if (fatStage && (guessed || guess(type, isStart))) {
    FATSeen = true;
    FATType = type;
    if (isStart) {
      if (FATStart == 0) {
        FATStart = sector;
        ++FATCount;
        FATCopy.fill(0);
        std::memcpy(FATCopy.data(), block, copyBytes);
      } else if (sector > FATStart &&
                 CountDifferentBytes(FATCopy.data(), block, static_cast<int>(copyBytes)) <
                     FATCopyTolerance) {
        ++FATCount;
        FATEnd = sector - 1;
        FATSize = sector - FATStart;
      }
    }
  }
  if (!FATSeen) return false;

  // Directory stage.
  uint32_t ownCluster = 0;
  const bool dirStart = BlockIsDirectoryStart(block, size, ownCluster);
  const bool dirBlock = IsDirectoryBlock(block, size, std::numeric_limits<uint32_t>::max(),
                                         std::numeric_limits<uint32_t>::max());
  DirRun = dirBlock ? static_cast<uint8_t>(DirRun + 1) : 0;
  if (dirBlock && !dirStart && BlockHasOneVolumeLabel(block, size)) {
    RootCandidate = true;
    RootSector = sector;
    RootRun = DirRun;
  }
  if (dirStart) {
    DirStartSeen = true;
    if (FirstDirCluster == 0) {
      FirstDirCluster = ownCluster;
      FirstDirSector = sector;
    } else if (SectorsPerCluster == 0) {
      // Two directory starts give the cluster size and where cluster 2 lies. A
      // second start with the same cluster gives no divisor; wait for another.
      const uint32_t clusterDelta = ownCluster - FirstDirCluster;
      const uint32_t perCluster = clusterDelta == 0 ? 0 : (sector - FirstDirSector) / clusterDelta;
      SectorsPerCluster = static_cast<uint16_t>(perCluster);
      if (SectorsPerCluster != 0) {
        DataStart = sector - (ownCluster - 2) * SectorsPerCluster;
        if (FATEnd == 0) {
          FATEnd = DataStart - 1;
          FATSize = FATEnd - FATStart + 1;
        }
        LogMessage(Printf("FAT startsec: %d, endsec: %d", static_cast<int>(FATStart),
                          static_cast<int>(FATEnd)),
                   3);
        LogMessage(Printf("data startsec: %d", static_cast<int>(DataStart)), 3);
      }
    }
  }

  if (RootCandidate && SectorsPerCluster != 0) {
    // The candidate must start a cluster or follow directory blocks within it.
    RootCandidate = (RootSector - DataStart) % SectorsPerCluster <= RootRun;
  }
  // A boot sector goes in front of the first FAT; without one there is no place for it.
  if (!RootCandidate || SectorsPerCluster == 0 || FATStart == 0) return false;

  RebuildDrive(device);
  Clear();
  return true;
}

void TFATAnalyser::RebuildDrive(TDevice& device) {
  RootCluster = (RootSector - DataStart) / SectorsPerCluster + 2;
  LogMessage(Printf("root clus: %d\r", static_cast<int>(RootCluster)), 3);

  // One FAT of FATSize sectors holds the entries of all clusters plus two reserved ones.
  uint64_t entries = 0;
  switch (FATType) {
    case FatType12:
      entries = uint64_t{FATSize} * 512 * 2 / 3;
      break;
    case FatType16:
      entries = uint64_t{FATSize} * 256;
      break;
    case FatType32:
      entries = uint64_t{FATSize} * 128;
      break;
    default:
      break;
  }
  const uint32_t clusterCount = static_cast<uint32_t>(
      std::clamp<uint64_t>(entries, 2, uint64_t{std::numeric_limits<uint32_t>::max()} + 2) - 2);

  // FAT12/16 keep their root folder in a fixed area between the FATs and cluster 2;
  // its size (16 entries per sector) puts cluster 2 where the directories showed it.
  uint16_t rootEntries = 0;
  if (FATType != FatType32) {
    const uint64_t fatsEnd = uint64_t{FATStart} + uint64_t{FATCount} * FATSize;
    if (DataStart > fatsEnd && (DataStart - fatsEnd) * 16 <= 0xFFFF) {
      rootEntries = static_cast<uint16_t>((DataStart - fatsEnd) * 16);
    }
  }

  auto drive = std::make_unique<TFATdrive>();
  std::array<uint8_t, BootRecordSize> bootRecord{};
  BuildBootSector(device, bootRecord, clusterCount, FATCount, FATSize, RootCluster, rootEntries,
                  SectorsPerCluster, FATType);
  drive->Device = &device;
  drive->DriveFlags = DriveFlagLost | DriveFlagRebuilt;
  drive->BootSector = FATStart - 1;
  drive->StartSector = FATStart - 1;
  drive->ComputeLayout(bootRecord, true);
  drive->SectorCount = drive->VolumeSectors;
  drive->Caption += RebuiltDriveCaption;
  drive->CreateTopFolders();
  if (Sink != nullptr) Sink->AddRebuiltDrive(std::move(drive));
}
