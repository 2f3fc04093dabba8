// The FAT volume: boot sector and layout, FAT entries, the directory record
// reader with long names, chunked file reads and the top folders.
#include "diskfs/Drive.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/Text.h"
#include "diskfs/Chains.h"
#include "diskfs/Directory.h"
#include "diskfs/Exfat.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "diskio/Device.h"
#include "diskio/ReadFaults.h"
#include "exfat/Volume.h"
#include "fat/Entries.h"
#include "fat/LongNames.h"
#include "fat/Table.h"
#include "settings/Options.h"
#include "views/Columns.h"
#include "views/Tree.h"
#include "views/Views.h"

namespace {

constexpr const char* BadParametersText =
    "Bad parameters for calculating logical drive information from Boot Sector";

// Quiet mode drops only the box. The log entry, where there is one, is written separately by the
// caller.
void ShowInformation(bool quiet, const std::string& caption, const std::string& text) {
  if (!quiet) ShowMessageBox(TMsgKind::Information, TMsgButtons::Ok, caption, text);
}

}  // namespace

std::string FatTypeName(uint8_t fatType) {
  switch (fatType) {
    case FatType12:
      return "FAT12";
    case FatType16:
      return "FAT16";
    case FatType32:
      return "FAT32";
    case FatTypeExfat:
      return "exFAT";
    default:
      return "none";
  }
}

std::string EntryShortName(const TDirEntry& entry) {
  return ShortNameText(&entry[DIR_Name], entry[DIR_NTRes], AppOptions().CodePage);
}

// ---------------------------------------------------------------------------
// TCustomDrive

TCustomDrive::TCustomDrive() = default;
TCustomDrive::~TCustomDrive() = default;

uint64_t TCustomDrive::InDeviceSectors(uint64_t units) const {
  return Device != nullptr ? units / Device->UnitsPerSector() : units;
}

// ---------------------------------------------------------------------------
// TFATdrive

TFATdrive::TFATdrive() = default;

TFATdrive::~TFATdrive() = default;

// Takes sector numbers relative to the volume and adds StartSector: with a volume starting at 63,
// sector 10 is device sector 73. The other methods here that read the disk pass relative numbers
// and must not add the start themselves.
bool TFATdrive::ReadSectors(uint32_t sector, uint16_t count, bool showErrors, void* buffer) {
  if (Device == nullptr) return false;
  const uint64_t absolute = static_cast<uint64_t>(sector) + StartSector;
  // The sum is made in 64 bits so it cannot wrap. Equality is allowed, because the last sector
  // read is then 0xFFFFFFFF, which still fits.
  if (absolute + count > (uint64_t{1} << 32)) {
    LogMessage(Printf("ReadSectors error: sector %llu lies beyond 32-bit sector numbers",
                      static_cast<unsigned long long>(absolute)),
               3);
    return false;
  }
  return Device->ReadSectors(static_cast<uint32_t>(absolute), count, showErrors, buffer);
}

bool TFATdrive::ReadBootSector(bool quiet) {
  if (Device == nullptr || BootSector < StartSector) return false;
  // A logical device may use larger sectors; the buffer takes one whole.
  std::vector<uint8_t> sector(std::max<uint32_t>(FatSectorSize, Device->SectorBytes()));
  // Read quietly: one sector, said once in the drive's problem rather than asked.
  if (!ReadSectors(BootSector - StartSector, 1, false, sector.data())) {
    LayoutValid = false;
    LayoutProblem =
        "the boot sector cannot be read: " +
        ReadFaultText(Device->PathName(), InDeviceSectors(BootSector), Device->LastReadError);
    LogMessage(LayoutProblem, 1);
    ShowInformation(quiet, "Error", LayoutProblem);
    return false;
  }
  LogHexDump(sector.data(), FatSectorSize);
  std::array<uint8_t, BootRecordSize> record{};
  std::memcpy(record.data(), sector.data(), BootRecordSize);
  Exfat.reset();
  // An exFAT boot sector keeps no parameter block; a FAT one has no exFAT name.
  // A sector that is neither may be an exFAT volume whose main boot sector is gone.
  TFatLayout probe;
  const bool fatLike =
      DecodeBootRecord(record.data(), FatSectorSize, probe).Verdict != TBootVerdict::Bad;
  if (LooksLikeExfatBootSector(sector.data(), sector.size()) ||
      (!fatLike && HoldsExfatBootRegion(*this, sector.data(), sector.size()))) {
    BootRecord = record;
    const bool opened = OpenExfatVolume(*this, quiet);
    CreateTopFolders();
    return opened;
  }
  const bool result = ComputeLayout(record, quiet);
  if (result) ReadRootLabel();
  CreateTopFolders();
  return result;
}

void TFATdrive::ReadRootLabel() {
  // Windows and mtools keep the label in the root directory; the boot sector's
  // copy is often stale ("NO NAME" after a label was set later). The label is the
  // root's first live record with the label bit that is no long-name slot.
  TDirCursor cursor = StartDirCursor(RootCluster, RootDirSector);
  TDirEntry entry{};
  while (GetNextRecord(cursor, entry) && entry[0] != 0) {
    if (entry[0] == DeletedMarker || entry[DIR_Attr] == AttrLongName ||
        (entry[DIR_Attr] & (AttrVolumeLabel | AttrDirectory)) != AttrVolumeLabel)
      continue;
    uint8_t label[11];
    std::memcpy(label, &entry[DIR_Name], sizeof label);
    if (label[0] == EscapedE5) label[0] = DeletedMarker;
    size_t length = sizeof label;
    while (length > 0 && (label[length - 1] == ' ' || label[length - 1] == 0)) --length;
    if (length == 0) return;
    Caption = CodePageToUtf8(label, length, AppOptions().CodePage);
    return;
  }
}

