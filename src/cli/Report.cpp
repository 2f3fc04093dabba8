// The --report and --keep-dates options of the saving commands.
#include "cli/Report.h"

#include <iostream>

#include "cli/Cli.h"
#include "devices/Gpt.h"
#include "diskfs/Drive.h"
#include "diskfs/SaveReport.h"

void AddReportOptions(CLI::App& command, TReportOptions& options) {
  command.add_option(
      "--report", options.File,
      "Write a recovery report of every saved item (JSON, or CSV when FILE ends in .csv)");
  command.add_flag("--keep-dates", options.KeepDates,
                   "Give saved files and folders their entries' dates");
}

// Has to run before the first item is saved, since the session is told here whether to record
// items, and WriteReport draws on that session.
void PrepareReport(TReportOptions& options, TSaveSession& session) {
  session.RecordItems = !options.File.empty();
  session.RestoreDates = options.KeepDates;
  // Kept in the options, so WriteReport must be given this same object, or a copy made afterwards.
  options.Started = LocalTimeNow();
}

bool WriteReport(const TReportOptions& options, const TFATdrive& drive,
                 const TSaveSession& session) {
  // No report asked for counts as success, so callers need not check first.
  if (options.File.empty()) return true;
  const std::string label = DriveLabel(drive);
  std::string error;
  // A drive without a label is reported as NONAME.
  if (!WriteSaveReport(options.File, options.Source, label.empty() ? "NONAME" : label,
                       options.Started, session, error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return false;
  }
  return true;
}
