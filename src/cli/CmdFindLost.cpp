// tolvane-cli find-lost: the lost data search over a cluster range; lists what
// "Lost" then holds (as ls does) and optionally saves all of it.
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/Cli.h"
#include "cli/CmdRecover.h"
#include "cli/EntryJson.h"
#include "cli/ListView.h"
#include "cli/Report.h"
#include "cli/Services.h"
#include "cli/Source.h"
#include "cli/TreeList.h"
#include "diskfs/MediumEnd.h"
#include "diskfs/ReadModes.h"
#include "recovery/LostData.h"
#include "save/Save.h"

/// "FIRST-LAST" into two numbers (decimal or 0x hex); defined in DriveScan.cpp.
bool ParseRange(const std::string& text, uint32_t& first, uint32_t& last);

namespace {

/// The destination and FAT choice from the command line instead of a dialog.
class TCliDirSelect : public IDirSelectDialog {
 public:
  // A negative fatChoice means that none was given on the command line.
  TCliDirSelect(std::string path, int fatChoice) : Forced(fatChoice) { Path = std::move(path); }
  // Answers at once with true, as a confirmed dialog would, after setting FatChoice as an index
  // into FatList.
  bool Execute() override {
    // FatList has two entries besides the FAT copies, so 4 entries mean 2 copies. The size test
    // keeps the unsigned subtraction from wrapping on a shorter list.
    const unsigned fatCopies = FatList.size() >= 2 ? static_cast<unsigned>(FatList.size() - 2) : 0;
    FatChoice = static_cast<uint8_t>(
        Forced >= 0 ? FatChoiceIndex(static_cast<uint8_t>(Forced), fatCopies) : FatIndex);
    return true;
  }
  int Forced = -1;
};

// Empty text has a meaning here: no Clusters searches the whole drive, no To lists without saving.
struct TArgs {
  std::string Source;
  std::string Clusters;
  std::string To;
  TReadModeArgs ReadMode;  ///< not given: no FAT (lost items are not described by the current FAT)
  std::string Overwrite = "ask";
  bool Recursive = false;
  TReportOptions Report;
};

// Runs in a fixed order: check the arguments, search, collect the rows, save if asked, then print.
// Output comes last because the JSON document holds both the entries and the result of saving.
int RunFindLost(const TArgs& args) {
  TSource source;
  if (int code = OpenSource(args.Source, source); code != ExitDone) return code;
  TFATdrive& drive = *source.Drive;

  // Data clusters are numbered from 2, so a drive with 100 clusters has 2 to 101. ParseRange
  // overwrites both defaults when --clusters is given.
  uint32_t first = 2;
  uint32_t last = drive.ClusterCount + 1;
  if (!args.Clusters.empty() && !ParseRange(args.Clusters, first, last)) {
    std::cerr << "tolvane-cli: --clusters wants FIRST-LAST, not \"" << args.Clusters << "\"\n";
    return ExitUsage;
  }
  if (int code = CheckReadMode(args.ReadMode, drive); code != ExitDone) return code;
  // Refused before the search: nothing is saved onto the source, and a report
  // that cannot be written is known before anything is saved.
  TReportOptions report = args.Report;
  // Set on a copy, since args is const.
  report.Source = args.Source;
  if (!args.To.empty()) {
    // Comes before the folder is made, so a refused destination leaves no new folder behind.
    if (int code = CheckDestination(drive, args.To); code != ExitDone) return code;
    std::error_code error;
    // The error code form does not throw. Its result is not read: the is_directory test decides,
    // which accepts a folder that already existed and refuses a path that is a file.
    std::filesystem::create_directories(args.To, error);
    if (!std::filesystem::is_directory(args.To)) {
      std::cerr << "tolvane-cli: cannot create the folder " << args.To << "\n";
      return ExitSomeFailed;
    }
    if (int code = OpenReport(report, drive); code != ExitDone) return code;
  }
  // Must come before the range tests, which rely on ClusterCount from the layout.
  if (!drive.LayoutValid) {
    std::cerr << "tolvane-cli: the boot sector of drive " << source.DriveNumber
              << " gives no usable layout\n";
    return ExitNoSource;
  }
  // A range that starts outside the data clusters would search nothing without
  // a word; one that ends past them is cut at the last.
  const uint64_t lastCluster = uint64_t{drive.ClusterCount} + 1;
  // With 100 clusters the last is 101: 50-40 and 102-200 are refused here, while 90-500 passes and
  // is cut to 90-101 below. The 64-bit sum cannot wrap.
  if (first < 2 || first > last || first > lastCluster) {
    std::cerr << "tolvane-cli: --clusters " << args.Clusters << ": valid clusters are 2-"
              << lastCluster << ", FIRST no higher than LAST\n";
    return ExitUsage;
  }
  if (last > lastCluster) {
    last = static_cast<uint32_t>(lastCluster);
    std::cerr << "tolvane-cli: --clusters: the drive ends at cluster " << last
              << ": searching clusters " << first << "-" << last << "\n";
  }

  TStatusDialog& progress = CliProgress();
  SetCurrentStatusDialog(&progress);
  // The finds end up beneath drive.LostFolder, which both the lister and the save step below read,
  // so the search has to come first.
  FindLostData(drive, first, last, &progress);

  // Only collects rows; they are printed at the end. Recursive affects this list alone, not what
  // is saved.
  TTreeLister lister(false, args.Recursive);
  lister.List(*drive.LostFolder, "Lost");
  // The clusters past the medium's end were not searched (said when opened).
  bool failed = ReportTooDeep(lister.TooDeep) || last > LastClusterOnMedium(drive);
  // Declared outside the save branch because the summary reads it even when Ctrl-C caused the
  // saving to be skipped.
  TSaveSession session;
  if (!args.To.empty() && !Interrupted()) {
    // Presets the answer to the overwrite question before SaveItems can ask it. With "ask" nothing
    // is preset.
    if (args.Overwrite == "all")
      CliMessages().QuestionAnswer = TMsgResult::All;
    else if (args.Overwrite == "never")
      CliMessages().QuestionAnswer = TMsgResult::No;
    // Takes the top level of "Lost" only, as plain pointers that LostFolder's children still own.
    // Without a child list items stays empty and SaveItems is not called.
    std::vector<TObject*> items;
    if (drive.LostFolder->Children)
      for (const auto& child : *drive.LostFolder->Children) items.push_back(child.get());
    PrepareReport(report, session);
    if (!items.empty()) {
      // Stands in for the folder dialog that SaveItems expects, carrying the folder and the FAT
      // choice.
      TCliDirSelect destination(args.To, args.ReadMode.Choice());
      SaveItems(drive, items, false, destination, &progress, &session);
    }
    failed = failed || !session.Failed.empty() || !WriteReport(report, drive, session);
  }

  if (CliOptions().Json) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const TTreeRow& row : lister.Rows) entries.push_back(EntryJson(row));
    nlohmann::ordered_json document = {{"fat_type", FatTypeName(drive.FATType)},
                                       {"read_mode", FatChoiceText(drive.FatChoice)},
                                       {"entries", entries}};
    // "saved" appears only with --to, so a reader can tell a plain listing from a save that wrote
    // nothing.
    if (!args.To.empty()) {
      nlohmann::json failures = nlohmann::json::array();
      for (const TSaveFailure& failure : session.Failed)
        failures.push_back(SaveFailureJson(failure));
      // The summary keeps the sorted keys it always had.
      document["saved"] = nlohmann::json{{"files", session.Files},
                                         {"folders", session.Folders},
                                         {"invalid_dates", session.InvalidDates},
                                         {"bytes", session.Bytes},
                                         {"failed", failures},
                                         {"damaged", session.Damaged},
                                         {"unreadable", session.Unreadable},
                                         {"cancelled", session.Cancelled}};
    }
    // Names recovered from a damaged medium may not be valid UTF-8; replacing the bad bytes keeps
    // dump from throwing.
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  } else {
    PrintTreeRows(lister.Rows);
    if (!args.To.empty()) {
      // The summary goes to stderr, so stdout carries just the rows and can be piped.
      std::cerr << "saved " << session.Files << (session.Files == 1 ? " file" : " files") << ", "
                << session.Folders << (session.Folders == 1 ? " folder" : " folders") << ", "
                << session.Bytes << " bytes to " << args.To;
      if (session.RestoreDates && session.InvalidDates > 0)
        std::cerr << "; " << session.InvalidDates
                  << (session.InvalidDates == 1 ? " invalid date" : " invalid dates")
                  << " left as saved";
      std::cerr << "\n";
      PrintSaveFailures(session, "not saved: ");
    }
  }
  return FinishCode(failed);
}

