// The recovery report of a save: every item with where it came from, where it
// went, how it was read and the SHA-256 of the bytes written; JSON or CSV.
#pragma once

#include <string>

#include "save/Save.h"

/// The local time now as ISO 8601 ("2026-12-15T10:42:21").
std::string LocalTimeNow();

/// The report of `session.Records`: CSV with a header line, or the JSON document
/// {"source","drive","file_system","started","items":[...]}.
std::string SaveReportText(bool csv, const std::string& source, const std::string& drive,
                           const std::string& started, const TSaveSession& session);

/// CSV when the name ends in ".csv" (any case).
bool IsCsvReportName(const std::string& file);

/// A report file made before a save and filled after it: a temporary file beside
/// the report's path, renamed over the path at the end. A path that cannot be
/// written is so known before anything is saved, an existing file at the path is
/// replaced whole, and the source is never the report. A path that is a symbolic
/// link, a character device or a pipe (/dev/stdout, /dev/null) is opened then and
/// written through at the end, after what it leads to was checked.
class TReportFile {
 public:
  TReportFile() = default;
  /// Removes the temporary file unless it was committed.
  ~TReportFile();
  TReportFile(const TReportFile&) = delete;
  TReportFile& operator=(const TReportFile&) = delete;

  /// Refuses `path` when `guard` says it lies on the source (the source itself,
  /// a block device, a file system backed by the source) or it is a folder, then
  /// makes the temporary file in the path's folder. False with `error` set to
  /// one line ("cannot write the report PATH: reason").
  bool Open(const std::string& path, const TOutputGuard& guard, std::string& error);
  /// Writes `text` and renames the temporary file to the path, after checking
  /// the path again. A file of `saved` (device and inode of the files a save
  /// wrote) at the path is kept: the report then takes the first free
  /// "name~N.ext" beside it, which `Path` gives. False with `error` set; the
  /// temporary file is then gone.
  bool Commit(const std::string& text, std::string& error,
              const std::set<std::pair<uint64_t, uint64_t>>* saved = nullptr);

  const std::string& Path() const { return Target; }

 private:
  void Discard();

  std::string Target;
  std::string Temporary;
  int Fd = -1;
  TOutputGuard Guard;
};

/// Writes `session.Records` to `file`: CSV when the name ends in ".csv" (any
/// case), else the JSON document {"source","drive","file_system","started","items":[...]}.
/// Through a `TReportFile` checked against `guard`. False with `error` set when
/// the file cannot be written.
bool WriteSaveReport(const std::string& file, const std::string& source, const std::string& drive,
                     const std::string& started, const TSaveSession& session, std::string& error,
                     const TOutputGuard& guard = {});

/// Writes the JSON report into `folder` under a name nothing there has yet,
/// "recovery-report-YYYYMMDD-HHMMSS.json" from `started` (then "-2", "-3", ...),
/// so that no saved file is replaced. `written` gets the path; false with
/// `error` ("PATH: reason") set when it cannot be written.
bool WriteSaveReportBeside(const std::string& folder, const std::string& source,
                           const std::string& drive, const std::string& started,
                           const TSaveSession& session, std::string& written, std::string& error);
