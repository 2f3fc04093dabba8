// exFAT under the browsing model: the drive's reader for the exFAT leaf, the
// volume opened and laid out, entry sets loaded as folders and files, and the
// live tree's clusters for judging damaged chains.
#include "diskfs/Exfat.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "common/DosTime.h"
#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/Text.h"
#include "diskfs/Chains.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/ReadModes.h"
#include "diskio/Device.h"
#include "exfat/Directory.h"

namespace {

// Sectors a reader call asks the device for at once (the sector count is 16-bit).
constexpr uint32_t ReadChunkUnits = 256;

// Quiet: the exFAT walks pass over what fails instead of asking.
bool ReadDriveBytes(TFATdrive& drive, uint64_t offset, uint8_t* out, size_t size) {
  if (size == 0) return true;
  uint64_t unit = offset / FatSectorSize;
  uint32_t skip = static_cast<uint32_t>(offset % FatSectorSize);
  std::vector<uint8_t> buffer;
  while (size > 0) {
    if (unit > UINT32_MAX) return false;
    if (skip == 0 && size >= FatSectorSize) {
      // Whole sectors go straight into the destination.
      const auto units =
          static_cast<uint32_t>(std::min<uint64_t>(size / FatSectorSize, ReadChunkUnits));
      if (!drive.ReadSectors(static_cast<uint32_t>(unit), static_cast<uint16_t>(units), false, out))
        return false;
      const size_t bytes = size_t{units} * FatSectorSize;
      out += bytes;
      size -= bytes;
      unit += units;
      continue;
    }
    buffer.resize(FatSectorSize);
    if (!drive.ReadSectors(static_cast<uint32_t>(unit), 1, false, buffer.data())) return false;
    const size_t piece = std::min<size_t>(size, FatSectorSize - skip);
    std::memcpy(out, buffer.data() + skip, piece);
    out += piece;
    size -= piece;
    ++unit;
    skip = 0;
  }
  return true;
}

// The lists show a timestamp as DOS words in this machine's local time. One that
// cannot be converted keeps its stored words (the DOS date in the high half, the
// DOS time in the low).
void SetListTime(const TExfatTime& stamp, uint16_t& time, uint16_t& date) {
  if (ExfatTimeAsLocalDos(stamp, time, date)) return;
  time = static_cast<uint16_t>(stamp.Raw & 0xFFFF);
  date = static_cast<uint16_t>(stamp.Raw >> 16);
}
uint16_t ListDateOf(const TExfatTime& stamp) {
  uint16_t time = 0, date = 0;
  SetListTime(stamp, time, date);
  return date;
}

std::shared_ptr<const TExfatEntryInfo> InfoOf(const TExfatEntrySet& set) {
  auto info = std::make_shared<TExfatEntryInfo>();
  info->NoFatChain = set.NoFatChain;
  info->ValidDataLength = std::min(set.ValidDataLength, set.DataLength);
  info->DataLength = set.DataLength;
  info->Attributes = set.Attributes;
  info->Created = set.Created;
  info->Modified = set.Modified;
  info->Accessed = set.Accessed;
  info->ChecksumOk = set.ChecksumOk;
  info->Problem = set.Problem;
  return info;
}

// A set as the leaf's layout functions take it, from what a file keeps of it.
TExfatEntrySet SetOf(uint32_t firstCluster, bool noFatChain, uint64_t validLength,
                     uint64_t dataLength) {
  TExfatEntrySet set;
  set.InUse = false;
  set.HasStream = true;
  set.FirstCluster = firstCluster;
  set.NoFatChain = noFatChain;
  set.ValidDataLength = validLength;
  set.DataLength = dataLength;
  return set;
}

// The walker over a folder's entry sets, as its kind and state want it read.
std::unique_ptr<TExfatDirectory> WalkerOf(const TFATdrive& drive, const TFATDirectory& folder) {
  const TExfatVolume& volume = *drive.Exfat;
  const uint64_t clusterBytes = volume.Boot.BytesPerCluster();
  if (folder.RunClusters != 0)
    return std::make_unique<TExfatDirectory>(volume, folder.FirstCluster, true,
                                             uint64_t{folder.RunClusters} * clusterBytes);
  if (!folder.Exfat) {
    // A top folder: the root, whose chain the FAT keeps.
    if (folder.FirstCluster != drive.RootCluster || folder.FirstCluster == 0) return nullptr;
    return std::make_unique<TExfatDirectory>(volume);
  }
  const TExfatEntryInfo& info = *folder.Exfat;
  const uint64_t length = std::max<uint64_t>(info.DataLength, clusterBytes);
  // A deleted or lost folder: its chain while that is still whole through free
  // clusters, else the free clusters after its first that hold entries.
  if (folder.IsDeleted() || folder.LostTreeHere()) {
    TExfatChain chain = volume.DeletedDirectoryChain(folder.FirstCluster, info.NoFatChain, length);
    // The clusters found may go past the folder's length (a shrunk folder).
    const uint64_t found = std::max(length, chain.Clusters * clusterBytes);
    return std::make_unique<TExfatDirectory>(volume, std::move(chain), found);
  }
  return std::make_unique<TExfatDirectory>(volume, folder.FirstCluster, info.NoFatChain, length);
}

// The read a deleted or lost file of the set is judged by, as the drive's reads
// resolve it (`TFATdrive::JudgeFileData`).
uint8_t DeletedChoiceOf(const TExfatVolume& volume, const TExfatEntrySet& set) {
  if (set.NoFatChain) return 0;
  TExfatDeletedRead how = TExfatDeletedRead::FreeClusters;
  volume.DeletedFileLayout(set, how);
  return how == TExfatDeletedRead::Chain ? 1 : FatChoiceFreeClusters;
}

}  // namespace