// An exFAT boot sector keeps these fields elsewhere (its parameter block is zeros).
uint16_t TFATdrive::BytesPerSector() const {
  if (IsExfat()) return static_cast<uint16_t>(Exfat->Boot.BytesPerSector());
  return LoadLE16(&BootRecord[BPB_BytsPerSec]);
}
uint32_t TFATdrive::SectorsPerCluster() const {
  if (IsExfat()) return BytesPerCluster / FatSectorSize;
  return uint32_t{BootRecord[BPB_SecPerClus]} * UnitsPerSector;
}
uint32_t TFATdrive::ReservedSectors() const {
  if (IsExfat()) return Exfat->Boot.FatOffset * UnitsPerSector;
  return uint32_t{LoadLE16(&BootRecord[BPB_RsvdSecCnt])} * UnitsPerSector;
}
uint8_t TFATdrive::NumberOfFATs() const {
  if (IsExfat()) return Exfat->Boot.NumberOfFats;
  return BootRecord[BPB_NumFATs];
}
uint16_t TFATdrive::RootEntries() const {
  if (IsExfat()) return 0;
  return LoadLE16(&BootRecord[BPB_RootEntCnt]);
}
uint8_t TFATdrive::MediaDescriptor() const {
  // exFAT keeps only the media byte that starts its FAT.
  if (IsExfat()) return 0xF8;
  return BootRecord[BPB_Media];
}

// All eight bytes are returned as stored, including padding or zero bytes, with no code page
// conversion.
std::string TFATdrive::OEMName() const {
  return std::string(reinterpret_cast<const char*>(&BootRecord[BS_OEMName]), 8);
}

// Data clusters are numbered from 2. With FirstDataSector 433 and 4 sectors per cluster, cluster 5
// starts at (5 - 2) * 4 + 433 = 445. Clusters 0 and 1 map to the first data sector and there is no
// upper check, so callers test the number first.
uint64_t TFATdrive::ClusterToSector(uint32_t cluster) const {
  if (cluster < 2) return FirstDataSector;
  return (static_cast<uint64_t>(cluster) - 2) * SectorsPerCluster() + FirstDataSector;
}

// Root and Deleted start at the same directory and differ in the mode they are loaded with. Lost
// and Searched have no directory on the drive: their empty list already counts as loaded, so
// nothing tries to read records for them.
void TFATdrive::CreateTopFolders() {
  auto make = [this](const char* name, uint32_t cluster, uint32_t sector, bool loaded) {
    auto folder = std::make_unique<TFATDirectory>();
    folder->Name = name;
    folder->Drive = this;
    folder->FirstCluster = cluster;
    folder->RootAreaSector = sector;
    if (loaded) folder->Children = std::make_unique<TObjectList>();
    return folder;
  };
  RootFolder = make("Root", RootCluster, RootDirSector, false);
  DeletedFolder = make("Deleted", RootCluster, RootDirSector, false);
  LostFolder = make("Lost", 0, 0, true);
  SearchedFolder = make("Searched", 0, 0, true);
}

bool TFATdrive::ComputeLayout(const std::array<uint8_t, BootRecordSize>& bootRecord, bool quiet) {
  if (&bootRecord != &BootRecord) BootRecord = bootRecord;
  Exfat.reset();
  LayoutValid = false;
  LayoutProblem.clear();
  FreeMap.reset();
  ChainMap.reset();
  const TBootDecode decode = DecodeBootRecord(
      BootRecord.data(), Device != nullptr ? Device->SectorBytes() : FatSectorSize, *this);
  if (decode.Verdict == TBootVerdict::Bad) {
    LogMessage("ComputeLayout: " + decode.Reason, 1);
    ShowInformation(quiet, "Error", BadParametersText);
    LayoutProblem = std::string(BadParametersText) + " (" + decode.Reason + ")";
    return false;
  }
  for (const std::string& note : decode.Notes) ShowInformation(quiet, "Information", note);

  FATBufferSector = 0;
  DirBufferSector = 0;
  DataBufferSector = 0;
  FatSectorsSaid.clear();
  FatSectorsLost.clear();
  DirSectorsSaid.clear();
  FatChoice = 1;
  Caption = BootLabelText(BootRecord.data(), FATType, AppOptions().CodePage);

  if (decode.Verdict == TBootVerdict::Refused) {
    LogMessage("ComputeLayout: " + decode.Reason, 1);
    ShowInformation(quiet, "Error", decode.Reason);
    LayoutProblem = decode.Reason;
    return false;
  }
  if (decode.NoFat) {
    LogMessage("ComputeLayout: the boot sector records no FAT; chains cannot be followed", 1);
  }
  LayoutValid = true;

  // The FAT is in use when any cluster but the FAT32 root is allocated (a link or an
  // end mark). Only a fresh or reformatted FAT, all free but the root, is read by
  // consecutive clusters: a used volume whose first clusters hold folders and
  // one-cluster files has no links there, yet its later chains matter.
  DriveFlags &= static_cast<uint8_t>(~DriveFlagNoFatLinks);
  bool inUse = false;
  bool scanned = false;
  uint32_t lost = 0;
  if (!decode.NoFat) {
    ForEachFATEntry(
        0,
        [&](uint32_t n, uint32_t value) {
          scanned = true;
          if (n == RootCluster) return true;
          const uint8_t kind = ClassifyFATEntry(FATType, value);
          inUse = kind == FatEntryInUse || kind == FatEntryEnd;
          return !inUse;
        },
        &lost);
  }
  // A FAT that could not be read, wholly or in part, is not judged: the sectors
  // no copy gives may hold its links, so its chains are still followed.
  if (scanned && !inUse && lost == 0) {
    DriveFlags |= DriveFlagNoFatLinks;
    FatChoice = 0;
  }
  return true;
}

