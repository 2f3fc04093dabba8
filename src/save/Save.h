// Saving recovered files and folders: the destination and FAT choice, the size
// count, the Yes/No/All questions on existing names, and the 64 KiB copy of
// each file into the ordinary file system. The source drive is only read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diskfs/Drive.h"  // TByteRange
#include "diskio/OutputGuard.h"
#include "save/Destination.h"  // DestinationName, NumberedName

class TFATdrive;
class TFATFile;
class TFATDirectory;
class TObject;
class TOpenFolder;
class TStatusDialog;

/// The folder selection dialog as saving sees it. The caller of `Execute` fills
/// `FatList` and presets `FatIndex`; the front end shows them and answers.
class IDirSelectDialog {
 public:
  virtual ~IDirSelectDialog() = default;

  /// Asks for the destination. False when cancelled (fields unchanged). True:
  /// `Path` holds the chosen folder and `FatChoice` the chosen entry of `FatList`
  /// (0 "no FAT (consecutive)", k "FAT k").
  virtual bool Execute() = 0;
  /// Called after a confirmed choice, before the size count starts, and after the
  /// save ended (finished or cancelled): the main window is disabled in between.
  virtual void BeginSave() {}
  virtual void EndSave() {}

  /// "no FAT (consecutive)", then "FAT 1" .. "FAT n" for the drive's FAT copies,
  /// then "free clusters" (`FatChoiceList`).
  std::vector<std::string> FatList;
  /// Entry preselected in the list.
  int FatIndex = 0;
  /// Results of `Execute`; `FatChoice` is an index of `FatList`.
  uint8_t FatChoice = 0;
  std::string Path;
};

/// One item that was not saved.
struct TSaveFailure {
  std::string
      Path;  ///< where the item lies on the drive, "/"-separated from its top folder (UTF-8)
  std::string Error;  ///< why: the message shown, or "not replaced", "cancelled"
  /// Saved as far as its data is sound (a damaged chain, no free cluster left),
  /// or whole with its unreadable sectors zero-filled (`UnreadableSectors`).
  bool Partial = false;
  /// Sectors of its data that could not be read (the device's own sectors):
  /// zero-filled when `Partial`, else the file was not saved (the read was
  /// cancelled at one of them).
  uint64_t UnreadableSectors = 0;
  /// The bytes of the file that are zeros in what was written for them.
  std::vector<TByteRange> Unreadable{};
};

/// One item of a recovery report: a file (or a folder that failed or was
/// skipped) as the save handled it.
struct TSaveRecord {
  std::string SourcePath;   ///< "Root/DOCS/REPORT.TXT" (UTF-8)
  std::string Destination;  ///< the path written, or that would have been
  std::string Kind;         ///< "file" or "folder"
  uint64_t Size = 0;        ///< bytes the entry gives
  std::string ReadMode;     ///< the FAT choice the data was read by ("FAT 1", ...)
  std::string Condition;    ///< "good", "poor" or ""
  uint64_t ClustersRead = 0;
  std::string Sha256;  ///< of the bytes written, when saved
  /// "saved", "partial" (saved with unreadable sectors zero-filled), "damaged"
  /// (saved as far as its data is sound), "failed" or "skipped"
  std::string Status;
  std::string Error;
  /// The bytes of the file that could not be read (zeros in what was written).
  std::vector<TByteRange> Unreadable;
};

/// What one or more saves did, and the folder they write beneath. Optional for
/// every operation below; the front ends use it for summaries.
struct TSaveSession {
  /// The chosen destination folder, ending in "/". Folders below it are entered
  /// only when they are real folders (never through a symbolic link); set by
  /// `SaveItems`. Empty: the destination folder handed to each call is trusted.
  std::string Root;
  /// `Root` as opened when the first save into it began: every later save of the
  /// session into `Root` works below this descriptor, never through the path.
  std::shared_ptr<const TOpenFolder> RootFolder;

