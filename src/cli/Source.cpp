// Opening a SOURCE, picking its drive and resolving a PATH; output helpers.
#include "cli/Source.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>

#include "cli/Cli.h"
#include "cli/Services.h"
#include "common/Text.h"
#include "devices/Gpt.h"
#include "diskfs/Exfat.h"
#include "diskfs/MediumEnd.h"
#include "diskfs/Names.h"

namespace {

// Turns the command line's SOURCE and PATH texts into a drive and an entry on it, and prints
// results as aligned tables. OpenSource runs first: it splits the text, opens the device, collects
// the drives, picks one and refuses those that cannot be read, returning an exit code once the
// reason is on stderr. ResolvePath then walks from one of the drive's top folders, loading
// children as it goes. Results go to stdout and notices to stderr, and FinishCode combines Ctrl-C,
// counted read errors and the command's own failures into the final exit code.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Case is ignored only when both bytes are ASCII; bytes of longer UTF-8 characters must be
    // equal, so "docs" matches "DOCS" but "é" does not match "É".
    if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y) return false;
  }
  return true;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes the size itself, which lets an empty path or a trailing slash end with an
  // empty part that is then dropped. "/DOCS//./A.TXT/" gives "DOCS" and "A.TXT"; ".." is kept as
  // an ordinary name.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Counts characters rather than bytes by skipping continuation bytes, so that padding lines up for
