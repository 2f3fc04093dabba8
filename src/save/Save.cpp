// Saving recovered files and folders into the ordinary file system: the walk
// over the items, the questions on names that exist, and each file's copy.
#include "save/Save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/Checksums.h"
#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Exfat.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "diskio/Device.h"
#include "diskio/ReadFaults.h"
#include "save/DestinationFolder.h"
#include "save/KernelCopy.h"

namespace {

const char* const MessageCaption = "Saving files";
const char* const StatusCaption = "Saving files...";

/// Deeper folders are not entered: the destination path could not hold them
/// anyway, and a damaged tree must not exhaust the stack.
constexpr size_t MaxSaveDepth = 1024;

/// State handed down one save: where nothing may be entered through a link, what
/// folders are being saved (to stop loops), and the optional session report.
struct TSaveWalk {
  std::string Root;
  TSaveSession* Session = nullptr;
  std::vector<TDirKey> OnPath;
  TFolderCache Folders;
  /// One chunk buffer for every file of the save, allocated at the first file
  /// and never cleared: only the bytes read into it are written.
  std::unique_ptr<uint8_t[]> Chunk;
  /// Set at the first kernel copy that fails: the rest of the save reads.
  bool NoKernelCopy = false;
  /// What no output may touch; a walk without one (no drive) checks nothing.
  std::shared_ptr<const TOutputGuard> Guard;
  /// Where a walk without a session keeps what it wrote.
  TSaveSession Local;
  /// `Root` opened when the save began; null when it could not be opened.
  std::shared_ptr<const TOpenFolder> RootFolder;
  /// Cancel was answered to an unreadable sector: nothing more is saved.
  bool Stopped = false;

  void UseRoot(std::shared_ptr<const TOpenFolder> root) {
    RootFolder = std::move(root);
    Folders.SetRoot(RootFolder ? RootFolder->Fd : -1);
  }

  TSaveSession& Written() { return Session ? *Session : Local; }
  const TOutputGuard& Check() const {
    static const TOutputGuard none;
    return Guard ? *Guard : none;
  }
};

/// From this size on a file is read with the device's read-ahead cache off: its
/// runs of clusters then go from the device straight into the chunk buffer, where
/// the cache would copy every byte once more. Smaller files, often next to each
/// other on the disk, keep sharing the cache's large reads.
constexpr uint32_t DirectReadFileBytes = 256 * 1024;

TDirKey KeyOf(const TFATDirectory& folder) {
  return DirectoryKeyOf(folder.FirstCluster, folder.RootAreaSector);
}

/// The folders above `item` count as being saved already: a folder that leads
/// back to one of them is not entered.
void SeedAncestors(TSaveWalk& walk, const TObject& item) {
  walk.OnPath.clear();
  const TFATDirectory* parent = ParentOf(item);
  for (size_t guard = 0; parent && guard < MaxSaveDepth; ++guard, parent = parent->Parent)
    walk.OnPath.insert(walk.OnPath.begin(), KeyOf(*parent));
}

/// "Root/DOCS/REPORT.TXT": where an item lies, for summaries.
std::string SourcePath(const TObject& item) {
  std::string path = DisplayNameOf(item);
  const TFATDirectory* parent = ParentOf(item);
  for (size_t guard = 0; parent && guard < 4096; ++guard, parent = parent->Parent)
    path = DisplayName(parent->Name) + "/" + path;
  return path;
}

void AddFailure(TSaveWalk& walk, const TObject& item, const std::string& error) {
  if (walk.Session) walk.Session->Failed.push_back({SourcePath(item), error});
}

/// The save goes no further: Cancel was pressed, or answered to an unreadable sector.
bool Stopping(const TSaveWalk& walk, const TStatusDialog* dialog) {
  return walk.Stopped || (dialog && dialog->Cancelled);
}

/// "saved with 3 unreadable sectors, zero-filled (1536 bytes)"
std::string UnreadableText(uint64_t sectors, uint64_t bytes) {
  return "saved with " + UIntToText(sectors) +
         (sectors == 1 ? " unreadable sector" : " unreadable sectors") + ", zero-filled (" +
         UIntToText(bytes) + (bytes == 1 ? " byte)" : " bytes)");
}

const char* ConditionText(uint8_t condition) {
  return condition == ConditionGood         ? "good"
         : condition == ConditionPoor       ? "poor"
         : condition == ConditionUnreadable ? "unreadable sectors"
                                            : "";
}

void AddRecord(TSaveWalk& walk, const TObject& item, const std::string& destination,
               const std::string& kind, const std::string& status, const std::string& error) {
  if (!walk.Session || !walk.Session->RecordItems) return;
  TSaveRecord record;
  record.SourcePath = SourcePath(item);
  record.Destination = destination;
  record.Kind = kind;
  if (const auto* file = dynamic_cast<const TCustomFile*>(&item)) {
    record.Size = file->Size;
    record.Condition =
        file->ConditionNote.empty() ? ConditionText(file->Condition) : file->ConditionNote;
  } else if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&item)) {
    record.Condition = ConditionText(folder->Condition);
  }
  record.Status = status;
  record.Error = error;
  walk.Session->Records.push_back(std::move(record));
}