uint32_t TFATdrive::GetFAT(uint32_t n, uint32_t i) {
  FatEntryLost = false;
  if (!IsValidCluster(n)) {
    LogMessage(Printf("GetFAT error, wrong parameter: N %u (valid range is 2-%llu)", n,
                      static_cast<unsigned long long>(ClusterCount) + 1),
               3);
    return 0;
  }
  if (!LayoutValid) return 0;
  if (i >= NumberOfFATs()) {
    LogMessage(Printf("GetFAT error, wrong parameter: FAT copy %u (the boot sector records %u)",
                      i + 1, NumberOfFATs()),
               3);
    return 0;
  }
  // The widths are constants of each case, as the per-entry path wants them.
  constexpr const TFatWidth& w12 = FatWidths[FatType12];
  constexpr const TFatWidth& w16 = FatWidths[FatType16];
  constexpr const TFatWidth& w32 = FatWidths[FatType32];
  constexpr const TFatWidth& wEx = FatWidths[FatTypeExfat];
  uint64_t offset = 0;
  switch (FATType) {
    case FatType12:
      offset = FatEntryOffset(w12, n);
      break;
    case FatType16:
      offset = FatEntryOffset(w16, n);
      break;
    default:
      offset = FatEntryOffset(w32, n);
      break;
  }
  const uint64_t sector =
      offset / FatSectorSize + static_cast<uint64_t>(i) * SectorsPerFAT + ReservedSectors();
  if (sector + 1 > std::numeric_limits<uint32_t>::max()) return 0;
  const uint32_t s = static_cast<uint32_t>(sector);
  if (s != FATBufferSector) {
    if (!ReadFatSector(s, i, FATBuffer.data())) {
      // Nothing valid is in the buffer. The 0 ends the chain; the flag tells the
      // judgement that it was cut, not marked free.
      FATBufferSector = 0;
      std::fill(FATBuffer.begin(), FATBuffer.begin() + FatSectorSize, uint8_t{0});
      FatEntryLost = true;
      return 0;
    }
    FATBufferSector = s;
  }
  const uint32_t r = static_cast<uint32_t>(offset % FatSectorSize);
  switch (FATType) {
    case FatType12:
      if (r == FatSectorSize - 1) {
        // The entry straddles two sectors: its second byte is the next sector's first.
        if (!ReadFatSector(s + 1, i, FATBuffer.data() + FatSectorSize)) {
          std::fill(FATBuffer.begin() + FatSectorSize, FATBuffer.end(), uint8_t{0});
          FatEntryLost = true;
          return 0;
        }
      }
      return FatEntryAt(w12, &FATBuffer[r], n);
    case FatType16:
      return FatEntryAt(w16, &FATBuffer[r], n);
    case FatTypeExfat:
      return FatEntryAt(wEx, &FATBuffer[r], n);
    default:
      return FatEntryAt(w32, &FATBuffer[r], n);
  }
}

bool TFATdrive::ReadFatSector(uint32_t sector, uint32_t copy, uint8_t* buffer) {
  // No question is asked: the other copies exist for this, and an answer of
  // Ignore would turn the sector's links into free entries.
  // A sector found unreadable once is not tried again in this run.
  if (FatSectorsLost.count(sector) != 0) return false;
  const bool firstTime = FatSectorsSaid.count(sector) == 0;
  if (firstTime) {
    if (ReadSectors(sector, 1, false, buffer)) return true;
    FatSectorsSaid.insert(sector);
  }
  const uint64_t within = uint64_t{sector} - ReservedSectors() - uint64_t{copy} * SectorsPerFAT;
  const std::string where = "FAT " + UIntToText(copy + 1) + " sector " +
                            UIntToText(uint64_t{StartSector} + sector) + " cannot be read";
  for (uint32_t other = 0; other < NumberOfFATs(); ++other) {
    const uint64_t there = ReservedSectors() + uint64_t{other} * SectorsPerFAT + within;
    if (other == copy || there > UINT32_MAX) continue;
    if (ReadSectors(static_cast<uint32_t>(there), 1, false, buffer)) {
      if (firstTime) LogMessage(where + "; FAT " + UIntToText(other + 1) + " is read there", 1);
      return true;
    }
  }
  FatSectorsLost.insert(sector);
  if (firstTime)
    LogMessage(where + (NumberOfFATs() > 1 ? ", nor in any other copy" : "") +
                   "; the chains through it are cut there",
               1);
  return false;
}

bool TFATdrive::ForEachFATEntry(uint32_t copy, const std::function<bool(uint32_t, uint32_t)>& visit,
                                uint32_t* lost) {
  if (lost) *lost = 0;
  if (!LayoutValid || copy >= NumberOfFATs() || ClusterCount == 0) return true;
  const uint64_t fatStart = uint64_t{copy} * SectorsPerFAT + ReservedSectors();
  // Units past the medium's end are not asked for.
  const uint64_t unitLimit =
      Device != nullptr && Device->TotalSectors != 0
          ? (Device->TotalSectors > StartSector ? Device->TotalSectors - StartSector : 0)
          : UINT64_MAX;
  uint32_t unreadable = 0;
  const bool done = ForEachFatEntry(
      *this, fatStart, unitLimit,
      [this, copy](uint32_t first, uint16_t count, void* buffer) {
        // A run that fails is read again sector by sector: each of those from
        // another copy where its own fails.
        if (count == 1) return ReadFatSector(first, copy, static_cast<uint8_t*>(buffer));
        return ReadSectors(first, count, false, buffer);
      },
      visit, unreadable);
  if (unreadable != 0) {
    LogMessage("FAT " + UIntToText(copy + 1) + ": " + UIntToText(unreadable) +
                   " sectors could not be read in any copy; their entries are passed over",
               1);
  }
  if (lost) *lost = unreadable;
  return done;
}

TFreeClusterMap& TFATdrive::FreeClusters() {
  if (!FreeMap) {
    FreeMap = std::make_unique<TFreeClusterMap>();
    FreeMap->Reset(LayoutValid ? ClusterCount : 0);
    if (IsExfat()) {
      // exFAT keeps allocation in its bitmap: the FAT says nothing of contiguous files.
      const TExfatBitmap& bitmap = Exfat->Bitmap;
      if (LayoutValid)
        for (uint32_t c = bitmap.NextFree(2); c != 0; c = bitmap.NextFree(c + 1)) {
          FreeMap->MarkFree(c);
          if (c == ClusterCount + 1) break;
        }
      return *FreeMap;
    }
    ForEachFATEntry(0, [this](uint32_t cluster, uint32_t value) {
      if (value == 0) FreeMap->MarkFree(cluster);
      return true;
    });
  }
  return *FreeMap;
}

bool TFATdrive::IsClusterFree(uint32_t cluster) {
  return IsValidCluster(cluster) && FreeClusters().IsFree(cluster);
}

uint32_t TFATdrive::NextFreeCluster(uint32_t cluster) {
  if (cluster >= ClusterCount + 1) return 0;
  return FreeClusters().NextFree(std::max<uint32_t>(cluster + 1, 2), ClusterCount + 1);
}

uint32_t TFATdrive::CountFreeClusters(uint32_t first, uint32_t last) {
  return FreeClusters().CountFree(first, last);
}

