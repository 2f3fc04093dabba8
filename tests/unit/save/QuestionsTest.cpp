// The Yes/No/All questions on existing destination files and folders: which
// question comes when, and what each answer does to the rest of the save.
#include <map>
#include <string>
#include <vector>

#include "SaveSupport.h"
#include "support/ImageBuilder.h"

namespace {

// Each source file holds "new:" and its own name, so a written file can be told from a kept "old"
// one and also from one filled with another file's data.
std::vector<uint8_t> NewBytes(const std::string& name) {
  std::string text = "new:" + name;
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Root: F1.TXT F2.TXT F3.TXT, DIR1 {G1.TXT G2.TXT}, DIR2 {H1.TXT}.
struct TQuestionVolume {
  TQuestionVolume() {
    Image = TImageBuilder::Make(FatType16, 5000, 1);
    const TDirRef root = Image.Root();
    // AddFile takes the raw entry name, 8 and 3 characters padded with blanks and without a dot;
    // ShortNameOf gives the "F1.TXT" form that the outcome check expects behind "new:".
    for (const char* name : {"F1      TXT", "F2      TXT", "F3      TXT"})
      Image.AddFile(root, name, NewBytes(ShortNameOf(reinterpret_cast<const uint8_t*>(name))));
    const TDirRef dir1 = Image.AddDirectory(root, "DIR1       ");
    Image.AddFile(dir1, "G1      TXT", NewBytes("G1.TXT"));
    Image.AddFile(dir1, "G2      TXT", NewBytes("G2.TXT"));
    const TDirRef dir2 = Image.AddDirectory(root, "DIR2       ");
    Image.AddFile(dir2, "H1      TXT", NewBytes("H1.TXT"));
    Device = Image.MakeDevice();
    Drive = OpenWholeDrive(*Device);
  }
  // Members are destroyed from last to first: the drive goes before the device it was opened on,
  // and the device before the image it was made from.
  TImageBuilder Image;
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

struct TQuestionCase {
  const char* Name;
  std::vector<std::string> Existing;  ///< "DIR1/" a folder, else a file holding "old"
  std::vector<std::string> Items;     ///< names in the root, in selection order
  // One answer for each entry of Asked. A surplus answer fails the test, and where one is missing
  // the recorder answers No.
  std::vector<TMsgResult> Answers;
  std::vector<std::string> Asked;              ///< "file:<path below dest>" / "folder:<name>"
  std::map<std::string, std::string> Outcome;  ///< path -> "new", "old" or "absent"
};

using R = TMsgResult;

// The rows pin down one running replace state that a folder answer overwrites. All on F1.TXT lets
// F3.TXT through unasked, but No on DIR1 in between drops that All, so F3.TXT is asked about
// again. Yes on DIR1 stays in force after the folder, so F1.TXT outside it is replaced without a
// question. A box closed without an answer leaves the state alone: a file is replaced this once
// and the next one asks, while a folder is entered and G1.TXT inside it still asks.
const TQuestionCase QuestionCases[] = {
    {"AllOnFileQuestionCoversLaterFilesAlsoInFolders",
     {"F1.TXT", "F3.TXT", "DIR1/", "DIR1/G1.TXT"},
     {"F1.TXT", "DIR1", "F3.TXT"},
     {R::All, R::Yes},
     {"file:F1.TXT", "folder:DIR1"},
     {{"F1.TXT", "new"}, {"DIR1/G1.TXT", "new"}, {"DIR1/G2.TXT", "new"}, {"F3.TXT", "new"}}},
    {"NoOnFolderQuestionSkipsItAndLaterFilesAskAgain",
     {"F1.TXT", "F3.TXT", "DIR1/", "DIR1/G1.TXT"},
     {"F1.TXT", "DIR1", "F3.TXT"},
     {R::All, R::No, R::No},
     {"file:F1.TXT", "folder:DIR1", "file:F3.TXT"},
     {{"F1.TXT", "new"}, {"DIR1/G1.TXT", "old"}, {"DIR1/G2.TXT", "absent"}, {"F3.TXT", "old"}}},
    {"NoOnFolderQuestionStillSavesTheNextItem",
     {"DIR1/", "DIR1/G1.TXT"},
     {"DIR1", "F2.TXT", "DIR2"},
     {R::No},
     {"folder:DIR1"},
     {{"DIR1/G1.TXT", "old"},
      {"DIR1/G2.TXT", "absent"},
      {"F2.TXT", "new"},
      {"DIR2/H1.TXT", "new"}}},
    {"YesOnFolderQuestionReplacesLaterFilesOutsideIt",
     {"DIR1/", "DIR1/G1.TXT", "F1.TXT"},
     {"DIR1", "F1.TXT"},
     {R::Yes},
     {"folder:DIR1"},
     {{"DIR1/G1.TXT", "new"}, {"DIR1/G2.TXT", "new"}, {"F1.TXT", "new"}}},
    {"AllOnFolderQuestionEntersLaterFoldersWithoutAsking",
     {"DIR1/", "DIR1/G1.TXT", "DIR2/", "DIR2/H1.TXT"},
     {"DIR1", "DIR2"},
     {R::All},
     {"folder:DIR1"},
     {{"DIR1/G1.TXT", "new"}, {"DIR2/H1.TXT", "new"}}},
    {"NoOnFileQuestionSkipsOnlyThatFile",
     {"F1.TXT", "F2.TXT"},
     {"F1.TXT", "F2.TXT", "F3.TXT"},
     {R::No, R::Yes},
     {"file:F1.TXT", "file:F2.TXT"},
     {{"F1.TXT", "old"}, {"F2.TXT", "new"}, {"F3.TXT", "new"}}},
    {"EscOnFileQuestionKeepsTheFile",
     {"F1.TXT"},
     {"F1.TXT"},
     {R::Cancel},
     {"file:F1.TXT"},
     {{"F1.TXT", "old"}}},
    {"FileQuestionClosedWithoutAnswerReplacesThatFileOnly",
     {"F1.TXT", "F2.TXT"},
     {"F1.TXT", "F2.TXT"},
     {R::None, R::No},
     {"file:F1.TXT", "file:F2.TXT"},
     {{"F1.TXT", "new"}, {"F2.TXT", "old"}}},
    {"FolderQuestionClosedWithoutAnswerEntersKeepingTheFlags",
     {"DIR1/", "DIR1/G1.TXT"},
     {"DIR1"},
     {R::None, R::No},
     {"folder:DIR1", "file:DIR1/G1.TXT"},
     {{"DIR1/G1.TXT", "old"}, {"DIR1/G2.TXT", "new"}}},
};

class SaveQuestions : public testing::TestWithParam<TQuestionCase> {};

TEST_P(SaveQuestions, AnswersDecideWhatIsReplaced) {
  const TQuestionCase& c = GetParam();
  TQuestionVolume volume;
  TTempDir dest;
  for (const std::string& path : c.Existing) {
    if (path.back() == '/')
      fs::create_directories(dest.Path + "/" + path);
    else
      WriteFileBytes(dest.Path + "/" + path, "old");
  }
  std::vector<TObject*> items;
  for (const std::string& name : c.Items)
    items.push_back(ChildByName(*volume.Drive->RootFolder, name));
  // ChildByName gives null for a name not in the root, so a mistyped row stops here before the
  // null reaches SaveItems.
  ASSERT_EQ(std::count(items.begin(), items.end(), nullptr), 0);

  TScriptedMessages messages;
  messages.Answers.assign(c.Answers.begin(), c.Answers.end());
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TStatusDialog status;
  SaveItems(*volume.Drive, items, false, select, &status, nullptr);

  std::vector<std::string> asked;
  for (std::string tag : messages.Tags()) {
    const std::string prefix = dest.Path + "/";
    // A file question quotes the full path, a folder question the bare name. With /tmp/x as
    // destination, "file:/tmp/x/DIR1/G1.TXT" becomes "file:DIR1/G1.TXT", while "folder:DIR1" stays
    // as it is.
    if (size_t at = tag.find(prefix); at != std::string::npos) tag.erase(at, prefix.size());
    asked.push_back(tag);
  }
  EXPECT_EQ(asked, c.Asked);
  EXPECT_TRUE(messages.Answers.empty()) << "an answer was left over";
  for (const auto& [path, outcome] : c.Outcome) {
    const std::string full = dest.Path + "/" + path;
    if (outcome == "absent") {
      EXPECT_FALSE(fs::exists(full)) << path;
    } else {
      // For "DIR1/G1.TXT" the slash is at 4 and the name starts at 5. Without a slash rfind gives
      // npos, and npos + 1 wraps to 0, so "F1.TXT" is taken whole.
      const std::string name = path.substr(path.rfind('/') + 1);
      EXPECT_EQ(ReadWholeFile(full), outcome == "old" ? "old" : "new:" + name) << path;
    }
  }
}

// GoogleTest builds the test names from Name, so each has to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Answers, SaveQuestions, testing::ValuesIn(QuestionCases),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(SaveQuestionTexts, AreTheFixedTextsWithFullPathOrFolderName) {
  TQuestionVolume volume;
  TTempDir dest;
  WriteFileBytes(dest.Path + "/F1.TXT", "old");
  fs::create_directories(dest.Path + "/DIR1");
  TScriptedMessages messages;
  messages.Answers = {R::No, R::No};
  TFixedDirSelect select;
  select.Destination = dest.Path;
  SaveItems(*volume.Drive,
            {ChildByName(*volume.Drive->RootFolder, "F1.TXT"),
             ChildByName(*volume.Drive->RootFolder, "DIR1")},
            false, select, nullptr, nullptr);
  ASSERT_EQ(messages.Shown.size(), 2u);
  // Tags() recognises this question by its opening words and takes the part between the first two
  // quotes, so a change of wording has to be made there too.
  EXPECT_EQ(messages.Shown[0].Text,
            "This folder already contains a file called '" + dest.Path +
                "/F1.TXT'.\r\rWould you like to replace the existing file?");
  EXPECT_EQ(messages.Shown[0].Buttons, TMsgButtons::YesNoAll);
  EXPECT_EQ(messages.Shown[0].Kind, TMsgKind::Confirmation);
  EXPECT_EQ(messages.Shown[1].Text,
            "This folder already contains a folder called 'DIR1'\r\rIf the files in the existing "
            "folder have the "
            "same name as files you are saving, do you want to replace the existing files?");
}

// A question's time is not counted as working time.
TEST(SaveQuestionTexts, EachQuestionRestartsTheTimeEstimate) {
  TQuestionVolume volume;
  TTempDir dest;
  WriteFileBytes(dest.Path + "/F2.TXT", "old");
  TScriptedMessages messages;
  messages.Answers = {R::Yes};
  TStatusDialog status;
  // Stands in front of the recorder and sets a nonzero tick while the question is open. Without it
  // the tick could be 0 all along and the check at the end would prove nothing.
  struct TWatch : IMessages {
    TStatusDialog* Status = nullptr;
    IMessages* Inner = nullptr;
    TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                    const std::string& text) override {
      Status->EstimateTick = 12345;  // as if a measurement were running
      return Inner->Show(kind, buttons, caption, text);
    }
  } watch;
  watch.Status = &status;
  watch.Inner = &messages;
  // Has to follow the construction of messages, whose constructor installs itself as the receiver.
  SetMessages(&watch);
  bool replace = false;
  SaveFile(*dynamic_cast<TFATFile*>(ChildByName(*volume.Drive->RootFolder, "F2.TXT")),
           dest.Path + "/", 1, &status, replace);
  // The watch is declared after messages and so destroyed before it; putting the recorder back
  // first avoids a dangling receiver.
  SetMessages(&messages);
  // Holds only if the tick is cleared after Show has set it to 12345 during the question.
  EXPECT_EQ(status.EstimateTick, 0u);
  EXPECT_EQ(ReadWholeFile(dest.Path + "/F2.TXT"), "new:F2.TXT");
}

TEST(SaveChoosing, CancelledFolderDialogDoesNothing) {
  TQuestionVolume volume;
  TTempDir dest;
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  select.Cancel = true;
  TStatusDialog status;
  SaveItems(*volume.Drive, ChildrenOf(*volume.Drive->RootFolder, false), false, select, &status,
            nullptr);
  EXPECT_EQ(select.Runs, 1);
  // Counts the BeginSave calls, which may come only after the dialog was accepted.
  EXPECT_EQ(select.Begun, 0) << "the main window stays enabled";
  EXPECT_FALSE(status.Visible);
  EXPECT_EQ(status.Caption, "");
  EXPECT_TRUE(Snapshot(dest.Path).empty());
}

TEST(SaveChoosing, FatListAndPresetFollowTheSelectedFolder) {
  TQuestionVolume volume;
  TTempDir dest;
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  // Each SaveItems call in this test ends at the dialog, so one chooser serves them all: the
  // preset is set anew and nothing is written.
  select.Cancel = true;
  volume.Drive->FatChoice = 2;  // FAT 2 chosen in the drive dialog: the list must preset it
  std::vector<TObject*> items = {ChildByName(*volume.Drive->RootFolder, "F1.TXT")};
  SaveItems(*volume.Drive, items, false, select, nullptr, nullptr);
  EXPECT_EQ(select.FatList,
            (std::vector<std::string>{"no FAT (consecutive)", "FAT 1", "FAT 2", "free clusters"}));
  EXPECT_EQ(select.FatIndex, 2);
  // Under "Deleted" the FAT in use tells which clusters are free.
  SaveItems(*volume.Drive, items, true, select, nullptr, nullptr);
  // "free clusters" is the fourth entry of the list, counted from 0.
  EXPECT_EQ(select.FatIndex, 3);
  volume.Drive->FatChoice = 0;  // "no" in the drive dialog
  SaveItems(*volume.Drive, items, true, select, nullptr, nullptr);
  // With no FAT in use the free clusters are not known, so the preset falls back to 0 instead of
  // 3.
  EXPECT_EQ(select.FatIndex, 0);
  volume.Drive->FatChoice = 2;  // back to FAT 2 for the lost item below

  // Items under "Lost" are not described by the FAT either.
  auto lost = std::make_unique<TFATFile>();
  lost->Name = "FILE0001.TXT";
  lost->Drive = volume.Drive.get();
  lost->State = StateLost;
  TObject* lostFile = volume.Drive->LostFolder->AddChild(std::move(lost));
  SaveItems(*volume.Drive, {lostFile}, false, select, nullptr, nullptr);
  // The drive's choice is 2 at this point, so 0 shows that a lost item overrides it.
  EXPECT_EQ(select.FatIndex, 0);
}

}  // namespace
