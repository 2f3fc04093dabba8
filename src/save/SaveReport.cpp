// Recovery reports as JSON or CSV.
#include "save/SaveReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "save/Destination.h"
#include "save/DestinationFolder.h"

namespace {

/// Writes all of `text`; false with errno set.
bool WriteText(int fd, const std::string& text) {
  // `done` counts the bytes the descriptor has taken. A pipe or a nearly full disk may take fewer
  // than asked, so the next call starts where the last one stopped. Empty text succeeds without a
  // call.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, yet the callers build their message from it, so a reason is
      // supplied here.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IsCsvReportName(const std::string& name) {
  // Without this check the subtraction below would wrap for a short name and substr would throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Only ASCII letters are folded, so the result does not depend on the locale: "A.CSV" gives
  // ".csv".
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".csv";
}

namespace {

/// One CSV field: quoted when it holds a separator, quote or line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // A quote inside a quoted field is doubled: a"b becomes "a""b".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

/// A text field, or null where there is nothing to say.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

/// "8192+512;20480+1024": each unreadable range as its first byte and count.
std::string CsvRanges(const std::vector<TByteRange>& ranges) {
  // The ranges are joined with ';' rather than ',', so the list stays one CSV column without
  // quoting. No ranges give an empty field.
  std::string text;
  for (const TByteRange& range : ranges)
    text +=
        (text.empty() ? "" : ";") + std::to_string(range.First) + "+" + std::to_string(range.Count);
  return text;
}

nlohmann::ordered_json JsonRanges(const std::vector<TByteRange>& ranges) {
  // Starting from an explicit array makes an item without unreadable ranges show [] instead of
  // null. A range of 512 bytes at 8192 becomes [8192,512].
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TByteRange& range : ranges) list.push_back({range.First, range.Count});
  return list;
}

}  // namespace

std::string LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

// Both forms list the records in session order. The source, drive, file system and start time
// appear only in the JSON form, as the CSV has just one row per record.
std::string SaveReportText(bool csv, const std::string& source, const std::string& drive,
                           const std::string& started, const TSaveSession& session) {
  std::ostringstream out;
  if (csv) {
    // New columns go last: readers that count columns keep theirs.
    out << "source_path,destination,kind,size,read_mode,condition,clusters_read,sha256,status,"
           "error,unreadable\r\n";
    for (const TSaveRecord& r : session.Records)
      out << CsvField(r.SourcePath) << ',' << CsvField(r.Destination) << ',' << r.Kind << ','
          << r.Size << ',' << CsvField(r.ReadMode) << ',' << r.Condition << ',' << r.ClustersRead
          << ',' << r.Sha256 << ',' << r.Status << ',' << CsvField(r.Error) << ','
          << CsvRanges(r.Unreadable) << "\r\n";
  } else {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const TSaveRecord& r : session.Records)
      items.push_back({{"source_path", r.SourcePath},
                       {"destination", r.Destination},
                       {"kind", r.Kind},
                       {"size", r.Size},
                       {"read_mode", TextOrNull(r.ReadMode)},
                       {"condition", r.Condition},
                       {"clusters_read", r.ClustersRead},
                       {"sha256", TextOrNull(r.Sha256)},
                       {"status", r.Status},
                       {"error", TextOrNull(r.Error)},
                       {"unreadable", JsonRanges(r.Unreadable)}});
    const nlohmann::ordered_json document = {{"source", source},
                                             {"drive", drive},
                                             {"file_system", TextOrNull(session.FileSystem)},
                                             {"started", started},
                                             {"items", items}};
    // Names from a damaged disk may not be valid UTF-8: such bytes become U+FFFD.
    out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  }
  return out.str();
}

TReportFile::~TReportFile() {
  Discard();
}

// Can be called in any state and repeatedly, since each member is reset once released. For a path
// written through, `Temporary` is empty, so only the descriptor is closed and nothing is deleted.
void TReportFile::Discard() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  if (!Temporary.empty()) ::unlink(Temporary.c_str());
  Temporary.clear();
}