bool TFATdrive::IsEndOfChain(uint32_t value) const {
  const TFatWidth& width = FatWidthOf(FATType);
  return width.Bits != 0 && value >= width.FirstEnd;
}

// Returns 0 when nothing follows. FatChoiceFreeClusters goes to the next free cluster, 0 to the
// next number, and any other choice reads the link from that copy of the FAT.
uint32_t TFATdrive::NextCluster(uint32_t cluster, uint8_t fatChoice) {
  if (fatChoice == FatChoiceFreeClusters)
    return IsValidCluster(cluster) ? NextFreeCluster(cluster) : 0;
  if (fatChoice == 0) {
    return IsValidCluster(cluster) && IsValidCluster(cluster + 1) ? cluster + 1 : 0;
  }
  const uint32_t next = GetFAT(cluster, fatChoice - 1u);
  // Free, bad, end marks and numbers outside the data clusters all end the chain.
  return IsValidCluster(next) ? next : 0;
}

bool TFATdrive::AdvanceDirCursor(TDirCursor& cursor) {
  if (cursor.RunEnd != 0) {
    if (uint64_t{cursor.Cluster} + 1 >= cursor.RunEnd || !IsValidCluster(cursor.Cluster + 1))
      return false;
    ++cursor.Cluster;
    cursor.Index = 0;
    return true;
  }
  const uint32_t next = NextCluster(cursor.Cluster, FatChoice);
  if (next == 0) {
    if (FatChoice != 0 && FatChoice != FatChoiceFreeClusters && FatEntryLost)
      LogMessage(Printf("A folder's chain is cut at cluster %u: its FAT entry cannot be read; "
                        "the folder's later entries are not read",
                        cursor.Cluster),
                 1);
    return false;
  }
  if (FatChoice == 0 && !ClusterHoldsDirectoryEntries(next)) return false;
  if (cursor.Loop.Revisits(cursor.Cluster, next)) {
    LogMessage(Printf("Directory chain loops back to cluster %u; the directory ends there", next),
               3);
    return false;
  }
  cursor.Cluster = next;
  cursor.Index = 0;
  return true;
}

bool TFATdrive::ClusterHoldsDirectoryEntries(uint32_t cluster) {
  const uint32_t sector = static_cast<uint32_t>(ClusterToSector(cluster));
  if (sector != DirBufferSector) {
    // A probe asks nothing: a folder whose next cluster cannot be read ends there.
    if (!ReadSectors(sector, 1, false, DirBuffer.data())) {
      DirBufferSector = 0;
      return false;
    }
    DirBufferSector = sector;
  }
  return HoldsDirectoryEntries(DirBuffer.data(), FatSectorSize, ClusterCount + 1, DataSectors,
                               false, true);
}

TDirCursor TFATdrive::StartRunCursor(uint32_t firstCluster, uint32_t count) {
  TDirCursor cursor;
  cursor.Cluster = firstCluster;
  cursor.RunEnd =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{firstCluster} + count, 0xFFFFFFFFu));
  TDirCursor probe = cursor;
  TDirEntry entry{};
  while (GetNextRecord(probe, entry) && IsLongNameEntry(entry) &&
         (entry[0] == DeletedMarker || (entry[LDIR_Ord] & LDIR_LastLongEntry) == 0)) {
    cursor = probe;
  }
  return cursor;
}

// Only the fixed root area of FAT12 and FAT16 gets an end sector. Other starts with cluster 0 are
// limited by the volume size and the step limit.
TDirCursor TFATdrive::StartDirCursor(uint32_t firstCluster, uint32_t rootAreaSector) const {
  TDirCursor cursor;
  cursor.Cluster = firstCluster;
  if (firstCluster == 0) {
    cursor.Sector = rootAreaSector;
    if (RootDirSectors != 0 && rootAreaSector == RootDirSector && FATType != FatType32) {
      cursor.EndSector = RootDirSector + RootDirSectors;
    }
  }
  return cursor;
}

bool TFATdrive::DirectoryGoesOn(const TDirCursor& cursor, uint32_t steps, uint32_t formatLimit) {
  // A chain followed through the FAT is read to its end, as fsck.fat and the
  // kernel read it: at most every data cluster once, and a chain that comes back
  // to a cluster it passed ends there (`AdvanceDirCursor`). Root areas and clusters
  // taken one after another are guesses of where a directory lies: they stop at
  // the format's limit.
  const bool followsChain = cursor.Cluster != 0 && cursor.RunEnd == 0 && FatChoice != 0 &&
                            FatChoice != FatChoiceFreeClusters;
  if (steps < formatLimit) return true;
  if (!followsChain) return false;
  if (steps == formatLimit) {
    LogMessage(Printf("Directory passes the format's limit of %u entries at cluster %u; "
                      "reading on to the chain's end",
                      MaxDirEntries, cursor.Cluster),
               1);
  }
  const uint64_t unitsPerCluster =
      uint64_t{SectorsPerCluster()} *
      (formatLimit == MaxDirEntries ? FatSectorSize / DirEntrySize : 1);
  return steps < std::min<uint64_t>(uint64_t{ClusterCount} * unitsPerCluster, 0xFFFFFFFFu);
}

bool TFATdrive::ReadDataSec(TDirCursor& cursor, uint8_t* destination) {
  if (cursor.Cluster == 1 || uint64_t{cursor.Cluster} > uint64_t{ClusterCount} + 1) {
    LogMessage(Printf("ReadDataSec error, wrong parameter: cluster %u (valid range is 0-%u)",
                      cursor.Cluster, ClusterCount + 1),
               3);
    return false;
  }
  if (!LayoutValid) return false;
  if (!DirectoryGoesOn(cursor, cursor.Steps, MaxDirEntries / (FatSectorSize / DirEntrySize)))
    return false;
  uint64_t sector = 0;
  if (cursor.Cluster == 0) {
    if (cursor.Index != 0) {
      cursor.Index = 0;
      ++cursor.Sector;
    }
    sector = cursor.Sector;
    // Drive-relative sector 0 is the boot sector, never a directory.
    if (sector == 0 || sector >= VolumeSectors) return false;
    if (cursor.EndSector != 0 && sector >= cursor.EndSector) return false;
  } else {
    if (cursor.Index >= SectorsPerCluster() && !AdvanceDirCursor(cursor)) return false;
    sector = ClusterToSector(cursor.Cluster) + cursor.Index;
  }
  const uint32_t s = static_cast<uint32_t>(sector);
  if (s != DirBufferSector && !ReadDirSector(s, cursor)) {
    // Only this sector is lost: the folder goes on with its next one.
    ++cursor.Index;
    ++cursor.Steps;
    return ReadDataSec(cursor, destination);
  }
  std::memcpy(destination, DirBuffer.data(), FatSectorSize);
  ++cursor.Index;
  ++cursor.Steps;
  return true;
}

