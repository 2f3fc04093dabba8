// tolvane-cli ls: a folder's list view (Name, Size, Date modified, Cluster,
// Condition, Type), filled by the same list fill as the window's list.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "cli/Cli.h"
#include "cli/EntryJson.h"
#include "cli/ListView.h"
#include "cli/Source.h"
#include "cli/TreeList.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"

namespace {

// Lists a folder, on request with the folders below it, or a single file. RunLs opens the source,
// resolves the path and collects rows in a TTreeLister, which both the JSON and the table output
// then read. A file takes the same way with one row made here. Damage met on the way is reported
// after the rows and decides the exit code, so a listing can be printed and still end as
// incomplete.
int RunLs(const std::string& sourceText, const std::string& pathText, bool recursive) {
  TSource source;
  if (int code = OpenSource(sourceText, source); code != ExitDone) return code;
  TFATdrive& drive = *source.Drive;
  TResolvedPath resolved;
  std::string error;
  if (!ResolvePath(drive, pathText, resolved, error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitUsage;
  }

  TTreeLister lister(resolved.DeletedMode, recursive);
  if (resolved.Folder) {
    lister.List(*resolved.Folder, resolved.Text);
  } else {
    // A file lists as its own row, taken from its folder's list.
    TFATDirectory* parent = resolved.File->Parent;
    TCliListView list;
    parent->FillList(list, resolved.DeletedMode);
    for (const TListItem& item : list.Items)
      if (item.Object == resolved.File) {
        TTreeRow row;
        row.Item = item;
        row.State = resolved.File->State;
        row.Path = resolved.Text;
        // No folder is listed above the file, so its relative name is the caption alone.
        row.RelativeName = item.Caption;
        lister.Rows.push_back(row);
      }
  }

  if (CliOptions().Json) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const TTreeRow& row : lister.Rows) entries.push_back(EntryJson(row));
    nlohmann::ordered_json document = {{"fat_type", FatTypeName(drive.FATType)},
                                       {"read_mode", FatChoiceText(drive.FatChoice)},
                                       {"entries", entries}};
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  } else {
    PrintTreeRows(lister.Rows);
  }
  // Both reports are made before the || below, which would otherwise skip the later ones once one
  // was true.
  const bool rootUnreadable = ReportUnreadableRoot(drive, resolved.Top);
  const bool lostEntries = ReportLostFolderSectors(drive);
  return FinishCode(ReportTooDeep(lister.TooDeep) || rootUnreadable || lostEntries);
}

TCommandRegistration registration(
    "ls",
    "List a folder as the list view shows it: Name, Size, Date modified, Cluster, Condition, Type",
    [](CLI::App& command) -> std::function<int()> {
      struct TArgs {
        std::string Source;
        std::string Path;
        bool Recursive = false;
      };
      // Shared with the returned function, since the options write to these fields after this
      // function has returned.
      auto args = std::make_shared<TArgs>();
      command
          .add_option("SOURCE", args->Source,
                      "Image file or block device, optionally @N for drive N")
          ->required();
      command.add_option("PATH", args->Path,
                         "Folder or file: Root (default), Deleted, Lost or Searched, then names");
      command.add_flag("-r,--recursive", args->Recursive, "List the folders below too");
      return [args] { return RunLs(args->Source, args->Path, args->Recursive); };
    });

}  // namespace