/// The entry's dates onto what was saved for it: exFAT's own timestamps where the
/// entry is an exFAT one, else its DOS words.
template <class TEntry>
void RestoreDates(int dirFd, const std::string& name, const TEntry& entry, TSaveSession* session) {
  if (entry.Exfat)
    RestoreExfatDate(dirFd, name, *entry.Exfat, session);
  else
    RestoreDate(dirFd, name, entry.Time, entry.Date, entry.AccessDate, session);
}

void Restart(TStatusDialog* dialog) {
  if (dialog) dialog->RestartTimeEstimate();
}

void ShowWarning(const std::string& text, TStatusDialog* dialog) {
  ShowMessageBox(TMsgKind::Warning, TMsgButtons::Ok, MessageCaption, text);
  Restart(dialog);
}

/// The item's destination name, logging (and noting) a replacement.
std::string NameFor(const std::string& storedName, TSaveWalk& walk) {
  const std::string display = DisplayName(storedName);
  bool replaced = false;
  std::string name = DestinationName(display, replaced);
  if (replaced) {
    const std::string note = "'" + display + "' -> '" + name + "'";
    LogMessage("Save: name not usable as it stands, written as " + note, 1);
    if (walk.Session) walk.Session->Renamed.push_back(note);
  }
  return name;
}

/// Notes a file this session made, so that a later entry of the same name goes beside it.
void NoteWritten(TSaveWalk& walk, int fd) {
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0) walk.Written().WrittenFiles.insert(IdOf(info));
}

/// Removes a file this session made and forgets it.
/// The digest of what `name` in `dirFd` holds now, after bytes were put back in place.
bool HashWritten(int dirFd, const std::string& name, TSha256& sha) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  sha.Reset();
  std::vector<uint8_t> chunk(SaveChunkSize);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return n == 0;
    }
    sha.Update(chunk.data(), static_cast<size_t>(n));
  }
}

void RemoveWritten(TSaveWalk& walk, int dirFd, int fd, const std::string& name) {
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0) walk.Written().WrittenFiles.erase(IdOf(info));
  ::unlinkat(dirFd, name.c_str(), 0);
}

/// Whatever is at `name` was made by this session: a file it wrote or a folder it created.
bool MadeThisSave(TSaveWalk& walk, const struct stat& there, const std::string& target) {
  TSaveSession& session = walk.Written();
  return S_ISDIR(there.st_mode) ? session.CreatedFolders.count(target) > 0
                                : session.WrittenFiles.count(IdOf(there)) > 0;
}

/// The first "name~N.ext" after those the session tried for `target`.
std::string NextFreeName(TSaveWalk& walk, const std::string& destFolder, const std::string& name) {
  uint32_t& next = walk.Written().NextNumber[destFolder + name];
  if (next < 2) next = 2;
  return NumberedName(name, next++);
}

/// How the destination file of one entry was settled.
enum class TTarget { Created, Skipped, Failed };

