// tolvane-cli find-lost: the lost data search over a cluster range; lists what
// "Lost" then holds (as ls does) and optionally saves all of it.
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/JsonDates.h"
#include "cli/Cli.h"
#include "cli/ListView.h"
#include "cli/Services.h"
#include "cli/Source.h"
#include "diskfs/LostData.h"
#include "diskfs/ReadModes.h"
#include "diskfs/Save.h"

/// "FIRST-LAST" into two numbers (decimal or 0x hex); defined in DriveScan.cpp.
bool ParseRange(const std::string& text, uint32_t& first, uint32_t& last);

namespace {

struct TRow {
  std::string Path;          ///< from the top folder, "/"-separated (UTF-8)
  std::string RelativeName;  ///< below "Lost"
  TListItem Item;
  bool IsFolder = false;
  uint8_t State = StateLost;
};

const char* StateText(uint8_t state) {
  if (state & StateDeleted) return "deleted";
  if (state == StateLost) return "lost";
  return "live";
}

uint8_t StateOf(const TObject* object) {
  if (auto* file = dynamic_cast<const TCustomFile*>(object)) return file->State;
  if (auto* folder = dynamic_cast<const TCustomDirectory*>(object)) return folder->State;
  return StateLive;
}

/// Lists a folder as the list view fills it and, when recursive, the folders below.
class TLister {
 public:
  explicit TLister(bool recursive) : Recursive(recursive) {}

  void List(TFATDirectory& folder, const std::string& path, const std::string& relative) {
    if (Interrupted()) return;
    TCliListView list;
    folder.FillList(list, false);
    if (folder.FirstCluster >= 2) OnPath.insert(folder.FirstCluster);
    for (const TListItem& item : list.Items) {
      TRow row;
      row.Item = item;
      row.IsFolder = dynamic_cast<TFATDirectory*>(item.Object) != nullptr;
      row.State = StateOf(item.Object);
      row.Path = path + "/" + item.Caption;
      row.RelativeName = relative.empty() ? item.Caption : relative + "/" + item.Caption;
      Rows.push_back(row);
      if (!Recursive || !row.IsFolder) continue;
      auto* child = static_cast<TFATDirectory*>(item.Object);
      // A lost root-area directory (cluster 0) is entered; a folder leading back
      // into one being listed is shown, not entered.
      const bool rootArea = child->FirstCluster == 0 && child->RootAreaSector != 0;
      if (!rootArea && (child->FirstCluster < 2 || OnPath.count(child->FirstCluster))) continue;
      List(*child, row.Path, row.RelativeName);
    }
    if (folder.FirstCluster >= 2) OnPath.erase(folder.FirstCluster);
  }

  std::vector<TRow> Rows;

