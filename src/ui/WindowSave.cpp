// The recovery report and restored dates of the window's saves.
#include "ui/WindowSave.h"

#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "devices/Gpt.h"
#include "diskfs/Drive.h"
#include "diskio/Device.h"
#include "save/SaveReport.h"
#include "settings/Options.h"

// Carries one save command from its options to its report. The constructor copies the options into
// flags and notes the start time, the saves in between fill `Session`, and Finish turns the result
// into log lines and, if wanted, a report. Items are recorded only when a report will use them.
TWindowSave::TWindowSave(const TOptions* options) {
  WriteReport = options && options->WriteReport;
  Session.RecordItems = WriteReport;
  Session.RestoreDates = options && options->RestoreDates;
  Started = LocalTimeNow();
}

void TWindowSave::Finish(const TFATdrive& drive) {
  // Root is set once a destination was chosen; a cancelled choice saved nothing.
  if (Session.Root.empty()) return;
  if (Session.RestoreDates && Session.InvalidDates > 0)
    LogMessage("Save: " + UIntToText(Session.InvalidDates) +
                   (Session.InvalidDates == 1 ? " invalid date" : " invalid dates") +
                   " left as saved",
               1);
  if (!WriteReport) return;
  const TDevice* device = drive.Device;
  // The device's path is preferred, then its caption; with no device the source stays empty.
  const std::string source = !device ? "" : !device->Path.empty() ? device->Path : device->Caption;
  const std::string label = DriveLabel(drive);
  std::string error;
  if (WriteSaveReportBeside(Session.Root, source, label.empty() ? "NONAME" : label, Started,
                            Session, ReportPath, error)) {
    LogMessage("Save: recovery report written to " + ReportPath, 1);
  } else {
    LogMessage("Save: recovery report not written: " + error, 1);
    // Cleared on failure, so a path left after Finish means that the report was written.
    ReportPath.clear();
    ShowMessageBox(TMsgKind::Warning, TMsgButtons::Ok, "Saving files",
                   "Could not write the recovery report: " + error);
  }
}
