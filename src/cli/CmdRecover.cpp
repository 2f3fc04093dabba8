// tolvane-cli recover: saves files and folders of a drive into a folder, as the
// window's Save does, with a summary of what was written and what failed.
#include "cli/CmdRecover.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/Cli.h"
#include "cli/Services.h"
#include "cli/Source.h"
#include "common/Platform.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "diskio/ReadFaults.h"
#include "recovery/LostData.h"

namespace {

/// The destination comes from --to, the FAT entry from --fat/--no-fat or the preset.
class TCliDirSelect : public IDirSelectDialog {
 public:
  // Answers the dialog without showing one: the destination is filled in, and true stands for a
  // confirmed choice.
  bool Execute() override {
    Path = Destination;
    // Two entries of the list are not FAT copies, so a list of 4 means 2 copies. A shorter list
    // gives 0, as the unsigned subtraction would wrap round.
    const unsigned fatCopies = FatList.size() >= 2 ? static_cast<unsigned>(FatList.size() - 2) : 0;
    // FatChoice receives a position in FatList and not the read mode itself, so a forced mode is
    // first turned into its index; without one the preset FatIndex stays.
    FatChoice = static_cast<uint8_t>(
        Forced >= 0 ? FatChoiceIndex(static_cast<uint8_t>(Forced), fatCopies) : FatIndex);
    return true;
  }
  std::string Destination;
  // Negative when no read mode was asked for; from 0 up it is the forced choice.
  int Forced = -1;
};

/// Yes/No/All questions by the --overwrite policy; every other message as the
/// command line answers it.
class TOverwriteMessages : public IMessages {
 public:
  explicit TOverwriteMessages(std::string policy) : Policy(std::move(policy)) {}

  // Answers only the Yes/No/All questions, and only under "all" and "never". Under "ask", and for
  // messages with other buttons, the command line's own handler decides.
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                  const std::string& text) override {
    if (buttons == TMsgButtons::YesNoAll) {
      if (Policy == "all") return TMsgResult::All;
      if (Policy == "never") {
        // An existing folder is entered with the replace flags unchanged (a box
        // closed without an answer); each existing file in it is then kept.
        const bool folderQuestion = text.rfind("This folder already contains a folder", 0) == 0;
        // The test above goes by the wording of the question. If that text changes, this must
        // change with it, or "never" would answer No for the folder instead of entering it.
        return folderQuestion ? TMsgResult::None : TMsgResult::No;
      }
    }
    // A bare carriage return would send a terminal back to the start of the line, where the next
    // part would overwrite the text.
    std::string shown = text;
    for (char& c : shown)
      if (c == '\r') c = '\n';
    return CliMessages().Show(kind, buttons, caption, shown);
  }

 private:
  std::string Policy;
};

struct TRecoverArgs {
  std::string Source;
  std::vector<std::string> Paths;
  TCliSaveOptions Save;
};

// Compares the first part of the path with a top folder's name, ignoring case. "lost/a.txt"
// matches "Lost", "Lostfiles" does not as its length differs, and a path without a slash is
// compared whole.
bool StartsWithTop(const std::string& path, const char* top) {
  std::string first = path.substr(0, path.find('/'));
  if (first.size() != std::char_traits<char>::length(top)) return false;
  // tolower is undefined for negative values, which the bytes of non-ASCII names can be where char
  // is signed; hence the casts.
  for (size_t i = 0; i < first.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(first[i])) !=
        std::tolower(static_cast<unsigned char>(top[i])))
      return false;
  return true;
}