bool TReportFile::Open(const std::string& path, const TOutputGuard& guard, std::string& error) {
  Discard();
  Target = path;
  Guard = guard;
  const std::string prefix = "cannot write the report " + path + ": ";
  if (path.empty()) {
    error = "the report needs a file name";
    return false;
  }
  struct stat info {};
  // stat follows links, so the guard sees what the path leads to. Where nothing exists yet, the
  // folder check further down has to suffice.
  if (::stat(path.c_str(), &info) == 0) {
    if (const std::string why = guard.CheckExisting(info); !why.empty()) {
      error = prefix + why;
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      error = prefix + "it is a folder";
      return false;
    }
  }
  // A symbolic link (/dev/stdout), a character device or a pipe is written
  // through, once checked: renaming over it would replace the link or the node.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no reader; it fails instead.
    // Without O_CREAT a link to nothing fails too, and without O_TRUNC the old text stays until
    // `Commit`.
    Fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
      error = prefix + std::strerror(errno);
      return false;
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    // The path may have changed since the first check, so the guard is asked again about the
    // descriptor that will really be written.
    struct stat opened {};
    std::string why =
        ::fstat(Fd, &opened) == 0 ? guard.CheckExisting(opened) : std::strerror(errno);
    if (why.empty() && S_ISDIR(opened.st_mode)) why = "it is a folder";
    if (!why.empty()) {
      error = prefix + why;
      Discard();
      return false;
    }
    // `Temporary` is still empty here, which is how `Commit` knows to write through and skip the
    // rename.
    return true;
  }
  const std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  // A bare "report.json" has no parent part. The temporary file must share the report's folder,
  // because rename works only within one file system.
  if (folder.empty()) folder = ".";
  if (const std::string why = guard.CheckPath(folder); !why.empty()) {
    error = prefix + why;
    return false;
  }
  // For "out/report.json" and process 1234 this gives "out/.report.json.part-1234"; later tries
  // append "-2", "-3" and so on.
  const std::string base =
      folder + "/." + target.filename().string() + ".part-" + std::to_string(::getpid());
  for (int n = 1; n <= 100 && Fd < 0; ++n) {
    Temporary = base + (n == 1 ? "" : "-" + std::to_string(n));
    // O_EXCL ensures that the file was created here, so `Discard` may delete it. Only a taken name
    // leads to another try.
    Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) break;
  }
  if (Fd < 0) {
    error = prefix + std::strerror(errno);
    // The last name tried was not created by this object. Left set, it would make `Discard` delete
    // another's file.
    Temporary.clear();
    return false;
  }
  return true;
}

bool TReportFile::Commit(const std::string& text, std::string& error,
                         const std::set<std::pair<uint64_t, uint64_t>>* saved) {
  const std::string prefix = "cannot write the report " + Target + ": ";
  if (Fd < 0) {
    error = prefix + "it was not opened";
    return false;
  }
  // Written through: a regular file behind a link loses its old text first.
  struct stat opened {};
  if (Temporary.empty() && ::fstat(Fd, &opened) == 0 && S_ISREG(opened.st_mode))
    static_cast<void>(::ftruncate(Fd, 0));
  const bool written = WriteText(Fd, text);
  // The errno of a failed write is kept before close can overwrite it.
  int reason = written ? 0 : errno;
  // Some file systems report a write error only at close, so a failure here also counts, unless an
  // earlier reason is known.
  if (::close(Fd) != 0 && reason == 0) reason = errno ? errno : EIO;
  // The descriptor is gone even if close failed. Resetting it keeps `Discard` from closing a
  // number that may have been reused.
  Fd = -1;
  if (reason != 0) {
    error = prefix + std::strerror(reason);
    Discard();
    return false;
  }
  if (Temporary.empty()) return true;
  // What the path holds may have changed during the save.
  struct stat info {};
  if (::stat(Target.c_str(), &info) == 0) {
    std::string why = Guard.CheckExisting(info);
    if (why.empty() && S_ISDIR(info.st_mode)) why = "it is a folder";
    if (!why.empty()) {
      error = prefix + why;
      Discard();
      return false;
    }
  }
  struct stat there {};
  // lstat looks at the entry itself, since that is what a rename would replace. Without a `saved`
  // set, whatever is there gets replaced.
  const bool keep =
      saved && ::lstat(Target.c_str(), &there) == 0 &&
      saved->count({static_cast<uint64_t>(there.st_dev), static_cast<uint64_t>(there.st_ino)});
  if (keep) {
    // A file just saved has the report's name: the report goes beside it.
    const std::filesystem::path target(Target);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() + "/" : "";
    int result = -1;
    for (uint32_t n = 2; n < 1000 && result != 0; ++n) {
      const std::string beside = folder + NumberedName(target.filename().string(), n);
      // RENAME_NOREPLACE tests and takes the name in one step, so a file appearing meanwhile is
      // not overwritten. EEXIST moves on to the next number.
      result = ::renameat2(AT_FDCWD, Temporary.c_str(), AT_FDCWD, beside.c_str(), RENAME_NOREPLACE);
      if (result == 0) Target = beside;
      if (result != 0 && errno != EEXIST) break;
    }
    if (result != 0) {
      error = prefix + std::strerror(errno);
      Discard();
      return false;
    }
  } else if (::rename(Temporary.c_str(), Target.c_str()) != 0) {
    error = prefix + std::strerror(errno);
    Discard();
    return false;
  }
  // The temporary name no longer exists after the rename; clearing it leaves the destructor
  // nothing to remove.
  Temporary.clear();
  return true;
}

