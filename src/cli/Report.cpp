// The --report and --keep-dates options of the saving commands.
#include "cli/Report.h"

#include <iostream>

#include "cli/Cli.h"
#include "devices/Gpt.h"
#include "diskfs/Drive.h"
#include "save/SaveReport.h"

void AddReportOptions(CLI::App& command, TReportOptions& options) {
  command.add_option(
      "--report", options.File,
      "Write a recovery report of every saved item (JSON, or CSV when FILE ends in .csv)");
  command.add_flag("--keep-dates", options.KeepDates,
                   "Give saved files and folders their entries' dates");
}

void PrepareReport(TReportOptions& options, TSaveSession& session) {
  // Items are recorded only when a report will use them. This must run before the save, since
  // `WriteReport` builds its text from the session afterwards.
  session.RecordItems = !options.File.empty();
  session.RestoreDates = options.KeepDates;
  options.Started = LocalTimeNow();
}

int OpenReport(TReportOptions& options, const TFATdrive& drive) {
  // A second call keeps the report file already pending instead of opening another.
  if (options.File.empty() || options.Pending) return ExitDone;
  auto report = std::make_shared<TReportFile>();
  std::string error;
  if (!report->Open(options.File, OutputGuardFor(drive), error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitUsage;
  }
  // Set only once `Open` has succeeded, so a null `Pending` tells `WriteReport` that no file is
  // ready. Copies of the options share the one file.
  options.Pending = std::move(report);
  return ExitDone;
}

bool WriteReport(const TReportOptions& options, const TFATdrive& drive,
                 const TSaveSession& session) {
  if (options.File.empty()) return true;
  const std::string label = DriveLabel(drive);
  const std::string text =
      SaveReportText(IsCsvReportName(options.File), options.Source,
                     label.empty() ? "NONAME" : label, options.Started, session);
  std::string error;
  // Declared out here because `report` may point to it until the end of the function. It is opened
  // only when `OpenReport` left nothing pending.
  TReportFile late;
  TReportFile* report = options.Pending.get();
  if (!report && late.Open(options.File, OutputGuardFor(drive), error)) report = &late;
  // `error` holds the reason from whichever step failed: a failed late `Open` leaves `report`
  // null, so `Commit` is not tried.
  if (!report || !report->Commit(text, error, &session.WrittenFiles)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return false;
  }
  // The path is compared after `Commit`, which was given the files the save wrote, so the user
  // learns the name actually used.
  if (report->Path() != options.File)
    std::cerr << "tolvane-cli: a saved file is called " << options.File << "; the report is "
              << report->Path() << "\n";
  return true;
}
