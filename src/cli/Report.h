// The recovery report of the saving commands (--report FILE, JSON or CSV) and
// the restored dates (--keep-dates).
#pragma once

#include <memory>
#include <string>

#include "save/Save.h"

namespace CLI {
class App;
}
class TFATdrive;
class TReportFile;

struct TReportOptions {
  std::string File;        ///< --report; empty: no report
  bool KeepDates = false;  ///< --keep-dates
  std::string Source;      ///< SOURCE as given, for the report
  std::string Started;     ///< local time the save started, ISO 8601
  /// Made by `OpenReport` before the save, filled by `WriteReport` after it.
  std::shared_ptr<TReportFile> Pending;
};

/// Adds --report FILE and --keep-dates to a command.
void AddReportOptions(CLI::App& command, TReportOptions& options);

/// Before anything is saved: refuses a report on the source (the source itself,
/// a block device, a file system backed by the source) or one that cannot be
/// written, by making its temporary file now. `ExitDone`, or `ExitUsage` after
/// one line on stderr. Nothing to do without --report.
int OpenReport(TReportOptions& options, const TFATdrive& drive);

/// Before saving: asks the session for records and dates as the options say,
/// and notes the starting time.
void PrepareReport(TReportOptions& options, TSaveSession& session);

/// After saving: writes the report when one was asked for, as CSV when the file
/// name ends in ".csv", else as JSON. False (with the reason on stderr) when it
/// cannot be written.
bool WriteReport(const TReportOptions& options, const TFATdrive& drive,
                 const TSaveSession& session);