// Works in stages: open the source and prepare the destination, fill Lost if a path needs it,
// resolve all paths into groups, then save the groups and print the summary. A failure in an early
// stage returns before any file is saved.
int RunRecover(const TRecoverArgs& args) {
  TSource source;
  if (int code = OpenSource(args.Source, source); code != ExitDone) return code;
  TFATdrive& drive = *source.Drive;
  TCliSaveOptions save = args.Save;
  save.Report.Source = args.Source;
  // Comes before the lost data search, so that an unusable destination is refused before the time
  // for a search is spent.
  if (int code = PrepareSave(drive, save); code != ExitDone) return code;

  // "Lost" holds what the lost data search finds; it runs here when a path needs it.
  for (const std::string& path : args.Paths)
    if (StartsWithTop(path, "Lost") && drive.LostFolder &&
        (!drive.LostFolder->Children || drive.LostFolder->Children->empty())) {
      // Clusters are numbered from 2, so the last one is ClusterCount + 1: 100 clusters are 2 to
      // 101. The search covers them all, so once is enough for every path.
      FindLostData(drive, 2, drive.ClusterCount + 1, &CliProgress());
      break;
    }

  // A group is a run of neighbouring paths with the same top folder. Root/a, Root/b, Deleted/c
  // make two groups; Root/a, Deleted/c, Root/b make three, as the order given is kept.
  std::vector<TCliSaveGroup> groups;
  const TFATDirectory* lastTop = nullptr;
  bool rootUnreadable = false;
  for (const std::string& path : args.Paths) {
    TResolvedPath resolved;
    std::string error;
    // All paths are resolved before RunSave starts, so one wrong path ends the command without
    // saving the others.
    if (!ResolvePath(drive, path, resolved, error)) {
      std::cerr << "tolvane-cli: " << error << "\n";
      return ExitUsage;
    }
    if (resolved.Top != lastTop)
      rootUnreadable = ReportUnreadableRoot(drive, resolved.Top) || rootUnreadable;
    // Paths from one top folder in a row are saved together, so that an All
    // answer covers them all.
    if (groups.empty() || resolved.Top != lastTop) {
      groups.push_back({});
      groups.back().DeletedMode = resolved.DeletedMode;
      lastTop = resolved.Top;
    }
    // Taken after the push_back above, which can move the groups in memory and would leave an
    // older reference dangling.
    std::vector<TObject*>& items = groups.back().Items;
    // The items are plain pointers to objects that the drive keeps, so source has to stay open
    // until the summary is printed.
    if (resolved.File) {
      items.push_back(resolved.File);
    } else if (resolved.Folder == resolved.Top) {
      // A top folder saves everything that it shows, not a folder named after it.
      EnsureChildren(*resolved.Folder, resolved.DeletedMode);
      if (resolved.Folder->Children)
        for (const auto& child : *resolved.Folder->Children) items.push_back(child.get());
    } else {
      items.push_back(resolved.Folder);
    }
  }

  TSaveSession session;
  RunSave(drive, groups, save, session);

  if (CliOptions().Json)
    std::cout << SaveSummaryJson(session, &drive)
                     .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
  else
    PrintSaveSummary(session, args.Save.To);
  // In JSON the summary's "unreadable_folder_sectors" says it; stderr says it too.
  const bool lostEntries = ReportLostFolderSectors(drive, "saved");
  // Any one of these makes the run incomplete, also when every file that was tried has been saved.
  return FinishCode(!session.Failed.empty() || session.Cancelled || rootUnreadable || lostEntries);
}

TCommandRegistration registration(
    "recover", "Save files and folders (recursively) into a folder, as the window's Save does",
    [](CLI::App& command) -> std::function<int()> {
      // The options fill these fields after this function has returned; the returned function
      // shares them and so keeps them alive.
      auto args = std::make_shared<TRecoverArgs>();
      command
          .add_option("SOURCE", args->Source,
                      "Image file or block device, optionally @N for drive N")
          ->required();
      command
          .add_option("PATH", args->Paths,
                      "Files or folders: Root (default), Deleted, Lost or Searched, then names; "
                      "a top folder alone saves everything it shows")
          ->required();
      command.add_option("--to", args->Save.To, "Destination folder (created when missing)")
          ->required();
      AddReadModeOptions(command, args->Save.ReadMode, "for the files' data");
      command
          .add_option("--overwrite", args->Save.Overwrite,
                      "Existing files and folders: ask (on a terminal, else keep), all, never")
          ->check(CLI::IsMember({"ask", "all", "never"}));
      AddReportOptions(command, args->Save.Report);
      return [args] { return RunRecover(*args); };
    });

}  // namespace

// Starts with the object's own name and puts each parent's name in front while going up, so c in b
// in a becomes "a/b/c". The guard ends the walk after 4096 steps, even if the parent links formed
// a loop.
std::string ObjectPath(const TObject& object) {
  std::string path = DisplayNameOf(object);
  const TFATDirectory* parent = ParentOf(object);
  for (size_t guard = 0; parent && guard < 4096; ++guard, parent = parent->Parent)
    path = DisplayName(parent->Name) + "/" + path;
  return path;
}

// CheckPath answers with the reason for a refusal; an empty text means that the destination can be
// used.
int CheckDestination(const TFATdrive& drive, const std::string& to) {
  if (const std::string why = OutputGuardFor(drive).CheckPath(to); !why.empty()) {
    std::cerr << "tolvane-cli: cannot save to " << to << ": " << why << "\n";
    return ExitUsage;
  }
  return ExitDone;
}

