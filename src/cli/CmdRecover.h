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

/// "8192-8703, 20480-21503" (first and last byte of each range), at most `most`
/// of them, then "and N more ranges".
std::string ByteRangesText(const std::vector<TByteRange>& ranges, size_t most);

/// {"path","error","partial","unreadable_sectors","unreadable_bytes",
/// "unreadable":[[first byte, count], ...]}: one item that was not saved whole.
nlohmann::json SaveFailureJson(const TSaveFailure& failure);
/// {"files","folders","bytes","failed":[...],"damaged","unreadable" (files saved
/// with unreadable sectors zero-filled),"not_saved" (at an unreadable sector),
/// "cancelled","renamed":[...],"data_read_modes":[...]} and, given the drive, its
/// "read_mode" and "unreadable_folder_sectors".
nlohmann::json SaveSummaryJson(const TSaveSession& session, const TFATdrive* drive = nullptr);
/// One line on stderr per item not saved whole: "partial: PATH: saved with 3
/// unreadable sectors, zero-filled (1536 bytes); unreadable bytes 8192-9727",
/// "not saved: PATH: ...", "saved in part: PATH: ..." or `failedWord` PATH: error.
void PrintSaveFailures(const TSaveSession& session, const char* failedWord);
/// The summary as text lines on stderr.
void PrintSaveSummary(const TSaveSession& session, const std::string& to);

/// "Root/DOCS/REPORT.TXT": where an object lies, from its top folder (UTF-8).
std::string ObjectPath(const TObject& object);