TCommandRegistration registration(
    "find-lost",
    "Search a cluster range for lost directories and files; list (and save) what \"Lost\" holds",
    [](CLI::App& command) -> std::function<int()> {
      // Shared with the returned function, because CLI11 writes the options into it only after
      // this setup has ended.
      auto args = std::make_shared<TArgs>();
      command
          .add_option("SOURCE", args->Source,
                      "Image file or block device, optionally @N for drive N")
          ->required();
      // Kept as text and parsed in RunFindLost, as the default range depends on the opened drive's
      // cluster count.
      command.add_option("--clusters", args->Clusters,
                         "Cluster range FIRST-LAST (default: the whole drive, 2 to clusters + 1)");
      command.add_option("--to", args->To, "Save everything found beneath this folder");
      AddReadModeOptions(command, args->ReadMode,
                         "when saving (default: no FAT, consecutive clusters)");
      AddReportOptions(command, args->Report);
      // CLI11 rejects other values while parsing, so RunFindLost needs to test only for "all" and
      // "never".
      command
          .add_option("--overwrite", args->Overwrite,
                      "Existing files at the destination: ask, all or never")
          ->check(CLI::IsMember({"ask", "all", "never"}));
      command.add_flag("-r,--recursive", args->Recursive, "List the trees below lost folders too");
      return [args] { return RunFindLost(*args); };
    });

}  // namespace