  uint32_t Files = 0;    ///< files written whole
  uint32_t Folders = 0;  ///< folders created or entered
  uint64_t Bytes = 0;    ///< bytes of the files written whole
  /// Failures include the files saved only as far as their data is sound (a
  /// damaged chain, no free cluster left); `Damaged` counts those.
  std::vector<TSaveFailure> Failed;
  uint32_t Damaged = 0;
  /// Files saved with unreadable sectors zero-filled (listed in `Failed` too).
  uint32_t Unreadable = 0;
  /// Folder sectors of the drive that could not be read: their entries are
  /// neither listed nor saved (set by `SaveItems`).
  uint64_t UnreadableFolderSectors = 0;
  /// Names that could not be used as they stand and were written under a
  /// replacement: "original -> replacement" (UTF-8).
  std::vector<std::string> Renamed;
  bool Cancelled = false;
  /// How file data was read: the texts of the FAT choices used ("FAT 1", ...).
  std::set<std::string> ReadModes;
  /// The kind of volume saved from ("FAT16", "exFAT"), for the report.
  std::string FileSystem;
  /// Folders this session created; saving into one again does not ask.
  std::set<std::string> CreatedFolders;
  /// Files this session wrote (device, inode). A later entry whose name is taken
  /// by one of them is saved beside it as "name~2.ext", never over it; a file that
  /// was there before the save is replaced or kept as the questions say.
  std::set<std::pair<uint64_t, uint64_t>> WrittenFiles;
  /// The next number to try for a name taken within the session, per path.
  std::map<std::string, uint32_t> NextNumber;
  /// What no output may touch: the source of `GuardSource` (a device path), taken
  /// by the first save from its drive's device.
  std::shared_ptr<const TOutputGuard> Guard;
  std::string GuardSource;

  /// Set before saving: keep a `TSaveRecord` (with the SHA-256 of the bytes
  /// written, computed as they are written) for every file in `Records`.
  bool RecordItems = false;
  std::vector<TSaveRecord> Records;
  /// Set before saving: give each saved file and folder its entry's date and
  /// time as modification time (local time), and its last-access date as access
  /// time where the entry keeps one. Entries whose date is invalid are
  /// left with the time of saving and counted in `InvalidDates`.
  bool RestoreDates = false;
  uint32_t InvalidDates = 0;
};

/// Sectors of `sectorBytes` that the byte ranges of a file touch, each once. A
/// file's data starts at a cluster, on a sector boundary, so its byte offsets
/// divide into sectors as the device's do.
uint64_t UnreadableSectorCount(const std::vector<TByteRange>& ranges, uint32_t sectorBytes);

/// Chunk size of the copy.
inline constexpr uint32_t SaveChunkSize = 65536;

/// The guard of the drive's device: what no output of a save from it may touch.
TOutputGuard OutputGuardFor(const TFATdrive& drive);

/// Saves `items` (files and folders, in list order) of `drive`. `deletedMode` is
/// true when they were selected under "Deleted": folders then load their deleted
/// files only. The FAT list is preset by `ReadPresetForItems`: "free clusters" for
/// deleted items while the drive's FAT is in use (else "no FAT (consecutive)"),
/// "no FAT (consecutive)" for items found under "Lost", else the drive's `FatChoice`.
/// Cancelling `dirDialog` does nothing else. A destination on the source (the
/// source itself, a block device, a file system backed by the source) is refused
/// with an error box and nothing is saved. `status` (may be null) shows the
/// progress and carries Cancel.
void SaveItems(TFATdrive& drive, const std::vector<TObject*>& items, bool deletedMode,
               IDirSelectDialog& dirDialog, TStatusDialog* status, TSaveSession* session = nullptr);

/// Saves one file into `destFolder` (ending in "/"), asking first when a file of
/// that name exists and `replaceFiles` is false; All sets `replaceFiles`.
void SaveFile(TFATFile& file, const std::string& destFolder, uint8_t fatChoice,
              TStatusDialog* dialog, bool& replaceFiles, TSaveSession* session = nullptr);

/// Saves `folder` as a sub-folder of `destFolder` and, with `recurse`, everything
/// below it; children that are not loaded are loaded with the two flags and
/// unloaded afterwards. False only when the save was cancelled.
bool SaveDirectory(TFATDirectory& folder, const std::string& destFolder, bool includeDeleted,
                   bool deletedFilesOnly, bool recurse, uint8_t fatChoice, TStatusDialog* dialog,
                   bool& allFolders, bool& replaceFiles, TSaveSession* session = nullptr);

/// Copies the file's data to `destFolder` + its destination name, replacing any
/// file there (a symbolic link or hard link at the name is replaced, never written
/// through) unless it is the source or a file this session wrote (the copy then
/// goes to "name~2.ext"). The data is written under a hidden ".name.part" beside
/// it and takes the name only when whole (and dated), so a stopped save leaves
/// nothing under the name. Every save refuses, per file and folder, to write on the
/// source: the item counts as failed and the save goes on. A partly written file is deleted on a
/// read failure, on Cancel and on a write failure; each failure is shown as a warning box.
void SaveTo(TFATFile& file, const std::string& destFolder, uint8_t fatChoice, TStatusDialog* dialog,
            TSaveSession* session = nullptr);

/// User data of `AddItemSize`.
struct TSizeCount {
  uint64_t ByteTotal = 0;
  TStatusDialog* Dialog = nullptr;
};

/// The size-count visitor: adds a file's size to the `TSizeCount` behind
/// `userData`, lets messages run at each folder; false once Cancel was pressed.
bool AddItemSize(TObject& item, void* userData);