bool WriteSaveReport(const std::string& file, const std::string& source, const std::string& drive,
                     const std::string& started, const TSaveSession& session, std::string& error,
                     const TOutputGuard& guard) {
  TReportFile report;
  // The report text is built only once `Open` has succeeded; otherwise the error from `Open`
  // stands. No `saved` set is passed, so a file already at the path is replaced.
  return report.Open(file, guard, error) &&
         report.Commit(SaveReportText(IsCsvReportName(file), source, drive, started, session),
                       error);
}

bool WriteSaveReportBeside(const std::string& folder, const std::string& source,
                           const std::string& drive, const std::string& started,
                           const TSaveSession& session, std::string& written, std::string& error) {
  // "2026-12-15T10:42:21" -> "20261215-104221": no colons, for sticks read elsewhere.
  std::string stamp;
  for (char c : started)
    if (c >= '0' && c <= '9') stamp += c;
  // Only a full date and time of 14 digits is split after the eighth; any other digits are used as
  // they are, and none leave the name without a stamp.
  if (stamp.size() == 14) stamp.insert(8, "-");
  const std::string prefix = folder + (folder.empty() || folder.back() == '/' ? "" : "/");
  const std::string base = "recovery-report" + (stamp.empty() ? "" : "-" + stamp);
  const std::string text = SaveReportText(false, source, drive, started, session);
  // Into the folder the save wrote, as it opened it: never through a link that
  // took the folder's place since.
  const int dirFd =
      session.RootFolder && session.RootFolder->Path == prefix ? session.RootFolder->Fd : AT_FDCWD;
  // A fresh name only: a saved file of the same name is never replaced.
  int fd = -1;
  std::string name;
  for (int n = 1; n <= 100 && fd < 0; ++n) {
    // '-' a char: GCC 12 at -O3 takes a literal + a temporary string for an
    // overlapping copy (-Wrestrict).
    name = base + (n == 1 ? "" : '-' + std::to_string(n)) + ".json";
    written = prefix + name;
    // With a folder descriptor only the bare name is passed, so the folder's path is not resolved
    // again. `written` still holds the full path for the caller and the messages.
    fd = ::openat(dirFd, (dirFd == AT_FDCWD ? written : name).c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = written + ": " + std::strerror(errno);
    return false;
  }
  const int writeErrno = WriteText(fd, text) ? 0 : errno;
  // close comes first in the condition so that it runs even after a failed write. The write's own
  // reason takes precedence in the message.
  if (::close(fd) != 0 || writeErrno != 0) {
    error = written + ": " + std::strerror(writeErrno ? writeErrno : errno);
    ::unlinkat(dirFd, (dirFd == AT_FDCWD ? written : name).c_str(), 0);
    return false;
  }
  return true;
}