/// Settles the name `file` is saved under in the open folder `dirFd` and makes
/// the hidden file its data is written to (`part`, `fd`): a free name is taken
/// as it is; a name this session used already moves on to "name~2.ext" (noted
/// in `Renamed`); a file that was there before the save is never the source or a
/// block device, and is replaced only as the questions allow, when the written
/// file takes its name (`replace`). Else the error goes to `error`, or why the
/// name is refused to `failure` (Failed).
TTarget OpenTarget(TFATFile& file, const std::string& destFolder, int dirFd, std::string& name,
                   bool& replaceFiles, TStatusDialog* dialog, TSaveWalk& walk, int& fd,
                   std::string& part, bool& replace, int& error, std::string& failure) {
  fd = -1;
  error = 0;
  replace = false;
  const std::string wanted = name;
  bool settled = false;
  // A hostile folder can hold many entries of one name: each try is one call,
  // and the numbers tried are kept, so no name is tried twice.
  for (uint32_t tries = 0; tries < 1000000 && !settled; ++tries) {
    if (dirFd < 0) {
      error = errno ? errno : EBADF;
      return TTarget::Failed;
    }
    struct stat there {};
    if (::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = errno;
        return TTarget::Failed;
      }
      settled = true;
      break;
    }
    if (MadeThisSave(walk, there, destFolder + name)) {
      name = NextFreeName(walk, destFolder, wanted);
      continue;
    }
    if (const std::string refusal = walk.Check().CheckExisting(there); !refusal.empty()) {
      failure = refusal;
      return TTarget::Failed;
    }
    if (S_ISDIR(there.st_mode)) {
      error = EISDIR;
      return TTarget::Failed;
    }
    if (!replaceFiles) {
      const std::string text = "This folder already contains a file called '" + destFolder + name +
                               "'.\r\rWould you like to replace the existing file?";
      TMsgResult answer =
          ShowMessageBox(TMsgKind::Confirmation, TMsgButtons::YesNoAll, MessageCaption, text);
      Restart(dialog);
      // Esc (No or Cancel) keeps the file; closing the box any other way replaces it.
      if (answer == TMsgResult::No || answer == TMsgResult::Cancel) {
        AddFailure(walk, file, "not replaced: " + destFolder + name + " exists");
        AddRecord(walk, file, destFolder + name, "file", "skipped",
                  "not replaced: the file exists");
        return TTarget::Skipped;
      }
      if (answer == TMsgResult::All) replaceFiles = true;
    }
    // Whatever is there (file, symbolic or hard link) is replaced by the rename
    // of the whole file, never written through.
    replace = true;
    settled = true;
  }
  if (!settled) {
    error = EEXIST;
    return TTarget::Failed;
  }
  // The data goes under a hidden name beside the final one, so that a save that
  // is stopped, even killed, leaves nothing that looks whole.
  for (uint32_t number = 0; number < 1000 && fd < 0; ++number) {
    part = PartName(name, number);
    fd = CreateNew(dirFd, part);
    if (fd < 0 && errno != EEXIST) {
      error = errno;
      return TTarget::Failed;
    }
  }
  if (fd < 0) {
    error = EEXIST;
    return TTarget::Failed;
  }
  NoteWritten(walk, fd);
  if (name != wanted) {
    const std::string note = "'" + SourcePath(file) + "' -> '" + name + "'";
    LogMessage("Save: the name is taken by another saved entry; written as " + note, 1);
    walk.Written().Renamed.push_back(note);
  }
  return TTarget::Created;
}

