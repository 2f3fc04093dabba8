// What every subcommand shares: opening a SOURCE with its drives, picking the
// drive, resolving a PATH inside it, and small output helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/Devices.h"
#include "diskfs/Directory.h"

/// An opened SOURCE: one device, the drives on it and the drive picked.
struct TSource {
  TDeviceList Devices;
  TDriveList Drives;
  TDevice* Device = nullptr;
  TFATdrive* Drive = nullptr;  ///< the picked drive, an entry of `Drives`
  int DriveNumber = 1;         ///< N of "@N", from 1
  bool DriveGiven = false;     ///< the text named the drive with "@N"
  std::string Path;            ///< the file or block device
};

/// Splits "PATH@N" into the path and N (1 when there is no suffix). A path that
/// exists as written is never split. False (with `error`) for "@0" or an N that
/// is not a number.
bool ParseSourceText(const std::string& text, std::string& path, int& driveNumber,
                     std::string& error);

/// Opens the source, detects its drives, runs the lost drive search when
/// --scan-drives is given, and picks drive N. Returns `ExitDone`, or the exit
/// code after the reason was printed to stderr: `ExitUsage` for a bad "@N" or
/// range, `ExitNoSource` when the source cannot be opened, holds no drive, has no
/// drive N, or drive N's boot sector cannot be read; with `needLayout`, also
/// when its layout is refused (the reason, such as "Unsupported sector size:
/// ...", is printed): such a drive reads nothing. Without "@N" on a device of
/// several drives, says on stderr which one is used; on a drive larger than its
/// medium, how much of it is missing.
int OpenSource(const std::string& text, TSource& source, bool needLayout = true);

/// True, with the reason on stderr, when `top` is the Root or Deleted folder of
/// a FAT32 drive whose root cluster lies outside its clusters: that root lists
/// nothing, and the lost data search is where its folders and files are found.
bool ReportUnreadableRoot(const TFATdrive& drive, const TFATDirectory* top);

/// The lost drive search behind --scan-drives: searches sectors FIRST-LAST (or
/// "all") of `device` and appends what it finds to `drives`. False, after printing
/// why, when the range is not valid. Defined in DriveScan.cpp.
bool RunDriveScan(TDevice& device, TDriveList& drives, const std::string& range);

/// Where a PATH leads inside a drive.
struct TResolvedPath {
  TFATDirectory* Top = nullptr;     ///< Root, Deleted, Lost or Searched
  TFATDirectory* Folder = nullptr;  ///< set when the path names a folder
  TFATFile* File = nullptr;         ///< set when it names a file
  bool DeletedMode = false;         ///< under Deleted: folders load in deleted mode
  std::string Text;                 ///< normalised, e.g. "Deleted/DOCS/_EPORT.TXT" (UTF-8)
};

/// Resolves "/"-separated display names (UTF-8) starting with Root (the default),
/// Deleted, Lost or Searched; folders on the way are loaded as the tree would load
/// them. Names match exactly first, then ignoring ASCII case. False with `error`.
bool ResolvePath(TFATdrive& drive, const std::string& path, TResolvedPath& result,
                 std::string& error);

/// Loads a folder's children as the list would (deleted mode under Deleted) when
/// they are not loaded yet.
void EnsureChildren(TFATDirectory& folder, bool deletedMode);

/// The drive's volume label as UTF-8, "NONAME" when empty.
std::string DriveName(const TFATdrive& drive);

/// Prints rows as left-aligned columns (UTF-8 aware), `rightAligned` marking
/// columns to align right; the first row is the header. Cells wider than 80
/// characters are not padded, nor do they widen their column.
void PrintTable(const std::vector<std::vector<std::string>>& rows,
                const std::vector<bool>& rightAligned);
/// `PrintTable` over `rowCount` rows of `columns` cells given by `cell(row, column)`
/// (row 0 the header), for tables too large to copy.
void PrintCells(size_t rowCount, size_t columns,
                const std::function<const std::string&(size_t, size_t)>& cell,
                const std::vector<bool>& rightAligned);

/// Folder sectors of the drive that could not be read: the entries in them are lost.
uint64_t LostFolderSectors(const TFATdrive& drive);
/// Says on stderr, once for the run, how many folder sectors could not be read
/// ("1 unreadable folder sector: its entries are not listed", `what` naming
/// what the command did with entries). True when there was any.
bool ReportLostFolderSectors(const TFATdrive& drive, const char* what = "listed");

/// The exit code that ends a command that did its work: 130 after Ctrl-C, 1
/// when read errors were answered Abort or Ignore or `failed` is set, else 0.
int FinishCode(bool failed);

/// Text from a disk made safe for a terminal: control characters (C0, DEL and
/// the C1 range U+0080-U+009F) are shown as "?".
std::string Printable(const std::string& utf8);
/// True when `Printable` surely changes nothing (a false answer may still leave
/// the text as it is).
bool IsPrintable(const std::string& utf8);