bool TFATdrive::ReadDirSector(uint32_t sector, const TDirCursor& cursor) {
  // No question is asked: an answer of Ignore would read the sector as zeros,
  // an end of the folder that hides the records after it.
  if (DirSectorsSaid.count(sector) == 0 && ReadSectors(sector, 1, false, DirBuffer.data())) {
    DirBufferSector = sector;
    return true;
  }
  DirBufferSector = 0;
  if (DirSectorsSaid.insert(sector).second) {
    const std::string folder = cursor.Cluster == 0 ? std::string("The root folder")
                               : cursor.Cluster == RootCluster && FATType == FatType32
                                   ? std::string("The root folder")
                                   : "The folder at cluster " + UIntToText(cursor.Cluster);
    LogMessage(folder + ": sector " + UIntToText(uint64_t{StartSector} + sector) +
                   " cannot be read; its entries are passed over",
               1);
  }
  return false;
}

bool TFATdrive::GetNextRecord(TDirCursor& cursor, TDirEntry& entry) {
  if (cursor.Cluster == 1 || uint64_t{cursor.Cluster} > uint64_t{ClusterCount} + 1) {
    LogMessage(Printf("GetNextRecord error, wrong parameter: cluster %u (valid range is 0-%u)",
                      cursor.Cluster, ClusterCount + 1),
               3);
    return false;
  }
  if (!LayoutValid) return false;
  if (!DirectoryGoesOn(cursor, cursor.Steps, MaxDirEntries)) return false;
  constexpr uint32_t recordsPerSector = FatSectorSize / DirEntrySize;
  uint64_t sector = 0;
  if (cursor.Cluster == 0) {
    if (cursor.Index >= recordsPerSector) {
      cursor.Index = 0;
      ++cursor.Sector;
    }
    sector = cursor.Sector;
    if (sector == 0 || sector >= VolumeSectors) return false;
    if (cursor.EndSector != 0 && sector >= cursor.EndSector) return false;
  } else {
    if (cursor.Index >= SectorsPerCluster() * recordsPerSector && !AdvanceDirCursor(cursor)) {
      return false;
    }
    sector = ClusterToSector(cursor.Cluster) + cursor.Index / recordsPerSector;
  }
  const uint32_t s = static_cast<uint32_t>(sector);
  if (s != DirBufferSector && !ReadDirSector(s, cursor)) {
    // Only the records of this sector are lost: the walk goes on with the next one.
    const uint32_t skipped = recordsPerSector - cursor.Index % recordsPerSector;
    cursor.Index += skipped;
    cursor.Steps += skipped;
    return GetNextRecord(cursor, entry);
  }
  std::memcpy(entry.data(), &DirBuffer[(cursor.Index % recordsPerSector) * DirEntrySize],
              DirEntrySize);
  ++cursor.Index;
  ++cursor.Steps;
  return true;
}

bool TFATdrive::ReadLongNameRun(TDirCursor& cursor, TDirEntry& entry, TLongNameRun& run) {
  return ::ReadLongNameRun(entry, run,
                           [&](TDirEntry& record) { return GetNextRecord(cursor, record); });
}

bool TFATdrive::ReadLongName(TDirCursor& cursor, std::string& name, TDirEntry& entry) {
  TLongNameRun run;
  if (!ReadLongNameRun(cursor, entry, run)) return false;
  name = WideCharsToText(run.Units.data(), static_cast<int>(run.Units.size()));
  return true;
}

std::string TFATdrive::NameOfRun(const TLongNameRun& run, const TDirEntry& entry) {
  return ::NameOfRun(run, entry, AppOptions().CodePage);
}

bool TFATdrive::IsNoFileRecord(const TDirEntry& entry, std::string& reason) const {
  reason = NoFileReason(entry.data(), ClusterCount, DataSectors);
  return !reason.empty();
}

bool TFATdrive::GetNextEntry(TDirCursor& cursor, bool includeDeleted, std::string& name,
                             TDirEntry& entry) {
  if (!GetNextRecord(cursor, entry)) return false;
  for (;;) {
    if (entry[0] == 0) return false;
    if (!includeDeleted && entry[0] == DeletedMarker) {
      if (!GetNextRecord(cursor, entry)) return false;
      continue;
    }
    if (entry[DIR_Attr] != AttrLongName) {
      if (IsLeftOut(entry)) {
        if (!GetNextRecord(cursor, entry)) return false;
        continue;
      }
      name = EntryShortName(entry);
      return true;
    }
    TLongNameRun run;
    if (!ReadLongNameRun(cursor, entry, run)) {
      // A slot that starts no run (its run began before the read did, or was cut
      // off by another name) names nothing.
      if (!GetNextRecord(cursor, entry)) return false;
      continue;
    }
    // The record after the run: the end of the directory, or a new run when the
    // joined name belonged to no short entry (an orphaned run).
    if (entry[0] == 0) return false;
    if (entry[DIR_Attr] == AttrLongName) continue;
    if (!includeDeleted && entry[0] == DeletedMarker) {
      if (!GetNextRecord(cursor, entry)) return false;
      continue;
    }
    if (IsLeftOut(entry)) {
      if (!GetNextRecord(cursor, entry)) return false;
      continue;
    }
    name = NameOfRun(run, entry);
    return true;
  }
}

bool TFATdrive::IsLeftOut(const TDirEntry& entry) const {
  std::string reason;
  if (entry[0] != DeletedMarker || !IsNoFileRecord(entry, reason)) return false;
  LogMessage(
      "Deleted record \"" + EntryShortName(entry) + "\" is no file (" + reason + "); left out", 3);
  return true;
}

void TFATdrive::InitFileRead(uint32_t firstCluster, uint64_t size, TFileReadState& state) {
  state.FirstCluster = firstCluster;
  state.CurrentCluster = firstCluster;
  state.Position = 0;
  state.Size = size;
}