// Runs its checks in a fixed order: the read mode, an empty destination, the guard against writing
// to the source, then the folder, and the report last. Callers have to stop when the result is not
// ExitDone.
int PrepareSave(TFATdrive& drive, TCliSaveOptions& options) {
  if (int code = CheckReadMode(options.ReadMode, drive); code != ExitDone) return code;
  if (options.To.empty()) {
    std::cerr << "tolvane-cli: --to needs a folder\n";
    return ExitUsage;
  }
  // Before any folder is made: making one on the source would write to it.
  if (int code = CheckDestination(drive, options.To); code != ExitDone) return code;
  std::error_code error;
  std::filesystem::create_directories(options.To, error);
  // Whether a folder is there now is what counts, so one that existed before is accepted and the
  // result of the creation is not tested.
  if (!std::filesystem::is_directory(options.To, error)) {
    std::cerr << "tolvane-cli: cannot use " << options.To << " as the destination folder"
              << (error ? ": " + error.message() : std::string()) << "\n";
    return ExitUsage;
  }
  // The report may go into the destination folder, which exists now.
  return OpenReport(options.Report, drive);
}

// Saves group by group with one SaveItems call each, adding up in the one session, and then writes
// the report. What failed is left in the session for the caller to show and to turn into an exit
// code.
void RunSave(TFATdrive& drive, const std::vector<TCliSaveGroup>& groups,
             const TCliSaveOptions& constOptions, TSaveSession& session) {
  TCliSaveOptions options = constOptions;
  PrepareReport(options.Report, session);
  // A file size limit must show as a write failure, not end the program.
  std::signal(SIGXFSZ, SIG_IGN);
  TOverwriteMessages messages(options.Overwrite);
  // Has to be in place before the first SaveItems, whose questions are then answered by the
  // --overwrite policy.
  SetMessages(&messages);
  TCliDirSelect select;
  select.Destination = options.To;
  select.Forced = options.ReadMode.Choice();
  // One run for every group: "skip all" and Cancel hold for the whole command.
  TReadFaultRun faults;
  for (const TCliSaveGroup& group : groups) {
    // A top folder that shows nothing leaves its group empty.
    if (group.Items.empty()) continue;
    SaveItems(drive, group.Items, group.DeletedMode, select, &CliProgress(), &session);
    // Leaves the remaining groups out but not the report below, which then tells what was saved up
    // to here.
    if (session.Cancelled || Interrupted()) break;
  }
  // The messages object is local to this function, so the lasting one has to be put back before it
  // goes out of scope.
  SetMessages(&CliMessages());
  // Entered as a failure without a path, so that a missing report shows in the summary and in
  // RunRecover's exit code like a file that failed.
  if (!WriteReport(options.Report, drive, session))
    session.Failed.push_back({"", "report not written"});
}

namespace {

/// Files not saved because the read was cancelled at an unreadable sector.
size_t NotSavedCount(const TSaveSession& session) {
  size_t count = 0;
  for (const TSaveFailure& failure : session.Failed)
    count += !failure.Partial && failure.UnreadableSectors > 0;
  return count;
}

uint64_t BytesOf(const std::vector<TByteRange>& ranges) {
  uint64_t bytes = 0;
  for (const TByteRange& range : ranges) bytes += range.Count;
  return bytes;
}

}  // namespace

// Writes ranges with both ends included: First 512 and Count 512 give "512-1023". At most the
// given number is listed and the rest counted, so 10 ranges with a limit of 8 end in " and 2 more
// ranges".
std::string ByteRangesText(const std::vector<TByteRange>& ranges, size_t most) {
  std::string text;
  for (size_t i = 0; i < ranges.size() && i < most; ++i)
    text += (i ? ", " : "") + std::to_string(ranges[i].First) + "-" +
            std::to_string(ranges[i].First + ranges[i].Count - 1);
  if (ranges.size() > most) text += " and " + std::to_string(ranges.size() - most) + " more ranges";
  return text;
}

// Gives each range as first byte and count, so the bytes 512 to 1023 are [512, 512] and not the
// first and last byte of the printed text. No range is left out here.
nlohmann::json SaveFailureJson(const TSaveFailure& failure) {
  nlohmann::json ranges = nlohmann::json::array();
  for (const TByteRange& range : failure.Unreadable) ranges.push_back({range.First, range.Count});
  return {{"path", failure.Path},
          {"error", failure.Error},
          {"partial", failure.Partial},
          {"unreadable_sectors", failure.UnreadableSectors},
          {"unreadable_bytes", BytesOf(failure.Unreadable)},
          {"unreadable", ranges}};
}