TExfatReadBytes ExfatReaderOf(TFATdrive& drive) {
  // Quiet: the exFAT walks read a failing block again sector by sector and pass
  // over what fails (zeros would read as the end of a folder), and a FAT or
  // bitmap that cannot be read is said once in the volume's notes. A file's
  // data goes through `TFATdrive::ReadFileData`, which decides about each sector.
  return [&drive](uint64_t offset, uint8_t* out, size_t size) {
    return ReadDriveBytes(drive, offset, out, size);
  };
}

bool HoldsExfatBootRegion(TFATdrive& drive, const uint8_t* bootSector, size_t size) {
  if (LooksLikeExfatBootSector(bootSector, size)) return true;
  // The main boot sector is gone: its backup starts the second region, 12 sectors
  // of whichever size the volume has.
  std::vector<uint8_t> backup(FatSectorSize);
  for (uint8_t shift = ExfatMinSectorShift; shift <= ExfatMaxSectorShift; ++shift) {
    const uint64_t at = uint64_t{ExfatBackupBootSector} << shift;
    if (ReadDriveBytes(drive, at, backup.data(), backup.size()) &&
        LooksLikeExfatBootSector(backup.data(), backup.size()))
      return true;
  }
  return false;
}

bool OpenExfatVolume(TFATdrive& drive, bool quiet) {
  drive.LayoutValid = false;
  drive.LayoutProblem.clear();
  drive.FreeMap.reset();
  drive.ChainMap.reset();
  drive.FATBufferSector = 0;
  drive.DirBufferSector = 0;
  drive.DataBufferSector = 0;
  drive.DriveFlags &= static_cast<uint8_t>(~DriveFlagNoFatLinks);
  auto volume = std::make_unique<TExfatVolume>();
  uint64_t mediumBytes = 0;
  if (drive.Device != nullptr && drive.Device->TotalSectors > drive.StartSector)
    mediumBytes = uint64_t{drive.Device->TotalSectors - drive.StartSector} * FatSectorSize;
  const auto refuse = [&drive, quiet](const std::string& problem) {
    drive.LayoutProblem = problem;
    LogMessage("exFAT: " + problem, 1);
    if (!quiet) ShowMessageBox(TMsgKind::Information, TMsgButtons::Ok, "Error", problem);
    drive.Exfat.reset();
    drive.FATType = FatTypeNone;
    return false;
  };
  if (!volume->Open(ExfatReaderOf(drive), mediumBytes))
    return refuse("No usable exFAT boot region (" + volume->Reason + ")");
  if (volume->Region.UsedBackup)
    LogMessage("exFAT: the main boot region is damaged (" + volume->Region.Note +
                   "); the backup boot region (sectors 12-23) is used",
               1);
  for (const std::string& note : volume->Notes) {
    if (volume->Region.UsedBackup && note == volume->Region.Note) continue;
    LogMessage("exFAT: " + note, 1);
  }
  const TExfatBoot& boot = volume->Boot;
  const uint32_t units = boot.BytesPerSector() / FatSectorSize;
  const uint64_t volumeUnits = boot.VolumeLength * units;
  if (volumeUnits > UINT32_MAX || uint64_t{boot.ClusterHeapOffset} * units > UINT32_MAX ||
      (boot.BytesPerCluster() / FatSectorSize) * uint64_t{boot.ClusterCount} > UINT32_MAX) {
    return refuse("Unsupported volume size: " + UIntToText(volumeUnits / 2048) +
                  " MiB (at most 2 TiB can be read)");
  }
  drive.FATType = FatTypeExfat;
  drive.UnitsPerSector = units;
  drive.VolumeSectors = static_cast<uint32_t>(volumeUnits);
  drive.BytesPerCluster = static_cast<uint32_t>(boot.BytesPerCluster());
  drive.RootCluster = boot.FirstClusterOfRootDirectory;
  drive.RootDirSectors = 0;
  drive.SectorsPerFAT = boot.FatLength * units;
  drive.FATAreaSectors = boot.FatLength * units * boot.NumberOfFats;
  drive.FirstDataSector = boot.ClusterHeapOffset * units;
  drive.ClusterCount = boot.ClusterCount;
  drive.DataSectors =
      static_cast<uint32_t>(boot.BytesPerCluster() / FatSectorSize * uint64_t{boot.ClusterCount});
  drive.Caption = volume->Label;
  drive.Exfat = std::move(volume);
  drive.RootDirSector = static_cast<uint32_t>(drive.IsValidCluster(drive.RootCluster)
                                                  ? drive.ClusterToSector(drive.RootCluster)
                                                  : drive.FirstDataSector);
  drive.FatChoice = 1;
  drive.LayoutValid = true;
  if (!drive.Exfat->Bitmap.Loaded())
    LogMessage("exFAT: no allocation bitmap could be read; every cluster counts as in use", 1);
  return true;
}