void TFATdrive::InitFileRead(const TFATFile& file, TFileReadState& state) {
  state = TFileReadState{};
  InitFileRead(file.FirstCluster, file.Size, state);
  state.Fragments = file.Fragments;
  if (file.Exfat) {
    state.Contiguous = file.Exfat->NoFatChain;
    state.ValidBytes = file.Exfat->ValidDataLength;
  }
}

void AddUnreadableBytes(TFileReadState& state, uint64_t first, uint64_t count) {
  if (count == 0) return;
  std::vector<TByteRange>& ranges = state.Unreadable;
  // Reads go forward, so the new range nearly always joins or follows the last.
  auto it =
      std::lower_bound(ranges.begin(), ranges.end(), first,
                       [](const TByteRange& r, uint64_t at) { return r.First + r.Count < at; });
  uint64_t end = first + count;
  while (it != ranges.end() && it->First <= end) {
    first = std::min(first, it->First);
    end = std::max(end, it->First + it->Count);
    it = ranges.erase(it);
  }
  ranges.insert(it, TByteRange{first, end - first});
}

void RemoveUnreadableBytes(TFileReadState& state, uint64_t first, uint64_t count) {
  const uint64_t end = first + count;
  std::vector<TByteRange> kept;
  kept.reserve(state.Unreadable.size() + 1);
  for (const TByteRange& range : state.Unreadable) {
    const uint64_t rangeEnd = range.First + range.Count;
    if (rangeEnd <= first || range.First >= end) {
      kept.push_back(range);
      continue;
    }
    if (range.First < first) kept.push_back({range.First, first - range.First});
    if (rangeEnd > end) kept.push_back({end, rangeEnd - end});
  }
  state.Unreadable = std::move(kept);
}

bool TFATdrive::ComeBackToPassedOver(
    TFileReadState& state,
    const std::function<bool(uint64_t position, const uint8_t* data, size_t size)>& write) {
  std::vector<uint8_t> buffer(FatSectorSize);
  const uint64_t end = std::min({state.Size, state.ValidBytes, state.Position});
  // Sector i of the run: true when it read and went to `write`.
  auto tryOne = [&](const TPassedRun& run, uint32_t i, bool& wrote) {
    wrote = false;
    if (!ReadSectors(run.Sector + i, 1, false, buffer.data())) return true;
    const uint64_t at = run.First + uint64_t{i} * FatSectorSize;
    if (at < end) {
      const auto size = static_cast<size_t>(std::min<uint64_t>(FatSectorSize, end - at));
      if (!write(at, buffer.data(), size)) return false;
      RemoveUnreadableBytes(state, at, size);
    }
    wrote = true;
    return true;
  };
  for (const TPassedRun& run : state.PassedOver) {
    // A run starts after a sector that failed, and good data resumes where a
    // bad area ends: from the run's far edge back, up to the first failure.
    for (uint32_t i = run.Count; i > 0; --i) {
      bool wrote = false;
      if (!tryOne(run, i - 1, wrote)) return false;
      if (!wrote) break;
    }
  }
  state.PassedOver.clear();
  return true;
}

bool TFATdrive::ReadFileData(TFileReadState& state, uint32_t count, uint32_t& bytesRead,
                             uint8_t fatChoice, void* destination) {
  const uint64_t start = state.Position;
  const bool result = ReadFileClusters(state, count, bytesRead, fatChoice, destination);
  // exFAT: what lies past the valid length was never written and reads as zeros.
  if (state.ValidBytes < start + bytesRead) {
    const auto from = static_cast<uint32_t>(std::max(state.ValidBytes, start) - start);
    std::memset(static_cast<uint8_t*>(destination) + from, 0, bytesRead - from);
    // Zeros there are the data, whether their sectors read or not.
    std::vector<TByteRange>& ranges = state.Unreadable;
    while (!ranges.empty() && ranges.back().First + ranges.back().Count > state.ValidBytes) {
      if (ranges.back().First >= state.ValidBytes)
        ranges.pop_back();
      else
        ranges.back().Count = state.ValidBytes - ranges.back().First;
    }
  }
  return result;
}

bool TFATdrive::ReadFileSector(TFileReadState& state, uint32_t sector) {
  if (sector == DataBufferSector) return true;
  if (sector != state.ZeroSector) {
    bool read = false;
    // Passing over a bad area: the sector is not tried (see below).
    const bool tried = state.PassOver == 0;
    if (tried) {
      read = ReadSectors(sector, 1, false, DataBuffer.data());
      const uint64_t absolute = uint64_t{StartSector} + sector;
      while (!read) {
        const TReadFaultDecision decision =
            DecideReadFault(Device->PathName(), InDeviceSectors(absolute), Device->LastReadError);
        if (decision == TReadFaultDecision::Fail) return false;
        if (decision == TReadFaultDecision::Skip) break;
        read = Device->ReadSectorsAgain(static_cast<uint32_t>(absolute), 1, DataBuffer.data());
      }
    } else {
      --state.PassOver;
      const uint64_t at = state.Position - state.Position % FatSectorSize;
      std::vector<TPassedRun>& runs = state.PassedOver;
      if (!runs.empty() && runs.back().Sector + runs.back().Count == sector &&
          runs.back().First + uint64_t{runs.back().Count} * FatSectorSize == at)
        ++runs.back().Count;
      else
        runs.push_back({at, sector, 1});
    }
    if (read) {
      DataBufferSector = sector;
      state.FailedInRow = 0;
      state.PassStep = 0;
      return true;
    }
    // A dead area costs a bounded number of reads, as a rescue copy's first
    // pass does it: after FailsBeforePassing failures in a row, the sectors that
    // follow are passed over unread in steps that double up to MaxPassStep, one
    // sector being tried between steps. They go out as zeros, listed in
    // `Unreadable` and kept in `PassedOver`: the file's bytes go out in order, so
    // only a reader that can put bytes back in place (the save) comes back to
    // them at the end (`ComeBackToPassedOver`).
    constexpr uint32_t FailsBeforePassing = 4;
    constexpr uint32_t FirstPassStep = 8;
    constexpr uint32_t MaxPassStep = 2048;
    if (tried && ++state.FailedInRow >= FailsBeforePassing) {
      state.PassStep =
          state.PassStep == 0 ? FirstPassStep : std::min(state.PassStep * 2, MaxPassStep);
      state.PassOver = state.PassStep;
    }
    state.ZeroSector = sector;
  }
  // Zeros rather than another sector's bytes; no tag, so another file's read tries it.
  DataBuffer.fill(0);
  DataBufferSector = 0;
  return true;
}