// names outside ASCII.
size_t Utf8Length(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

bool ParseSourceText(const std::string& text, std::string& path, int& driveNumber,
                     std::string& error) {
  path = text;
  driveNumber = 1;
  // Checked before looking for a suffix, so an existing file that is really called "disk@2" opens
  // as itself.
  if (Exists(text)) return true;
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return true;
  std::string digits = text.substr(at + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return true;
  // More digits than any drive list could need: no such drive.
  long long number = digits.size() > 9 ? 1000000000LL : std::stoll(digits);
  if (number == 0) {
    error = "drives are numbered from 1: \"" + text + "\"";
    return false;
  }
  path = text.substr(0, at);
  // The largest value possible here, 1000000000, fits an int, and OpenSource then reports that
  // there is no such drive.
  driveNumber = static_cast<int>(std::min<long long>(number, 1000000000LL));
  return true;
}

// The order of the checks matters: each step relies on what the earlier ones established, and
// Drive is set only after the count and the number have been checked.
int OpenSource(const std::string& text, TSource& source, bool needLayout) {
  PrepareCli();
  std::string error;
  if (!ParseSourceText(text, source.Path, source.DriveNumber, error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitUsage;
  }
  source.Device = source.Devices.AddImageFile(source.Path, error);
  if (!source.Device) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitNoSource;
  }
  source.Drives.DetectDrives(*source.Device);
  // Runs before the count is tested, so a source on which detection finds nothing can still gain
  // drives from the search.
  if (!CliOptions().ScanDrives.empty() &&
      !RunDriveScan(*source.Device, source.Drives, CliOptions().ScanDrives))
    return ExitUsage;
  if (source.Drives.Count() == 0) {
    const std::string reason = source.Drives.NoDrivesReason(*source.Device);
    std::cerr << "tolvane-cli: " << source.Path << " holds no FAT or exFAT drive"
              << (reason.empty() ? "" : ": " + reason) << "\n";
    return ExitNoSource;
  }
  // Only the upper bound needs a test: ParseSourceText has already refused 0, so DriveNumber - 1
  // is a valid index below.
  if (source.DriveNumber > source.Drives.Count()) {
    std::cerr << "tolvane-cli: " << source.Path << " has " << source.Drives.Count()
              << (source.Drives.Count() == 1 ? " drive" : " drives") << ", no drive "
              << source.DriveNumber << "\n";
    return ExitNoSource;
  }
  // The path differs from the text only when a suffix was cut off, so an explicit "@1" also counts
  // as given and silences the notice below.
  source.DriveGiven = source.Path != text;
  source.Drive = source.Drives.Get(source.DriveNumber - 1);
  if (!source.DriveGiven && source.Drives.Count() > 1) {
    // Drive 1 of several is a guess the user should see.
    const TFATdrive& drive = *source.Drive;
    CliProgress().ClearLine();
    std::cerr << "tolvane-cli: using drive 1 of " << source.Drives.Count() << " ("
              << Printable(DriveName(drive)) << ", " << FatTypeName(drive.FATType) << " at sector "
              << drive.InDeviceSectors(drive.StartSector) << "); " << Printable(source.Path)
              << "@2 picks another\n";
  }
  // Required even when needLayout is false, because ResolvePath starts from the drive's top
  // folders.
  if (!source.Drive->RootFolder) {
    std::cerr << "tolvane-cli: the boot sector of drive " << source.DriveNumber << " on "
              << source.Path << " cannot be read\n";
    return ExitNoSource;
  }
  // A refused layout reads nothing: an empty list or a save of nothing would
  // pass for success.
  if (needLayout && !source.Drive->LayoutValid) {
    const std::string& problem = source.Drive->LayoutProblem;
    std::cerr << "tolvane-cli: drive " << source.DriveNumber << " on " << source.Path
              << " cannot be read: "
              << (problem.empty() ? "its boot sector gives no usable layout" : problem) << "\n";
    return ExitNoSource;
  }
  // A boot sector that claims more than the medium holds: said once, here; the
  // walks, scans and saves stop at the medium's end without a word per sector.
  if (std::string missing = MissingVolumeText(*source.Drive); !missing.empty()) {
    // The text is printed after the program name and a colon, so its first letter is lowered.
    missing[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(missing[0])));
    CliProgress().ClearLine();
    std::cerr << "tolvane-cli: " << missing << "\n";
  }
  // --fat, --no-fat and --free-clusters before the command set the drive's FAT
  // choice, as confirming the drive dialog does.
  const TReadModeArgs& readMode = CliOptions().ReadMode;
  if (readMode.Given()) {
    // The choice is stored only after it has passed the check against this drive; otherwise the
    // check's exit code is returned and FatChoice stays as it was.
    if (int code = CheckReadMode(readMode, *source.Drive); code != ExitDone) return code;
    source.Drive->FatChoice = static_cast<uint8_t>(readMode.Choice());
  }
  return ExitDone;
}

bool ReportUnreadableRoot(const TFATdrive& drive, const TFATDirectory* top) {
  // The null test comes first because a drive without these folders has null pointers there too,
  // and a null top would match them.
  if (top == nullptr || (top != drive.RootFolder.get() && top != drive.DeletedFolder.get()) ||
      drive.FATType != FatType32 || drive.IsValidCluster(drive.RootCluster))
    return false;
  std::cerr << "tolvane-cli: the root directory cluster " << drive.RootCluster
            << " lies outside the drive's clusters (2-" << uint64_t{drive.ClusterCount} + 1
            << "): the root cannot be read; find-lost looks for its folders and files\n";
  return true;
}

void EnsureChildren(TFATDirectory& folder, bool deletedMode) {
  // A folder that is already loaded keeps its children, whatever mode is passed now.
  if (!folder.Children) folder.LoadChildren(deletedMode, true);
}

// Walks one path part at a time, keeping in result.Text the part resolved so far for the error
// messages. On failure the result may be partly filled, so callers should use it only when true is
// returned.
bool ResolvePath(TFATdrive& drive, const std::string& path, TResolvedPath& result,
                 std::string& error) {
  result = TResolvedPath{};
  std::vector<std::string> parts = SplitPath(path);
  struct TTop {
    const char* Name;
    TFATDirectory* Folder;
  };
  const TTop tops[] = {{"Root", drive.RootFolder.get()},
                       {"Deleted", drive.DeletedFolder.get()},
                       {"Lost", drive.LostFolder.get()},
                       {"Searched", drive.SearchedFolder.get()}};
  // Index of the first part to look up below the top folder: 1 when the path names a top folder,
  // else 0 with Root assumed. "DOCS/A.TXT" thus means "Root/DOCS/A.TXT", and a folder on the disk
  // called "Deleted" is reached as "Root/Deleted".
  size_t next = 0;
  const TTop* top = &tops[0];
  if (!parts.empty()) {
    for (const TTop& candidate : tops)
      if (EqualsIgnoringAsciiCase(parts[0], candidate.Name)) {
        top = &candidate;
        next = 1;
        break;
      }
  }
  if (!top->Folder) {
    error = "the drive has no folders (its boot sector was not read)";
    return false;
  }
  result.Top = top->Folder;
  result.DeletedMode = top->Folder == drive.DeletedFolder.get();
  result.Text = top->Name;

  TFATDirectory* folder = top->Folder;
  for (; next < parts.size(); ++next) {
    EnsureChildren(*folder, result.DeletedMode);
    TObject* found = nullptr;
    if (folder->Children) {
      // The first pass wants the exact name and the second uses the drive's looser comparison, so
      // where "readme.txt" and "README.TXT" both exist, each is reached by its own spelling.
      // Within a pass the first child that matches wins.
      for (int pass = 0; pass < 2 && !found; ++pass)
        for (const auto& child : *folder->Children) {
          std::string name = DisplayNameOf(*child);
          if (pass == 0 ? name == parts[next] : SameNameOnDrive(drive, name, parts[next])) {
            found = child.get();
            break;
          }
        }
    }
    if (!found) {
      error = "no \"" + parts[next] + "\" in " + result.Text;
      return false;
    }
    result.Text += "/" + DisplayNameOf(*found);
    if (auto* subfolder = dynamic_cast<TFATDirectory*>(found)) {
      folder = subfolder;
      continue;
    }
    // A file can only be the last part; anything after it has nowhere to be looked up.
    if (next + 1 < parts.size()) {
      error = result.Text + " is a file, not a folder";
      return false;
    }
    result.File = dynamic_cast<TFATFile*>(found);
    if (!result.File) {
      error = "unknown kind of entry: " + result.Text;
      return false;
    }
    return true;
  }
  // Reached when every part was a folder, or when there were none: an empty path or "/" yields
  // Root itself.
  result.Folder = folder;
  return true;
}

std::string DriveName(const TFATdrive& drive) {
  std::string name = DriveLabel(drive);
  return name.empty() ? "NONAME" : name;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows,
                const std::vector<bool>& rightAligned) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  // Static because the lambda returns a reference to it for rows shorter than the widest one.
  static const std::string none;
  PrintCells(
      rows.size(), columns,
      [&rows](size_t row, size_t column) -> const std::string& {
        return column < rows[row].size() ? rows[row][column] : none;
      },
      rightAligned);
}