void LoadExfatChildren(TFATDirectory& folder, bool includeDeleted, bool deletedFilesOnly,
                       std::vector<std::unique_ptr<TObject>>& list) {
  if (folder.Drive == nullptr || !folder.Drive->IsExfat()) return;
  TFATdrive& drive = *folder.Drive;
  const TExfatVolume& volume = *drive.Exfat;
  std::unique_ptr<TExfatDirectory> walker = WalkerOf(drive, folder);
  if (!walker) return;
  const bool inDeletedFolder = folder.IsDeleted();
  const bool inLostTree = folder.LostTreeHere();
  TExfatEntrySet set;
  while (walker->Next(set)) {
    if (set.Kind != TExfatSetKind::File || !set.HasStream) continue;
    const bool deleted = !set.InUse || inDeletedFolder;
    if (deleted && !includeDeleted) continue;
    if (!folder.HiddenClusters.empty() &&
        std::binary_search(folder.HiddenClusters.begin(), folder.HiddenClusters.end(),
                           set.FirstCluster))
      continue;
    const bool damaged = !set.ChecksumOk || set.Truncated || !set.NameHashOk;
    std::string name = set.Name;
    if (name.empty()) name = "cluster " + UIntToText(set.FirstCluster);
    const uint8_t choice = deleted || inLostTree ? DeletedChoiceOf(volume, set) : 0;
    if (set.IsDirectory()) {
      auto child = std::make_unique<TFATDirectory>();
      child->Drive = &drive;
      child->FirstCluster = set.FirstCluster;
      child->Name = std::move(name);
      child->Parent = &folder;
      SetListTime(set.Modified, child->Time, child->Date);
      child->AccessDate = ListDateOf(set.Accessed);
      child->InLostTree = inLostTree;
      child->Exfat = InfoOf(set);
      if (deleted) {
        child->State = StateDeleted;
        const TClusterTally tally = TallyClusters(drive, set.FirstCluster, 0, choice);
        child->Condition = tally.AllFree() && !damaged ? ConditionGood : ConditionPoor;
      } else if (damaged) {
        child->Condition = ConditionPoor;
      }
      list.push_back(std::move(child));
      continue;
    }
    if (includeDeleted && deletedFilesOnly && !deleted) continue;
    auto file = std::make_unique<TFATFile>();
    file->Drive = &drive;
    file->FirstCluster = set.FirstCluster;
    file->Attributes = static_cast<uint8_t>(set.Attributes & 0xFF);
    file->Size = set.DataLength;
    SetListTime(set.Modified, file->Time, file->Date);
    file->AccessDate = ListDateOf(set.Accessed);
    file->Name = std::move(name);
    file->Parent = &folder;
    file->Exfat = InfoOf(set);
    if (deleted) {
      file->State = StateDeleted;
      // An empty file has no clusters to lose.
      const TClusterTally tally = file->Size == 0
                                      ? TClusterTally{1, 0, 0}
                                      : TallyClusters(drive, set.FirstCluster, file->Size, choice);
      file->Condition = tally.AllFree() && !damaged ? ConditionGood : ConditionPoor;
    } else if (damaged) {
      file->Condition = ConditionPoor;
    }
    if (drive.TouchesKnownUnreadable(*file, deleted || inLostTree ? choice : drive.FatChoice))
      file->Condition = ConditionUnreadable;
    list.push_back(std::move(file));
  }
  if (!walker->Problem.empty())
    LogMessage("exFAT: folder \"" + folder.Name + "\": " + walker->Problem, 1);
  // Counted with the FAT walk's lost folder sectors, for the summaries.
  for (const uint64_t sector : walker->LostSectors)
    drive.DirSectorsSaid.insert(static_cast<uint32_t>(std::min<uint64_t>(sector, UINT32_MAX)));
}