bool TFATdrive::ReadFileClusters(TFileReadState& state, uint32_t count, uint32_t& bytesRead,
                                 uint8_t fatChoice, void* destination) {
  bytesRead = 0;
  if (IsExfat()) fatChoice = ExfatReadChoice(*this, state, fatChoice);
  if (state.Position >= state.Size) return state.Position == state.Size;
  if (count == 0) return true;
  if (!LayoutValid) return false;
  if (!IsValidCluster(state.FirstCluster)) {
    // Clusters 0 and 1 would map before the data area, large ones past the volume.
    LogMessage(Printf("ReadFileData error, wrong parameter: cluster %u (valid range is 2-%u)",
                      state.FirstCluster, ClusterCount + 1),
               3);
    return false;
  }
  if (!state.Judged || state.JudgedChoice != fatChoice) JudgeFileData(state, fatChoice);
  // Where the data goes wrong the file ends for the reader: nothing is repeated or made up.
  if (state.Position >= state.SoundBytes) return true;
  if (!IsValidCluster(state.CurrentCluster)) {
    LogMessage(Printf("ReadFileData error, wrong parameter: cluster %u (valid range is 2-%u)",
                      state.CurrentCluster, ClusterCount + 1),
               3);
    return false;
  }
  const uint32_t sectorsPerCluster = SectorsPerCluster();
  auto remaining =
      static_cast<uint32_t>(std::min<uint64_t>(count, state.SoundBytes - state.Position));
  auto offset = static_cast<uint32_t>(state.Position % FatSectorSize);
  auto k = static_cast<uint32_t>((state.Position / FatSectorSize) % sectorsPerCluster);
  uint32_t room = FatSectorSize - offset;
  auto* out = static_cast<uint8_t*>(destination);
  const uint32_t clusterBytes = FatSectorSize * sectorsPerCluster;
  bool wholeRuns = true;
  for (;;) {
    if (state.CurrentCluster == 0) break;  // nothing follows (only past the sound bytes)
    // From a cluster boundary, whole clusters in a row on the disk are read with
    // one call straight into the destination. Where that read fails, the
    // per-sector path below takes over until a sector reads well again.
    if (wholeRuns && state.FailedInRow == 0 && state.PassOver == 0 && offset == 0 && k == 0 &&
        remaining >= clusterBytes) {
      uint32_t after = 0;
      const uint32_t clusters = ConsecutiveClusters(
          state, state.CurrentCluster,
          std::max<uint32_t>(1, std::min(remaining / clusterBytes,
                                         std::numeric_limits<uint16_t>::max() / sectorsPerCluster)),
          fatChoice, after);
      const uint32_t first = static_cast<uint32_t>(ClusterToSector(state.CurrentCluster));
      if (ReadUnits(first, clusters * sectorsPerCluster, out)) {
        const uint32_t bytes = clusters * clusterBytes;
        out += bytes;
        state.Position += bytes;
        bytesRead += bytes;
        remaining -= bytes;
        state.CurrentCluster = after;
        if (remaining == 0) break;
        continue;
      }
      wholeRuns = false;
    }
    const uint32_t piece = std::min(room, remaining);
    const uint32_t sector = static_cast<uint32_t>(ClusterToSector(state.CurrentCluster) + k);
    // Quiet read, then one decision for a sector that fails (the read-fault
    // operation's answer holds for the rest of the file).
    if (!ReadFileSector(state, sector)) return false;
    if (sector != DataBufferSector) AddUnreadableBytes(state, state.Position, piece);
    std::memcpy(out, DataBuffer.data() + offset, piece);
    out += piece;
    state.Position += piece;
    bytesRead += piece;
    offset = 0;
    if (piece == room && ++k == sectorsPerCluster) {
      k = 0;
      state.CurrentCluster = StepCluster(state, state.CurrentCluster, fatChoice);
    }
    room = FatSectorSize;
    remaining -= piece;
    // Whole runs are tried again from the next call on: here they would read
    // the failing sector once per cluster.
    if (remaining == 0) break;
  }
  return true;
}

bool TFATdrive::ReadUnits(uint32_t first, uint32_t units, uint8_t* out) {
  constexpr uint32_t MaxUnits = 32768;
  for (uint32_t done = 0; done < units;) {
    const uint32_t count = std::min(units - done, MaxUnits);
    if (!ReadSectors(first + done, static_cast<uint16_t>(count), false,
                     out + uint64_t{done} * FatSectorSize))
      return false;
    done += count;
  }
  return true;
}

uint32_t TFATdrive::ReadStepCluster(uint32_t firstCluster, uint32_t cluster, uint8_t fatChoice) {
  if (fatChoice != FatChoiceFreeClusters) return NextCluster(cluster, fatChoice);
  if (!IsValidCluster(cluster)) return 0;
  // Next-fit allocation (Linux) runs on from the last cluster at cluster 2: the
  // free clusters below the first one follow those above it, once.
  if (cluster >= firstCluster) {
    const uint32_t next = NextFreeCluster(cluster);
    if (next != 0) return next;
    const uint32_t wrapped = IsClusterFree(2) ? 2 : NextFreeCluster(2);
    return wrapped != 0 && wrapped < firstCluster ? wrapped : 0;
  }
  const uint32_t next = NextFreeCluster(cluster);
  return next < firstCluster ? next : 0;
}

uint32_t TFATdrive::StepCluster(const TFileReadState& state, uint32_t cluster, uint8_t fatChoice) {
  if (state.Fragments.empty()) return ReadStepCluster(state.FirstCluster, cluster, fatChoice);
  for (size_t i = 0; i < state.Fragments.size(); ++i) {
    const TClusterRun& run = state.Fragments[i];
    if (cluster < run.First || cluster - run.First >= run.Count) continue;
    if (cluster - run.First + 1 < run.Count) return cluster + 1;
    return i + 1 < state.Fragments.size() ? state.Fragments[i + 1].First : 0;
  }
  return 0;
}

