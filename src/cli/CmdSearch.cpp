// tolvane-cli search: the file search over Deleted, Lost and Root; lists what it
// collected in "Searched" and, with --to, saves it.
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "cli/Cli.h"
#include "cli/CmdRecover.h"
#include "cli/EntryJson.h"
#include "cli/ListView.h"
#include "cli/Services.h"
#include "cli/Source.h"
#include "cli/TreeList.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/ReadModes.h"
#include "diskfs/Search.h"
#include "recovery/LostData.h"
#include "views/Columns.h"

// Hits deeper than listing goes are said the same way.
static_assert(MaxSearchDepth == MaxListDepth);

namespace {

/// Start is pressed as soon as the dialog shows; Ctrl-C is its Cancel button.
class TCliFindDialog : public IFindDialog {
 public:
  // Keys the original's path by the address of its copy. RunSearch later looks paths up by the
  // children of SearchedFolder, so the key has to be the copy and not the original.
  void FoundItem(const TObject& original, const TObject& copy) override {
    OriginalPaths[&copy] = ObjectPath(original);
  }
  std::string Mask;
  std::map<const TObject*, std::string> OriginalPaths;

 protected:
  // Hiding the dialog also lands here and must not start anything, hence the early return.
  // SearchMask is filled before StartRequested is raised, so a search that sees the request finds
  // its mask in place.
  void VisibilityChanged() override {
    if (!Visible) return;
    SearchMask = Mask;
    StartRequested = true;
  }
  void WaitForInput() override {
    if (Interrupted()) StopRequested = true;
  }
};

/// While the search runs, Ctrl-C stops it.
class TSearchPump : public IMessagePump {
 public:
  // Keeps a reference only, so the dialog has to outlive the pump; RunSearch declares the dialog
  // first for that reason.
  explicit TSearchPump(TCliFindDialog& dialog) : Dialog(dialog) {}
  void ProcessMessages() override {
    if (Interrupted()) Dialog.StopRequested = true;
  }