bool ExfatFolderHoldsFolders(TFATDirectory& folder, bool deletedMode) {
  if (folder.Drive == nullptr || !folder.Drive->IsExfat()) return false;
  std::unique_ptr<TExfatDirectory> walker = WalkerOf(*folder.Drive, folder);
  if (!walker) return false;
  const bool all = deletedMode || folder.ListsAllEntries();
  TExfatEntrySet set;
  while (walker->Next(set)) {
    if (set.IsDirectory() && set.HasStream && (set.InUse || all)) return true;
  }
  return false;
}

void WalkExfatLiveTree(TFATdrive& drive, const std::function<bool(uint32_t)>& folderCluster,
                       const std::function<void(uint32_t)>& entryStart) {
  if (!drive.IsExfat()) return;
  const TExfatVolume& volume = *drive.Exfat;
  struct TPending {
    uint32_t First;
    bool NoFatChain;
    uint64_t Length;
  };
  std::vector<TPending> pending{{drive.RootCluster, false, 0}};
  bool root = true;
  while (!pending.empty()) {
    const TPending at = pending.back();
    pending.pop_back();
    std::unique_ptr<TExfatDirectory> walker =
        root ? std::make_unique<TExfatDirectory>(volume)
             : std::make_unique<TExfatDirectory>(volume, at.First, at.NoFatChain, at.Length);
    root = false;
    // A folder whose clusters were met before (a loop in the tree) is not read again.
    bool fresh = true;
    for (const TExfatRun& run : walker->Clusters().Runs)
      for (uint32_t i = 0; i < run.Count; ++i) fresh = folderCluster(run.First + i) && fresh;
    if (!fresh) continue;
    TExfatEntrySet set;
    while (walker->Next(set)) {
      if (!set.InUse || set.Kind != TExfatSetKind::File || !set.HasStream) continue;
      if (!drive.IsValidCluster(set.FirstCluster)) continue;
      entryStart(set.FirstCluster);
      if (set.IsDirectory()) pending.push_back({set.FirstCluster, set.NoFatChain, set.DataLength});
    }
  }
}

uint8_t ExfatReadChoice(TFATdrive& drive, TFileReadState& state, uint8_t fatChoice) {
  if (state.Contiguous) return 0;
  if (fatChoice != FatChoiceFreeClusters) return fatChoice;
  if (state.FreeReadFollowsChain == 0) {
    TExfatDeletedRead how = TExfatDeletedRead::FreeClusters;
    drive.Exfat->DeletedFileLayout(SetOf(state.FirstCluster, false, state.Size, state.Size), how);
    state.FreeReadFollowsChain = how == TExfatDeletedRead::Chain ? 1 : 2;
  }
  return state.FreeReadFollowsChain == 1 ? 1 : fatChoice;
}

bool SameNameOnDrive(const TFATdrive& drive, const std::string& a, const std::string& b) {
  if (drive.IsExfat()) return drive.Exfat->Upcase.EqualUtf8(a, b);
  return EqualsIgnoringCase(a, b);
}

bool ExfatTimeAsUnix(const TExfatTime& time, int64_t& seconds, int& hundredths) {
  if (!time.Valid) return false;
  TDosDateTime fields;
  fields.Year = time.Year;
  fields.Month = time.Month;
  fields.Day = time.Day;
  fields.Hour = time.Hour;
  fields.Minute = time.Minute;
  fields.Second = time.Second;
  // Without an offset the stamp is the writer's local time, taken as this zone's.
  std::time_t moment = 0;
  if (!CalendarMoment(fields, time.OffsetValid, moment)) return false;
  seconds = int64_t{moment} - (time.OffsetValid ? int64_t{time.UtcOffsetMinutes} * 60 : 0);
  hundredths = time.Millisecond / 10;
  return true;
}

bool ExfatTimeAsLocalDos(const TExfatTime& time, uint16_t& dosTime, uint16_t& dosDate) {
  int64_t seconds = 0;
  int hundredths = 0;
  if (!ExfatTimeAsUnix(time, seconds, hundredths)) return false;
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return false;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return false;
  dosTime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  dosDate = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return true;
}