uint32_t TFATdrive::ConsecutiveClusters(const TFileReadState& state, uint32_t first,
                                        uint32_t maxClusters, uint8_t fatChoice, uint32_t& after) {
  uint32_t clusters = 1;
  after = StepCluster(state, first, fatChoice);
  while (clusters < maxClusters && after == first + clusters && IsValidCluster(after)) {
    ++clusters;
    after = StepCluster(state, after, fatChoice);
  }
  return clusters;
}

bool TFATdrive::FileRunAt(const TFileReadState& state, uint32_t count, uint8_t fatChoice,
                          uint64_t& sector, uint32_t& bytes, TFileReadState& next) {
  if (!FindFileRun(state, count, fatChoice, sector, bytes, next)) return false;
  // A copy past this process would hide a sector known unreadable: the read
  // path decides about it and lists it.
  if (Device != nullptr && Device->HasKnownUnreadable() &&
      Device->KnownUnreadable(static_cast<uint32_t>(sector),
                              (bytes + FatSectorSize - 1) / FatSectorSize)) {
    bytes = 0;
    return false;
  }
  return true;
}

bool TFATdrive::FindFileRun(const TFileReadState& state, uint32_t count, uint8_t fatChoice,
                            uint64_t& sector, uint32_t& bytes, TFileReadState& next) {
  bytes = 0;
  // Bytes past an exFAT file's valid length are zeros, not what its clusters hold.
  if (!LayoutValid || count == 0 || state.Position >= std::min(state.Size, state.ValidBytes))
    return false;
  count = static_cast<uint32_t>(std::min<uint64_t>(count, state.ValidBytes - state.Position));
  next = state;
  if (IsExfat()) fatChoice = ExfatReadChoice(*this, next, fatChoice);
  const uint32_t clusterBytes = FatSectorSize * SectorsPerCluster();
  if (clusterBytes == 0 || state.Position % clusterBytes != 0 ||
      !IsValidCluster(state.CurrentCluster) || !IsValidCluster(state.FirstCluster))
    return false;
  if (!next.Judged || next.JudgedChoice != fatChoice) JudgeFileData(next, fatChoice);
  if (next.Position >= next.SoundBytes) return false;
  const auto wanted =
      static_cast<uint32_t>(std::min<uint64_t>(count, next.SoundBytes - next.Position));
  const auto maxClusters =
      static_cast<uint32_t>((uint64_t{wanted} + clusterBytes - 1) / clusterBytes);
  uint32_t after = 0;
  const uint32_t clusters =
      ConsecutiveClusters(state, state.CurrentCluster, maxClusters, fatChoice, after);
  const uint64_t first = ClusterToSector(state.CurrentCluster) + StartSector;
  const uint64_t length = std::min<uint64_t>(uint64_t{clusters} * clusterBytes, wanted);
  // The sector layer addresses 32-bit sector numbers only.
  if (first + (length + FatSectorSize - 1) / FatSectorSize > (uint64_t{1} << 32)) return false;
  sector = first;
  bytes = static_cast<uint32_t>(length);
  next.Position += bytes;
  // A cut last cluster stays the current one, as the sector-wise read leaves it.
  next.CurrentCluster = bytes % clusterBytes == 0 ? after : state.CurrentCluster + clusters - 1;
  return true;
}

bool TFATdrive::TouchesKnownUnreadable(const TFATFile& file, uint8_t fatChoice) {
  if (Device == nullptr || !Device->HasKnownUnreadable() || file.Size == 0) return false;
  TFileReadState state;
  InitFileRead(file, state);
  uint64_t sector = 0;
  uint32_t bytes = 0;
  TFileReadState next;
  // Run by run as the read takes them; each step passes at least one cluster.
  while (FindFileRun(state, 1u << 30, fatChoice, sector, bytes, next)) {
    if (Device->KnownUnreadable(static_cast<uint32_t>(sector),
                                (bytes + FatSectorSize - 1) / FatSectorSize))
      return true;
    state = std::move(next);
  }
  return false;
}

bool TFATdrive::SeekFileData(TFileReadState& state, uint64_t position, uint8_t fatChoice) {
  if (state.FirstCluster == 0 || position >= state.Size) return false;
  if (IsExfat()) fatChoice = ExfatReadChoice(*this, state, fatChoice);
  if (!LayoutValid || !IsValidCluster(state.FirstCluster)) return false;
  if (!state.Judged || state.JudgedChoice != fatChoice) JudgeFileData(state, fatChoice);
  if (position >= state.SoundBytes) return false;
  uint32_t cluster = state.FirstCluster;
  const uint32_t clusterBytes = FatSectorSize * SectorsPerCluster();
  // Within the sound bytes every link is there and the walk ends.
  for (TChainGuard guard(position / clusterBytes); guard.Step();) {
    cluster = StepCluster(state, cluster, fatChoice);
    if (cluster == 0) return false;
  }
  state.CurrentCluster = cluster;
  state.Position = position;
  return true;
}

bool TFATdrive::SkipClusters(uint32_t& cluster, uint64_t bytePosition, uint8_t fatChoice) {
  if (!LayoutValid || !IsValidCluster(cluster)) return false;
  const uint32_t clusterBytes = FatSectorSize * SectorsPerCluster();
  // At most size / cluster size links, so a looping chain ends too.
  for (TChainGuard guard(bytePosition / clusterBytes); guard.Step();) {
    const uint32_t next = NextCluster(cluster, fatChoice);
    if (next == 0) return false;
    cluster = next;
  }
  return true;
}

void TFATdrive::BuildTree(ITreeView& tree) {
  if (!RootFolder) CreateTopFolders();
  AddTopNode(tree, TTopFolder::Root, RootFolder.get(), RootFolder->ScanForSubfolders(false));
  AddTopNode(tree, TTopFolder::Deleted, DeletedFolder.get(), RootFolder->ScanForSubfolders(true));
  AddTopNode(tree, TTopFolder::Lost, LostFolder.get(), LostFolder->HasSubfolders());
  AddTopNode(tree, TTopFolder::Searched, SearchedFolder.get(), SearchedFolder->HasSubfolders());
}

void TFATdrive::AddListColumns(IListView& list) {
  for (const TListColumn& column : ListColumns()) list.AddColumn(column);
}