// Goes over the cells twice, first for the widths and then to print, so cell must give the same
// text both times and its reference must last while that cell is handled.
void PrintCells(size_t rowCount, size_t columns,
                const std::function<const std::string&(size_t, size_t)>& cell,
                const std::vector<bool>& rightAligned) {
  // A column is as wide as its widest cell up to a bound; a wider cell (a deep
  // path) is printed unpadded, so that one long cell does not pad every row.
  constexpr size_t MaxPaddedWidth = 80;
  std::vector<size_t> widths(columns, 0);
  for (size_t row = 0; row < rowCount; ++row)
    for (size_t i = 0; i < columns; ++i)
      widths[i] = std::max(widths[i], std::min(Utf8Length(cell(row, i)), MaxPaddedWidth));
  // Written in pieces of about 64 KiB: a listing of many thousand rows.
  std::string text;
  for (size_t row = 0; row < rowCount; ++row) {
    const size_t start = text.size();
    for (size_t i = 0; i < columns; ++i) {
      const std::string& value = cell(row, i);
      const size_t length = Utf8Length(value);
      // A cell of 9 characters in a column of 12 gets 3 blanks; one beyond the 80 limit gets none,
      // where a plain subtraction would wrap around.
      const size_t pad = length < widths[i] ? widths[i] - length : 0;
      bool right = i < rightAligned.size() && rightAligned[i];
      if (i) text += "  ";
      if (right) text.append(pad, ' ');
      text += value;
      // Left-aligned text in the last column gets no padding, and blanks left by empty cells at
      // the end of a row are trimmed below.
      if (!right && i + 1 < columns) text.append(pad, ' ');
    }
    while (text.size() > start && text.back() == ' ') text.pop_back();
    text += '\n';
    // Tested after a whole row has been added, so a piece always ends at a line end; the rest is
    // written after the loop.
    if (text.size() >= 65536) {
      std::cout << text;
      text.clear();
    }
  }
  std::cout << text;
}

uint64_t LostFolderSectors(const TFATdrive& drive) {
  return drive.DirSectorsSaid.size();
}

bool ReportLostFolderSectors(const TFATdrive& drive, const char* what) {
  const uint64_t lost = LostFolderSectors(drive);
  if (lost == 0) return false;
  CliProgress().ClearLine();
  std::cerr << "tolvane-cli: " << lost
            << (lost == 1 ? " unreadable folder sector: its entries are not "
                          : " unreadable folder sectors: their entries are not ")
            << what << "\n";
  return true;
}

int FinishCode(bool failed) {
  // Ctrl-C takes precedence, because an interrupted command may also have failed items.
  if (Interrupted()) return ExitInterrupted;
  return failed || CliMessages().ReadErrors > 0 ? ExitSomeFailed : ExitDone;
}

bool IsPrintable(const std::string& utf8) {
  return std::none_of(utf8.begin(), utf8.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // 0xC2 starts the UTF-8 form of U+0080 to U+00BF, which includes the C1 controls. The next
    // byte is not examined, so "°" (C2 B0) answers false although Printable leaves it alone.
    return c < 0x20 || c == 0x7F || c == 0xC2;
  });
}

std::string Printable(const std::string& utf8) {
  // Nearly every name and cell is printable as it stands.
  if (IsPrintable(utf8)) return utf8;
  std::string shown;
  shown.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      shown += '?';
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      shown += '?';
      // Skips the second byte, so the pair C2 9B becomes one "?" and no stray 9B is left in the
      // output.
      ++i;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}
