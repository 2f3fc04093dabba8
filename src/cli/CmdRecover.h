// Saving from the command line, shared by recover and search: the destination
// and FAT flags, the --overwrite policy, and the summary at the end.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/ReadMode.h"
#include "cli/Report.h"
#include "save/Save.h"

class TFATdrive;
class TObject;

/// The save flags of a command.
struct TCliSaveOptions {
  std::string To;                 ///< destination folder (created when missing)
  TReadModeArgs ReadMode;         ///< --fat K | --no-fat | --free-clusters for file data
  std::string Overwrite = "ask";  ///< ask | all | never
  TReportOptions Report;          ///< --report, --keep-dates
};

/// Items saved together, with the mode of the folder they were selected in.
struct TCliSaveGroup {
  std::vector<TObject*> Items;
  bool DeletedMode = false;
};

/// `ExitDone` when `to` may take saved files; `ExitUsage` after one line on
/// stderr when it lies on the drive's source (the source itself, a block device,
/// a file system backed by the source).
int CheckDestination(const TFATdrive& drive, const std::string& to);

/// Checks the flags against the drive, refuses a destination or report on the
/// source, makes the report's temporary file (`OpenReport`) and prepares the
/// destination folder. `ExitDone`, or `ExitUsage` after printing why.
int PrepareSave(TFATdrive& drive, TCliSaveOptions& options);

/// Saves each group in order as the window's Save does, with the progress on
/// stderr and Ctrl-C as Cancel; stops after a cancelled group. Writes the
/// report when one was asked for (a report that cannot be written counts as a
/// failed item).
void RunSave(TFATdrive& drive, const std::vector<TCliSaveGroup>& groups,
             const TCliSaveOptions& options, TSaveSession& session);

/// {"files","folders","bytes","failed":[{"path","error"}],"renamed":[...],
/// "data_read_modes":[...]} and, given the drive, its "read_mode".
nlohmann::json SaveSummaryJson(const TSaveSession& session, const TFATdrive* drive = nullptr);
/// The summary as text lines on stderr.
void PrintSaveSummary(const TSaveSession& session, const std::string& to);

/// "Root/DOCS/REPORT.TXT": where an object lies, from its top folder (UTF-8).
std::string ObjectPath(const TObject& object);