/// Gives the whole file `part` its final `name`: over what the questions let it
/// replace, else only while the name is still free. 0, or the error.
int MoveIntoPlace(int dirFd, const std::string& part, const std::string& name, bool replace) {
  if (!replace && ::renameat2(dirFd, part.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // File systems without RENAME_NOREPLACE take the plain rename.
  if (!replace && errno != EINVAL && errno != ENOSYS) return errno;
  return ::renameat(dirFd, part.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
}

/// A file or folder that is not written because it would land on the source.
void Refuse(TSaveWalk& walk, const TObject& item, const std::string& target, const char* kind,
            const std::string& why, TStatusDialog* dialog) {
  const std::string text = "Not saved: " + target + ": " + why +
                           ", and nothing is ever written onto the drive being recovered from.";
  LogMessage("Save: " + target + ": " + why, 1);
  ShowWarning(text, dialog);
  AddFailure(walk, item, "refused: " + why);
  AddRecord(walk, item, target, kind, "failed", "refused: " + why);
}

/// Saves one file into `destFolder`, settling an existing name first (`OpenTarget`).
void SaveToAt(TFATFile& file, const std::string& destFolder, uint8_t fatChoice,
              TStatusDialog* dialog, bool& replaceFiles, TSaveWalk& walk) {
  std::string name = NameFor(file.Name, walk);
  const TDirRef dir = walk.Folders.Open(destFolder, walk.Root);
  if (const std::string why = walk.Check().CheckFolder(dir.Get()); !why.empty()) {
    Refuse(walk, file, destFolder + name, "file", why, dialog);
    return;
  }
  int fd = -1;
  int openError = 0;
  std::string refusal;
  std::string part;
  bool replace = false;
  const TTarget how = OpenTarget(file, destFolder, dir.Get(), name, replaceFiles, dialog, walk, fd,
                                 part, replace, openError, refusal);
  if (how == TTarget::Skipped) return;
  if (!refusal.empty()) {
    Refuse(walk, file, destFolder + name, "file", refusal, dialog);
    return;
  }
  const std::string target = destFolder + name;
  // One question at most for the file's unreadable sectors; its answer holds
  // until the file is read.
  TReadFaultOperation faults;
  TFileReadState state;
  TFATdrive::InitFileRead(file, state);
  if (dialog)
    dialog->SetLines(StatusCaption, CutShortText("File: " + ShortenPath(target, 30)), "", "", "");
  ProcessMessages();

  if (!walk.Chunk) walk.Chunk.reset(new uint8_t[SaveChunkSize]);
  uint8_t* const buffer = walk.Chunk.get();
  const int image =
      walk.NoKernelCopy || !file.Drive ? -1 : KernelCopySource(file.Drive->Device, walk.Session);
  // A large file read here goes straight into the chunk buffer with the cache
  // off; copied in the kernel, the data does not pass the cache, which keeps
  // serving the FAT.
  TCacheableScope direct(
      image < 0 && file.Size >= DirectReadFileBytes && file.Drive ? file.Drive->Device : nullptr,
      false);
  int writeError = how == TTarget::Failed ? openError : 0;
  bool readOk = true;
  uint64_t written = 0;
  const bool recording = walk.Session && walk.Session->RecordItems;
  TSha256 sha;

  if (fd >= 0 && file.Size > 0) {
    for (;;) {
      uint32_t got = 0;
      // Runs of clusters go from the image file to the destination in the kernel,
      // without a pass through the buffer; anything else is read as ever.
      // Sectors past the device's end are left to the read, which reports them.
      uint64_t sector = 0;
      uint32_t run = 0;
      TFileReadState next;
      bool copied = false;
      if (image >= 0 && !walk.NoKernelCopy &&
          file.Drive->FileRunAt(state, KernelCopyBytes, fatChoice, sector, run, next) &&
          InsideDevice(*file.Drive->Device, sector, run)) {
        const int error = KernelCopy(image, sector * FatSectorSize, fd, written, run);
        if (error == 0) {
          copied = true;
          state = next;
          got = run;
          written += run;
        } else {
          LogMessage("Save: the kernel copy to " + target + " failed (" + std::strerror(error) +
                         "); the rest of the save is read",
                     3);
          walk.NoKernelCopy = true;
        }
      }
      if (!copied)
        readOk =
            file.Drive && file.Drive->ReadFileData(state, SaveChunkSize, got, fatChoice, buffer);
      if (dialog) {
        dialog->StepSize = static_cast<int32_t>(got);
        dialog->StepIt();
      }
      if (copied) {
        // Written already.
      } else if (readOk) {
        if (!WriteAll(fd, buffer, got, written)) {
          writeError = errno;
          break;
        }
        written += got;
        if (recording) sha.Update(buffer, got);
      }
      // Let Cancel in at each refresh, so a large file stops after its next chunk.
      if (dialog && dialog->UpdateDue()) ProcessMessages();
      if (!readOk || got == 0 || (dialog && dialog->Cancelled)) break;
    }
  }

  // The sectors a bad area made the read pass over are tried once now and what
  // reads is put in place, so that the file's zeros are only what failed.
  if (fd >= 0 && readOk && writeError == 0 && file.Drive && !state.PassedOver.empty() &&
      !(dialog && dialog->Cancelled)) {
    bool putBack = false;
    const bool ok = file.Drive->ComeBackToPassedOver(
        state, [&](uint64_t position, const uint8_t* data, size_t size) {
          putBack = true;
          if (WriteAll(fd, data, size, position)) return true;
          writeError = errno ? errno : EIO;
          return false;
        });
    if (ok && putBack && recording && !HashWritten(dir.Get(), part, sha))
      writeError = errno ? errno : EIO;
  }

  // Cancel answered to an unreadable sector: this file is not saved, nor anything after it.
  const bool readCancelled = !readOk && faults.Cancelled();
  if (readCancelled) {
    walk.Stopped = true;
    if (dialog) dialog->Cancelled = true;
    if (walk.Session) walk.Session->Cancelled = true;
  }
  const bool cancelled = dialog && dialog->Cancelled;
  // A partly copied file is never left behind, nor ever seen under its name.
  if (fd >= 0 && (!readOk || cancelled || writeError != 0))
    RemoveWritten(walk, dir.Get(), fd, part);
  const bool whole = fd >= 0 && readOk && !cancelled && writeError == 0;
  if (fd >= 0 && ::close(fd) != 0 && writeError == 0) writeError = errno ? errno : EIO;
  if (whole && writeError == 0) {
    // The dates first: the file appears under its name as it will stay.
    RestoreDates(dir.Get(), part, file, walk.Session);
    writeError = MoveIntoPlace(dir.Get(), part, name, replace);
  }
  if (whole && writeError != 0) RemoveWritten(walk, dir.Get(), -1, part);

  const TDevice* device = file.Drive ? file.Drive->Device : nullptr;
  const uint32_t sectorBytes = device ? device->SectorBytes() * device->UnitsPerSector() : 512;
  const uint64_t unreadableSectors = UnreadableSectorCount(state.Unreadable, sectorBytes);
  uint64_t unreadableBytes = 0;
  for (const TByteRange& range : state.Unreadable) unreadableBytes += range.Count;
  const bool damaged =
      fd >= 0 && written < file.Size && !(file.SizeEstimated && state.End == TDataEnd::VolumeEnd);

  std::string status = "saved";
  std::string failure;
  if (writeError != 0) {
    LogMessage("Save: " + target + ": " + std::strerror(writeError), 1);
    const std::string text = "Could not write to destination file: " + target + "!";
    ShowWarning(text, dialog);
    failure = text + " (" + std::strerror(writeError) + ")";
    AddFailure(walk, file, failure);
  } else if (readCancelled) {
    // The question named the sector; the file counts the one it stopped at too.
    failure = "not saved: cancelled at an unreadable sector";
    LogMessage("Save: " + target + ": " + failure, 1);
    AddFailure(walk, file, failure);
    if (walk.Session) {
      walk.Session->Failed.back().UnreadableSectors = unreadableSectors + 1;
      walk.Session->Failed.back().Unreadable = state.Unreadable;
    }
  } else if (readOk && cancelled) {
    failure = "cancelled";
    AddFailure(walk, file, failure);
  } else if (!readOk) {
    const std::string caption = device ? device->Caption : "";
    failure = "Could not read source file! (dev:" + caption +
              ", cluster:" + UIntToText(file.FirstCluster) + ", size: " + UIntToText(file.Size) +
              ")";
    ShowWarning(failure, dialog);
    AddFailure(walk, file, failure);
  } else if (!state.Unreadable.empty()) {
    // Written whole with zeros where sectors could not be read: never counted as
    // saved whole. No box: the question was asked, and the summary lists it.
    status = "partial";
    failure = UnreadableText(unreadableSectors, unreadableBytes);
    if (damaged) {
      const std::string end = DataEndText(state);
      failure += "; " + (end.empty() ? "data ends after " + UIntToText(written) + " of " +
                                           UIntToText(file.Size) + " bytes"
                                     : end);
    }
    LogMessage("Save: " + target + ": " + failure, 1);
    AddFailure(walk, file, failure);
    if (walk.Session) {
      TSaveFailure& entry = walk.Session->Failed.back();
      entry.Partial = true;
      entry.UnreadableSectors = unreadableSectors;
      entry.Unreadable = state.Unreadable;
      ++walk.Session->Unreadable;
    }
  } else if (damaged) {
    // The data went wrong before the size: its sound part stays, and the file
    // counts as damaged.
    status = "damaged";
    failure = DataEndText(state);
    if (failure.empty())
      failure =
          "data ends after " + UIntToText(written) + " of " + UIntToText(file.Size) + " bytes";
    LogMessage("Save: " + target + ": " + failure, 1);
    ShowWarning("Saved in part: " + target + " (" + failure + ")", dialog);
    AddFailure(walk, file, failure);
    if (walk.Session) {
      walk.Session->Failed.back().Partial = true;
      ++walk.Session->Damaged;
    }
  } else if (walk.Session) {
    // A found file whose size is only a guess ends with the volume: that is all of it.
    ++walk.Session->Files;
    walk.Session->Bytes += written;
  }
  if (recording) {
    if (!failure.empty() && status != "damaged" && status != "partial") status = "failed";
    AddRecord(walk, file, target, "file", status, failure);
    TSaveRecord& record = walk.Session->Records.back();
    if (status == "partial" || readCancelled) record.Unreadable = state.Unreadable;
    // An exFAT file may be read otherwise than chosen: a NoFatChain file by its
    // run, a deleted one along its surviving chain.
    record.ReadMode = FatChoiceText(file.Drive && file.Drive->IsExfat()
                                        ? ExfatReadChoice(*file.Drive, state, fatChoice)
                                        : fatChoice);
    const uint32_t clusterBytes = file.Drive ? file.Drive->BytesPerCluster : 0;
    record.ClustersRead = clusterBytes ? (written + clusterBytes - 1) / clusterBytes : 0;
    if (status != "failed") record.Sha256 = sha.FinishHex();
  }
}

void SaveFileAt(TFATFile& file, const std::string& destFolder, uint8_t fatChoice,
                TStatusDialog* dialog, bool& replaceFiles, TSaveWalk& walk) {
  SaveToAt(file, destFolder, fatChoice, dialog, replaceFiles, walk);
}

bool SaveDirectoryAt(TFATDirectory& folder, const std::string& destFolder, bool includeDeleted,
                     bool deletedFilesOnly, bool recurse, uint8_t fatChoice, TStatusDialog* dialog,
                     bool& allFolders, bool& replaceFiles, TSaveWalk& walk) {
  if (Stopping(walk, dialog)) return false;
  std::string name = NameFor(folder.Name, walk);

  {
    const TDirRef parent = walk.Folders.Open(destFolder, walk.Root);
    if (const std::string why = walk.Check().CheckFolder(parent.Get()); !why.empty()) {
      Refuse(walk, folder, destFolder + name, "folder", why, dialog);
      return true;
    }
    // A file of this session holds the name: the folder goes beside it. An
    // existing folder is entered only when it is no file system of the source.
    const std::string wanted = name;
    struct stat there {};
    bool exists = parent.Get() >= 0 &&
                  ::fstatat(parent.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    for (uint32_t tries = 0;
         exists && !S_ISDIR(there.st_mode) && MadeThisSave(walk, there, "") && tries < 1000000;
         ++tries) {
      name = NextFreeName(walk, destFolder, wanted);
      exists = ::fstatat(parent.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (name != wanted) {
      const std::string note = "'" + SourcePath(folder) + "' -> '" + name + "'";
      LogMessage("Save: the name is taken by another saved entry; written as " + note, 1);
      walk.Written().Renamed.push_back(note);
    }
    if (exists && S_ISDIR(there.st_mode)) {
      if (const std::string why = walk.Check().CheckExisting(there); !why.empty()) {
        Refuse(walk, folder, destFolder + name, "folder", why, dialog);
        return true;
      }
    }
  }
  const std::string target = destFolder + name;

  {
    const TDirRef parent = walk.Folders.Open(destFolder, walk.Root);
    if (!FolderExistsAt(parent.Get(), name)) {
      if (parent.Get() < 0 || ::mkdirat(parent.Get(), name.c_str(), 0777) != 0) {
        const int error = errno;
        const std::string text = "Could not create directory: " + target + "!";
        LogMessage("Save: " + target + ": " + std::strerror(error), 1);
        ShowWarning(text, dialog);
        AddFailure(walk, folder, text + " (" + std::strerror(error) + ")");
        AddRecord(walk, folder, target, "folder", "failed",
                  text + " (" + std::strerror(error) + ")");
      } else if (walk.Session) {
        ++walk.Session->Folders;
        walk.Session->CreatedFolders.insert(target);
      }
    } else if (walk.Session && walk.Session->CreatedFolders.count(target)) {
      // Made by this session (an earlier item of the same save, e.g. "Root" before
      // "Deleted"): filled further without asking, its files as the flags say.
    } else {
      if (!allFolders) {
        const std::string text =
            "This folder already contains a folder called '" + name +
            "'\r\rIf the files in the existing folder have the same name as files you are saving, "
            "do you want to replace the existing files?";
        TMsgResult answer =
            ShowMessageBox(TMsgKind::Confirmation, TMsgButtons::YesNoAll, MessageCaption, text);
        Restart(dialog);
        if (answer == TMsgResult::No || answer == TMsgResult::Cancel) {
          replaceFiles = false;
          AddFailure(walk, folder, "not replaced: " + target + " exists");
          AddRecord(walk, folder, target, "folder", "skipped", "not entered: the folder exists");
          return true;
        }
        if (answer == TMsgResult::Yes) {
          replaceFiles = true;
        } else if (answer == TMsgResult::All) {
          allFolders = true;
          replaceFiles = true;
        }
      }
      if (walk.Session) ++walk.Session->Folders;
    }
  }

  // A damaged directory that contains itself (or an ancestor) would never end.
  const TDirKey key = KeyOf(folder);
  bool loops = walk.OnPath.size() >= MaxSaveDepth;
  for (const TDirKey& above : walk.OnPath) loops = loops || above == key;
  if (loops) {
    LogMessage("Save: " + SourcePath(folder) + " leads back to a folder above it; not entered", 1);
    AddFailure(walk, folder, "folder loops back to a folder above it; contents not saved");
    return true;
  }

  bool loadedHere = false;
  if (!folder.Children) {
    folder.LoadChildren(includeDeleted, deletedFilesOnly);
    loadedHere = true;
    Restart(dialog);
  }

  bool result = true;
  if (folder.Children) {
    walk.OnPath.push_back(key);
    const std::string childDest = target + "/";
    for (size_t i = 0; i < folder.Children->size(); ++i) {
      TObject* child = (*folder.Children)[i].get();
      if (auto* file = dynamic_cast<TFATFile*>(child)) {
        SaveFileAt(*file, childDest, fatChoice, dialog, replaceFiles, walk);
      } else if (auto* sub = dynamic_cast<TFATDirectory*>(child); sub && recurse) {
        if (!SaveDirectoryAt(*sub, childDest, includeDeleted, deletedFilesOnly, recurse, fatChoice,
                             dialog, allFolders, replaceFiles, walk)) {
          result = false;
          break;
        }
      }
      if (Stopping(walk, dialog)) {
        result = false;
        break;
      }
    }
    walk.OnPath.pop_back();
  }

  // The folder's time is set last: writing its files changed it. The top
  // folders have no entry and so no date.
  if (walk.Session && walk.Session->RestoreDates && folder.Parent) {
    const TDirRef parent = walk.Folders.Open(destFolder, walk.Root);
    RestoreDates(parent.Get(), name, folder, walk.Session);
  }

  // Folders loaded only for the save are dropped again, so memory follows the depth.
  if (loadedHere && folder.Children) {
    folder.ClearChildren();
    folder.Children.reset();
  }
  return result;
}

/// The guard of `drive`'s device, made once per session and source.
std::shared_ptr<const TOutputGuard> GuardFor(const TFATdrive* drive, TSaveSession* session) {
  if (!drive || !drive->Device) return nullptr;
  const std::string& source = drive->Device->Path;
  if (session && session->Guard && session->GuardSource == source) return session->Guard;
  auto guard = std::make_shared<const TOutputGuard>(OutputGuardFor(*drive));
  if (session) {
    session->Guard = guard;
    session->GuardSource = source;
  }
  return guard;
}

/// The trusted part of `destFolder`: the session's root when the folder lies below it.
TSaveWalk WalkFor(const std::string& destFolder, TSaveSession* session, const TFATdrive* drive) {
  TSaveWalk walk;
  walk.Session = session;
  walk.Guard = GuardFor(drive, session);
  if (session && !session->Root.empty() &&
      destFolder.compare(0, session->Root.size(), session->Root) == 0)
    walk.Root = session->Root;
  else
    walk.Root = destFolder;
  if (session && session->RootFolder && session->RootFolder->Path == walk.Root)
    walk.UseRoot(session->RootFolder);
  else
    walk.UseRoot(OpenDestinationRoot(walk.Root));
  return walk;
}

}  // namespace

uint64_t UnreadableSectorCount(const std::vector<TByteRange>& ranges, uint32_t sectorBytes) {
  uint64_t sectors = 0;
  uint64_t counted = UINT64_MAX;  // the last sector counted
  for (const TByteRange& range : ranges) {
    if (range.Count == 0 || sectorBytes == 0) continue;
    uint64_t first = range.First / sectorBytes;
    const uint64_t last = (range.First + range.Count - 1) / sectorBytes;
    if (counted != UINT64_MAX && first <= counted) first = counted + 1;
    if (last >= first) sectors += last - first + 1;
    if (counted == UINT64_MAX || last > counted) counted = last;
  }
  return sectors;
}

TOutputGuard OutputGuardFor(const TFATdrive& drive) {
  const TDevice* device = drive.Device;
  const int fd = device && device->Source ? device->Source->ImageFileDescriptor() : -1;
  if (!device || (device->Path.empty() && fd < 0)) return {};
  return TOutputGuard::ForSource(device->Path, fd);
}

bool AddItemSize(TObject& item, void* userData) {
  auto* count = static_cast<TSizeCount*>(userData);
  if (const auto* file = dynamic_cast<const TCustomFile*>(&item)) {
    if (count) count->ByteTotal += file->Size;
  } else if (dynamic_cast<const TCustomDirectory*>(&item)) {
    ProcessMessages();
  }
  return !(count && count->Dialog && count->Dialog->Cancelled);
}

void SaveTo(TFATFile& file, const std::string& destFolder, uint8_t fatChoice, TStatusDialog* dialog,
            TSaveSession* session) {
  TReadFaultRun faults;
  TSaveWalk walk = WalkFor(destFolder, session, file.Drive);
  bool replace = true;
  SaveToAt(file, destFolder, fatChoice, dialog, replace, walk);
}

void SaveFile(TFATFile& file, const std::string& destFolder, uint8_t fatChoice,
              TStatusDialog* dialog, bool& replaceFiles, TSaveSession* session) {
  TReadFaultRun faults;
  TSaveWalk walk = WalkFor(destFolder, session, file.Drive);
  SaveFileAt(file, destFolder, fatChoice, dialog, replaceFiles, walk);
}

bool SaveDirectory(TFATDirectory& folder, const std::string& destFolder, bool includeDeleted,
                   bool deletedFilesOnly, bool recurse, uint8_t fatChoice, TStatusDialog* dialog,
                   bool& allFolders, bool& replaceFiles, TSaveSession* session) {
  TReadFaultRun faults;
  TSaveWalk walk = WalkFor(destFolder, session, folder.Drive);
  SeedAncestors(walk, folder);
  return SaveDirectoryAt(folder, destFolder, includeDeleted, deletedFilesOnly, recurse, fatChoice,
                         dialog, allFolders, replaceFiles, walk);
}

void SaveItems(TFATdrive& drive, const std::vector<TObject*>& items, bool deletedMode,
               IDirSelectDialog& dirDialog, TStatusDialog* status, TSaveSession* session) {
  const unsigned fatCount = drive.NumberOfFATs();
  dirDialog.FatList = FatChoiceList(fatCount);

  // Deleted and lost data is not described by the current FAT: its chains are gone.
  // Deleted files are read by the free clusters after their first one while the FAT
  // is in use, lost ones by consecutive clusters.
  const uint8_t preset = ReadPresetForItems(drive, items, deletedMode);
  dirDialog.FatIndex = FatChoiceIndex(preset, fatCount);

  if (!dirDialog.Execute()) return;
  uint8_t fatChoice = preset;
  if (dirDialog.FatChoice < dirDialog.FatList.size()) {
    fatChoice = FatChoiceAt(dirDialog.FatChoice, fatCount);
  } else {
    LogMessage("Save: FAT choice " + UIntToText(dirDialog.FatChoice) +
                   " is not on the list; using " + FatChoiceText(preset),
               1);
  }
  if (session) {
    session->ReadModes.insert(FatChoiceText(fatChoice));
    session->FileSystem = FatTypeName(drive.FATType);
  }
  std::string dest = dirDialog.Path;
  // An empty choice would mean the file system's root; nothing is written then.
  if (dest.empty()) {
    LogMessage("Save: no destination folder chosen", 1);
    if (session) session->Failed.push_back({"", "no destination folder"});
    return;
  }
  if (dest.back() != '/') dest += '/';

  TSaveSession local;
  TSaveSession& report = session ? *session : local;
  const std::shared_ptr<const TOutputGuard> guard = GuardFor(&drive, &report);
  if (const std::string why = guard ? guard->CheckPath(dest) : ""; !why.empty()) {
    LogMessage("Save: " + dest + " refused: " + why, 1);
    ShowMessageBox(TMsgKind::Error, TMsgButtons::Ok, MessageCaption,
                   "Nothing was saved: the folder " + dest + " cannot take the saved files (" +
                       why +
                       ").\r\rNothing is ever written onto the drive being recovered from. "
                       "Choose a folder on another drive.");
    report.Failed.push_back({"", "refused: " + dest + ": " + why});
    return;
  }
  report.Root = dest;
  if (!report.RootFolder || report.RootFolder->Path != dest)
    report.RootFolder = OpenDestinationRoot(dest);

  dirDialog.BeginSave();
  // Files are read front to back: the device's read-ahead cache serves that in
  // large reads instead of one read per sector.
  TDevice* device = drive.Device;
  TCacheableScope cache(device, true);
  const uint32_t readAhead = device ? device->ReadAheadSectors : 0;
  if (KernelCopySource(device, &report) >= 0)
    device->ReadAheadSectors = std::min(readAhead, KernelCopyReadAheadSectors);
  if (status) {
    status->Setup(StatusCaption, "Preparing for saving...", "", "", "", true, true);
    status->Show();
  }

  TSizeCount count;
  count.Dialog = status;
  for (TObject* item : items) {
    if (!item) continue;
    if (const auto* file = dynamic_cast<const TFATFile*>(item))
      count.ByteTotal += file->Size;
    else if (auto* folder = dynamic_cast<TFATDirectory*>(item))
      folder->ForEachChild(AddItemSize, deletedMode, &count, true, deletedMode);
    if (status && status->Cancelled) break;
  }
  if (status) {
    status->MaxValue = count.ByteTotal;
    status->UpdateInterval = 0;
  }

  if (!(status && status->Cancelled)) {
    // The whole save is one run: "skip all" and Cancel hold for every file of it.
    TReadFaultRun faults;
    bool replaceFiles = false;
    bool allFolders = false;
    TSaveWalk walk;
    walk.Root = dest;
    walk.Session = &report;
    walk.Guard = guard;
    walk.UseRoot(report.RootFolder);
    for (TObject* item : items) {
      if (!item) continue;
      if (auto* file = dynamic_cast<TFATFile*>(item)) {
        SaveFileAt(*file, dest, fatChoice, status, replaceFiles, walk);
      } else if (auto* folder = dynamic_cast<TFATDirectory*>(item)) {
        SeedAncestors(walk, *folder);
        if (!SaveDirectoryAt(*folder, dest, deletedMode, deletedMode, true, fatChoice, status,
                             allFolders, replaceFiles, walk))
          break;
      }
      if (Stopping(walk, status)) break;
    }
  }

  if (status && status->Cancelled) report.Cancelled = true;
  // The entries of a folder sector that could not be read were never listed,
  // so nothing above counts them: the summary says so.
  report.UnreadableFolderSectors = drive.DirSectorsSaid.size();
  if (device) device->ReadAheadSectors = readAhead;
  dirDialog.EndSave();
  if (status) status->Hide();
}