// The drive may be null; its three fields are then missing from the summary, not null.
nlohmann::json SaveSummaryJson(const TSaveSession& session, const TFATdrive* drive) {
  nlohmann::json failed = nlohmann::json::array();
  for (const TSaveFailure& failure : session.Failed) failed.push_back(SaveFailureJson(failure));
  nlohmann::json summary = {{"files", session.Files},
                            {"folders", session.Folders},
                            {"invalid_dates", session.InvalidDates},
                            {"bytes", session.Bytes},
                            {"failed", failed},
                            {"damaged", session.Damaged},
                            {"unreadable", session.Unreadable},
                            {"not_saved", NotSavedCount(session)},
                            {"cancelled", session.Cancelled},
                            {"renamed", session.Renamed},
                            {"data_read_modes", session.ReadModes}};
  if (drive) {
    summary["fat_type"] = FatTypeName(drive->FATType);
    summary["read_mode"] = FatChoiceText(drive->FatChoice);
    summary["unreadable_folder_sectors"] = LostFolderSectors(*drive);
  }
  return summary;
}

// Sorts failures by what is left of the file: a part with unreadable sectors, nothing, or any
// other failure. The order of the tests matters, as the second would also catch partial files with
// unreadable sectors.
void PrintSaveFailures(const TSaveSession& session, const char* failedWord) {
  static const std::string notSaved = "not saved: ";
  for (const TSaveFailure& failure : session.Failed) {
    std::cerr << "tolvane-cli: ";
    if (failure.Partial && failure.UnreadableSectors > 0) {
      std::cerr << "partial: " << Printable(failure.Path) << ": " << Printable(failure.Error)
                << "; unreadable bytes " << ByteRangesText(failure.Unreadable, 8) << "\n";
      continue;
    }
    if (failure.UnreadableSectors > 0 || failure.Error == "cancelled") {
      // The error can already start with the words printed here; they are cut off so that they do
      // not appear twice.
      const std::string why = failure.Error.rfind(notSaved, 0) == 0
                                  ? failure.Error.substr(notSaved.size())
                                  : failure.Error;
      std::cerr << "not saved: " << Printable(failure.Path) << ": " << Printable(why) << "\n";
      continue;
    }
    // failedWord has to bring its own separator, as in "failed: ", because the path follows it
    // directly.
    std::cerr << (failure.Partial ? "saved in part: " : failedWord) << Printable(failure.Path)
              << ": " << Printable(failure.Error) << "\n";
  }
}

// Everything goes to stderr, in this order: changed names, single failures, then one line of
// totals.
void PrintSaveSummary(const TSaveSession& session, const std::string& to) {
  for (const std::string& renamed : session.Renamed)
    std::cerr << "tolvane-cli: written under a safe name: " << Printable(renamed) << "\n";
  PrintSaveFailures(session, "failed: ");
  std::cerr << "Saved " << session.Files << (session.Files == 1 ? " file" : " files") << " ("
            << session.Bytes << " bytes) and " << session.Folders
            << (session.Folders == 1 ? " folder" : " folders") << " to " << to << "; "
            << session.Failed.size() << " failed";
  // Saved whole are only the files counted first; the rest are told apart here.
  std::string parts;
  // Joins the counts that are not zero. With 2 damaged, 0 unreadable and 1 not saved the line gets
  // " (2 saved in part, 1 not saved at an unreadable sector)"; with all at zero the brackets are
  // left out.
  const auto add = [&parts](uint64_t count, const std::string& text) {
    if (count > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + text;
  };
  const size_t notSavedCount = NotSavedCount(session);
  add(session.Damaged, "saved in part");
  add(session.Unreadable, "saved with unreadable sectors zero-filled");
  add(notSavedCount, "not saved at an unreadable sector");
  if (!parts.empty()) std::cerr << " (" << parts << ")";
  // Cancelled alone does not say why; a file given up at an unreadable sector shows that it was
  // done there, otherwise it counts as an interruption.
  if (session.Cancelled)
    std::cerr << (notSavedCount > 0 ? "; cancelled at an unreadable sector" : "; interrupted");
  // Invalid dates matter only when dates were to be restored.
  if (session.RestoreDates && session.InvalidDates > 0)
    std::cerr << "; " << session.InvalidDates
              << (session.InvalidDates == 1 ? " invalid date" : " invalid dates")
              << " left as saved";
  std::cerr << "\n";
}