 private:
  TCliFindDialog& Dialog;
};

struct TSearchArgs {
  std::string Source;
  std::string Mask;
  bool Lost = false;
  TCliSaveOptions Save;
};

int RunSearch(const TSearchArgs& args) {
  TSource source;
  if (int code = OpenSource(args.Source, source); code != ExitDone) return code;
  TFATdrive& drive = *source.Drive;
  const bool saving = !args.Save.To.empty();
  TCliSaveOptions save = args.Save;
  save.Report.Source = args.Source;
  if (saving)
    if (int code = PrepareSave(drive, save); code != ExitDone) return code;

  // "Lost" holds only what the lost data search found; in a fresh run it is empty.
  if (args.Lost) FindLostData(drive, 2, drive.ClusterCount + 1, &CliProgress());

  TCliFindDialog dialog;
  dialog.Mask = args.Mask;
  TSearchPump pump(dialog);
  SetMessagePump(&pump);
  FindFiles(drive, dialog);
  static TCliMessagePump cliPump;
  SetMessagePump(&cliPump);

  // Rows in the order found, with the columns of the list view.
  TFATDirectory& searched = *drive.SearchedFolder;
  TCliListView list;
  searched.FillList(list, false);
  std::map<const TObject*, const TListItem*> rowOf;
  for (const TListItem& item : list.Items) rowOf[item.Object] = &item;

  std::vector<TObject*> hits;
  if (searched.Children)
    for (const auto& child : *searched.Children) hits.push_back(child.get());

  TSaveSession session;
  if (saving && !Interrupted()) {
    // Deleted hits are read as they would be from "Deleted" (by the free clusters
    // after their first one while the FAT is in use), their folders in deleted
    // mode; the others as found.
    std::vector<TCliSaveGroup> groups;
    for (TObject* hit : hits) {
      const auto* file = dynamic_cast<const TCustomFile*>(hit);
      const auto* folder = dynamic_cast<const TCustomDirectory*>(hit);
      const bool deleted = (file && file->IsDeleted()) || (folder && folder->IsDeleted());
      if (groups.empty() || groups.back().DeletedMode != deleted) groups.push_back({{}, deleted});
      groups.back().Items.push_back(hit);
    }
    RunSave(drive, groups, save, session);
  }

  if (CliOptions().Json) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (TObject* hit : hits) {
      auto found = rowOf.find(hit);
      if (found == rowOf.end()) continue;
      const bool isFolder = dynamic_cast<TFATDirectory*>(hit) != nullptr;
      const auto* file = dynamic_cast<const TCustomFile*>(hit);
      const auto* folder = dynamic_cast<const TCustomDirectory*>(hit);
      std::optional<uint64_t> size;
      if (file) size = file->Size;
      entries.push_back(EntryJson(dialog.OriginalPaths[hit], *found->second, isFolder,
                                  file     ? file->State
                                  : folder ? folder->State
                                           : StateLive,
                                  size));
    }
    nlohmann::ordered_json document = {{"fat_type", FatTypeName(drive.FATType)},
                                       {"read_mode", FatChoiceText(drive.FatChoice)},
                                       {"entries", entries}};
    // The summary keeps the sorted keys it always had.
    if (saving) document["saved"] = SaveSummaryJson(session);
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  } else {
    // The cells point into the hits' rows and paths; only the few that change
    // (a folder's "/", a character made printable) are copied.
    // The list's columns, with the hit's path where the list shows its name.
    static const std::vector<std::string> head = [] {
      std::vector<std::string> texts = ListHeadTexts();
      texts.front() = "Path";
      return texts;
    }();
    static const std::vector<bool> rightAligned = ListRightAligned();
    static const std::string none;
    constexpr size_t Columns = ListColumnCount;
    std::deque<std::string> shown;
    std::vector<const std::string*> cells;
    const auto add = [&](const std::string& text) {
      cells.push_back(IsPrintable(text) ? &text : &shown.emplace_back(Printable(text)));
    };
    for (TObject* hit : hits) {
      auto found = rowOf.find(hit);
      if (found == rowOf.end()) continue;
      const TListItem& item = *found->second;
      const std::string& path = dialog.OriginalPaths[hit];
      add(dynamic_cast<TFATDirectory*>(hit) != nullptr ? shown.emplace_back(path + "/") : path);
      for (size_t i = 0; i + 1 < Columns; ++i)
        add(i < item.SubItems.size() ? item.SubItems[i] : none);
    }
    PrintCells(
        cells.size() / Columns + 1, Columns,
        [&cells](size_t row, size_t column) -> const std::string& {
          return row == 0 ? head[column] : *cells[(row - 1) * Columns + column];
        },
        rightAligned);
    if (saving) PrintSaveSummary(session, args.Save.To);
  }
  const bool tooDeep = ReportTooDeep(dialog.TooDeep);
  const bool lostEntries =
      ReportLostFolderSectors(drive, saving ? "searched or saved" : "searched");
  return FinishCode(!session.Failed.empty() || session.Cancelled || tooDeep || lostEntries);
}

TCommandRegistration registration(
    "search",
    "Find names matching a mask (? and *, any case) under Deleted, Lost and Root; "
    "list the hits and, with --to, save them",
    [](CLI::App& command) -> std::function<int()> {
      auto args = std::make_shared<TSearchArgs>();
      command
          .add_option("SOURCE", args->Source,
                      "Image file or block device, optionally @N for drive N")
          ->required();
      command.add_option("MASK", args->Mask, "File mask, e.g. '*NOTE*.TXT'")->required();
      command.add_flag(
          "--lost", args->Lost,
          "Run the lost data search over the whole drive first, so Lost is searched too");
      command.add_option("--to", args->Save.To,
                         "Save the hits into this folder (created when missing)");
      AddReadModeOptions(command, args->Save.ReadMode, "for the data of the hits saved");
      AddReportOptions(command, args->Save.Report);
      command
          .add_option(
              "--overwrite", args->Save.Overwrite,
              "Existing files and folders when saving: ask (on a terminal, else keep), all, never")
          ->check(CLI::IsMember({"ask", "all", "never"}));
      return [args] { return RunSearch(*args); };
    });

}  // namespace