 private:
  bool Recursive;
  std::set<uint32_t> OnPath;
};

/// The destination and FAT choice from the command line instead of a dialog.
class TCliDirSelect : public IDirSelectDialog {
 public:
  TCliDirSelect(std::string path, int fatChoice) : Forced(fatChoice) { Path = std::move(path); }
  bool Execute() override {
    const unsigned fatCopies = FatList.size() >= 2 ? static_cast<unsigned>(FatList.size() - 2) : 0;
    FatChoice = static_cast<uint8_t>(
        Forced >= 0 ? FatChoiceIndex(static_cast<uint8_t>(Forced), fatCopies) : FatIndex);
    return true;
  }
  int Forced = -1;
};

nlohmann::json EntriesJson(const std::vector<TRow>& rows) {
  nlohmann::json entries = nlohmann::json::array();
  for (const TRow& row : rows) {
    const std::vector<std::string>& sub = row.Item.SubItems;
    auto cell = [&sub](size_t i) { return i < sub.size() ? sub[i] : std::string(); };
    // The object's own size: the cell may carry the estimate mark.
    const auto* file = dynamic_cast<const TFATFile*>(row.Item.Object);
    nlohmann::json size = nullptr;
    if (!row.IsFolder && file) size = file->Size;
    nlohmann::json cluster =
        cell(2).empty() ? nlohmann::json(nullptr) : nlohmann::json(std::stoull(cell(2)));
    entries.push_back({{"path", row.Path},
                       {"name", row.Item.Caption},
                       {"kind", row.IsFolder ? "folder" : "file"},
                       {"state", StateText(row.State)},
                       {"condition", cell(3)},
                       {"size", size},
                       {"size_estimated", file != nullptr && file->SizeEstimated},
                       {"date", cell(1)},
                         {"mtime", MtimeJson<nlohmann::json>(row.Item.Object)},
                       {"cluster", cluster},
                       {"type", cell(4)}});
    AddClusterCounts(entries.back(), row.Item.Object);
  }
  return entries;
}

struct TArgs {
  std::string Source;
  std::string Clusters;
  std::string To;
  TReadModeArgs ReadMode;  ///< not given: no FAT (lost items are not described by the current FAT)
  std::string Overwrite = "ask";
  bool Recursive = false;
};

int RunFindLost(const TArgs& args) {
  TSource source;
  if (int code = OpenSource(args.Source, source); code != ExitDone) return code;
  TFATdrive& drive = *source.Drive;

  uint32_t first = 2;
  uint32_t last = drive.ClusterCount + 1;
  if (!args.Clusters.empty() && !ParseRange(args.Clusters, first, last)) {
    std::cerr << "tolvane-cli: --clusters wants FIRST-LAST, not \"" << args.Clusters << "\"\n";
    return ExitUsage;
  }
  if (int code = CheckReadMode(args.ReadMode, drive); code != ExitDone) return code;
  if (!drive.LayoutValid) {
    std::cerr << "tolvane-cli: the boot sector of drive " << source.DriveNumber
              << " gives no usable layout\n";
    return ExitNoSource;
  }

  TStatusDialog& progress = CliProgress();
  SetCurrentStatusDialog(&progress);
  FindLostData(drive, first, last, &progress);

  TLister lister(args.Recursive);
  lister.List(*drive.LostFolder, "Lost", "");

  bool failed = false;
  TSaveSession session;
  if (!args.To.empty() && !Interrupted()) {
    std::error_code error;
    std::filesystem::create_directories(args.To, error);
    if (!std::filesystem::is_directory(args.To)) {
      std::cerr << "tolvane-cli: cannot create the folder " << args.To << "\n";
      return ExitSomeFailed;
    }
    if (args.Overwrite == "all")
      CliMessages().QuestionAnswer = TMsgResult::All;
    else if (args.Overwrite == "never")
      CliMessages().QuestionAnswer = TMsgResult::No;
    std::vector<TObject*> items;
    if (drive.LostFolder->Children)
      for (const auto& child : *drive.LostFolder->Children) items.push_back(child.get());
    if (!items.empty()) {
      TCliDirSelect destination(args.To, args.ReadMode.Choice());
      SaveItems(drive, items, false, destination, &progress, &session);
    }
    failed = !session.Failed.empty();
  }

  if (CliOptions().Json) {
    nlohmann::json document = {{"read_mode", FatChoiceText(drive.FatChoice)},
                               {"entries", EntriesJson(lister.Rows)}};
    if (!args.To.empty()) {
      nlohmann::json failures = nlohmann::json::array();
      for (const TSaveFailure& failure : session.Failed)
        failures.push_back({{"path", failure.Path}, {"error", failure.Error}});
      document["saved"] = {{"files", session.Files},
                           {"folders", session.Folders},
                           {"bytes", session.Bytes},
                           {"failed", failures}};
    }
    std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::vector<std::vector<std::string>> rows = {
        {"Name", "Size", "Date modified", "Cluster", "Condition", "Type"}};
    for (const TRow& row : lister.Rows) {
      std::vector<std::string> line = {Printable(row.RelativeName) + (row.IsFolder ? "/" : "")};
      for (size_t i = 0; i < 5; ++i)
        line.push_back(i < row.Item.SubItems.size() ? Printable(row.Item.SubItems[i]) : "");
      rows.push_back(line);
    }
    PrintTable(rows, {false, true, false, true, false, false});
    if (!args.To.empty()) {
      std::cerr << "saved " << session.Files << (session.Files == 1 ? " file" : " files") << ", "
                << session.Folders << (session.Folders == 1 ? " folder" : " folders") << ", "
                << session.Bytes << " bytes to " << args.To << "\n";
      for (const TSaveFailure& failure : session.Failed)
        std::cerr << "not saved: " << Printable(failure.Path) << ": " << Printable(failure.Error)
                  << "\n";
    }
  }
  return FinishCode(failed);
}

TCommandRegistration registration(
    "find-lost",
    "Search a cluster range for lost directories and files; list (and save) what \"Lost\" holds",
    [](CLI::App& command) -> std::function<int()> {
      auto args = std::make_shared<TArgs>();
      command
          .add_option("SOURCE", args->Source,
                      "Image file or block device, optionally @N for drive N")
          ->required();
      command.add_option("--clusters", args->Clusters,
                         "Cluster range FIRST-LAST (default: the whole drive, 2 to clusters + 1)");
      command.add_option("--to", args->To, "Save everything found beneath this folder");
      AddReadModeOptions(command, args->ReadMode,
                         "when saving (default: no FAT, consecutive clusters)");
      command.add_option("--overwrite", args->Overwrite, "Existing files at the destination: ask, all or never")
          ->check(CLI::IsMember({"ask", "all", "never"}));
      command.add_flag("-r,--recursive", args->Recursive, "List the trees below lost folders too");
      return [args] { return RunFindLost(*args); };
    });

}  // namespace
