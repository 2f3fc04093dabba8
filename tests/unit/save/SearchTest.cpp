// The file search: what counts as a hit in Deleted, Lost and Root, the order of
// the three visits, the copies in "Searched", the dialog's list and Cancel.
#include <string>
#include <vector>

#include "SaveSupport.h"
#include "diskfs/Search.h"
#include "settings/Options.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"
#include "support/OptionsScope.h"

namespace {

/// Presses Start with `Mask` (or Cancel) after letting messages run twice.
class TTestFindDialog : public IFindDialog {
 public:
  std::string Mask;
  bool PressCancel = false;
  // Counts the calls of WaitForInput. The first call returns with neither flag set, so FindFiles
  // has to come back for a second before it gets an answer.
  int Rounds = 0;
  int Resets = 0;

 protected:
  void ResetControls() override { ++Resets; }
  void WaitForInput() override {
    if (++Rounds < 2) return;
    if (PressCancel) {
      StopRequested = true;
    } else {
      SearchMask = Mask;
      StartRequested = true;
    }
  }
};

// Root: A.TXT, deleted GONE.TXT, ABC, AC, folder OLD.TXT {NOTE.TXT, deleted WAS.TXT},
// deleted folder BIN.TXT {deleted Q.TXT}; a lost folder {L.TXT} reachable only from "Lost".
class SearchVolume : public testing::Test {
 protected:
  void SetUp() override {
    // Fixes what stands in for the overwritten first character of a deleted name: GONE.TXT is
    // listed as _ONE.TXT, and the expected names in the tests depend on it.
    AppOptions().DeletedUseMultiByte = false;
    AppOptions().DeletedCharAnsi = "_";
    TImageBuilder& b = Image;
    b = TImageBuilder::Make(FatType16, 5000, 1);
    const TDirRef root = b.Root();
    // Has to be the first entry in the root, because its attribute is later changed at offset
    // DIR_Attr of the root's first sector, which is where the first entry lies.
    const TDirRef lost = b.AddDirectory(root, "ZLOST      ");
    b.AddFile(lost, "L       TXT", AsBytes("l"));
    // Its entry becomes a volume label: the folder is no longer reachable.
    b.SectorData(b.RootDirSector())[DIR_Attr] = AttrVolumeLabel;
    b.AddFile(root, "A       TXT", AsBytes("a"));
    b.AddFile(root, "GONE    TXT", AsBytes("gone"), "", true);
    b.AddFile(root, "ABC        ", AsBytes("abc"));
    b.AddFile(root, "AC         ", AsBytes("ac"));
    const TDirRef old = b.AddDirectory(root, "OLD     TXT");
    b.AddFile(old, "NOTE    TXT", AsBytes("note"));
    b.AddFile(old, "WAS     TXT", AsBytes("was"), "", true);
    const TDirRef bin = b.AddDirectory(root, "BIN     TXT", 1, "", true);
    b.AddFile(bin, "Q       TXT", AsBytes("q"), "", true);
    Device = b.MakeDevice();
    Drive = OpenWholeDrive(*Device);
    auto lostFolder = std::make_unique<TFATDirectory>();
    lostFolder->Name = "DIR00001";
    lostFolder->Drive = Drive.get();
    lostFolder->FirstCluster = lost.Cluster;
    lostFolder->State = StateLost;
    Drive->LostFolder->AddChild(std::move(lostFolder));
  }

  std::vector<std::string> SearchedNames() const {
    std::vector<std::string> names;
    if (Drive->SearchedFolder->Children)
      for (const auto& child : *Drive->SearchedFolder->Children)
        names.push_back(DisplayNameOf(*child));
    return names;
  }

  TOptionsScope Options;
  TImageBuilder Image;
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
  TScriptedMessages Messages;
};

TEST_F(SearchVolume, VisitsDeletedThenLostThenRoot) {
  TTestFindDialog dialog;
  dialog.Mask = "*.txt";
  ASSERT_TRUE(FindFiles(*Drive, dialog));

  // Deleted gives four hits: _ONE.TXT, then _AS.TXT from inside the live OLD.TXT, then the folder
  // _IN.TXT and its _.TXT. Lost gives L.TXT. Root gives A.TXT, then OLD.TXT ahead of its own
  // NOTE.TXT. ABC and AC have no extension, and the deleted entries are not repeated under Root.
  const std::vector<std::string> expected = {"_ONE.TXT", "_AS.TXT", "_IN.TXT", "_.TXT",
                                             "L.TXT",    "A.TXT",   "OLD.TXT", "NOTE.TXT"};
  EXPECT_EQ(dialog.Found, expected);
  EXPECT_EQ(SearchedNames(), expected);
  EXPECT_EQ(dialog.Hits, "8");
  EXPECT_FALSE(dialog.Visible);
  EXPECT_EQ(dialog.Resets, 1);

  // Copies: parent "Searched", the found entry's fields, folders unloaded.
  TFATDirectory& searched = *Drive->SearchedFolder;
  auto* gone = dynamic_cast<TFATFile*>((*searched.Children)[0].get());
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->Parent, &searched);
  EXPECT_EQ(gone->State, StateDeleted);
  EXPECT_EQ(gone->Size, 4u);
  auto* bin = dynamic_cast<TFATDirectory*>((*searched.Children)[2].get());
  ASSERT_NE(bin, nullptr);
  EXPECT_TRUE(bin->IsDeleted());
  EXPECT_EQ(bin->Children, nullptr);
  EXPECT_FALSE(bin->TreeFilled);
  auto* lostFile = dynamic_cast<TFATFile*>((*searched.Children)[4].get());
  ASSERT_NE(lostFile, nullptr);
  EXPECT_EQ(AsText(std::vector<uint8_t>(lostFile->Name.begin(), lostFile->Name.end())), "L.TXT");

  // The visits loaded folders for themselves and dropped them again.
  EXPECT_EQ(Drive->RootFolder->Children, nullptr);
  EXPECT_EQ(Drive->DeletedFolder->Children, nullptr);
}

TEST_F(SearchVolume, LiveFolderCountsUnderRootOnly) {
  TTestFindDialog dialog;
  // The Deleted visit walks through this live folder to reach WAS.TXT but must not report it, or
  // the list would hold it twice.
  dialog.Mask = "OLD.*";
  ASSERT_TRUE(FindFiles(*Drive, dialog));
  EXPECT_EQ(dialog.Found, (std::vector<std::string>{"OLD.TXT"}));
  ASSERT_EQ(Drive->SearchedFolder->Children->size(), 1u);
  EXPECT_NE(dynamic_cast<TFATDirectory*>((*Drive->SearchedFolder->Children)[0].get()), nullptr);
}

TEST_F(SearchVolume, SingleWildcardNeedsExactlyOneCharacter) {
  TTestFindDialog dialog;
  // ABC fits with B for the question mark, while AC leaves nothing for it. The lower-case mask
  // also shows that case is ignored.
  dialog.Mask = "a?c";
  ASSERT_TRUE(FindFiles(*Drive, dialog));
  EXPECT_EQ(dialog.Found, (std::vector<std::string>{"ABC"}));
}

TEST_F(SearchVolume, NewSearchReplacesHitsAndCancelledDialogKeepsThem) {
  TTestFindDialog first;
  first.Mask = "A*";
  ASSERT_TRUE(FindFiles(*Drive, first));
  EXPECT_EQ(SearchedNames(), (std::vector<std::string>{"A.TXT", "ABC", "AC"}));

  TTestFindDialog cancelled;
  cancelled.PressCancel = true;
  // False means that no search was started, so the earlier hits must not be cleared before the
  // dialog has been answered.
  EXPECT_FALSE(FindFiles(*Drive, cancelled));
  EXPECT_FALSE(cancelled.Visible);
  EXPECT_EQ(SearchedNames(), (std::vector<std::string>{"A.TXT", "ABC", "AC"}));

  TTestFindDialog nothing;
  nothing.Mask = "*.none";
  // Set by hand, so that the last check shows the flag being cleared even by a search that finds
  // nothing.
  Drive->SearchedFolder->TreeFilled = true;
  EXPECT_TRUE(FindFiles(*Drive, nothing));
  EXPECT_TRUE(SearchedNames().empty());
  EXPECT_FALSE(Drive->SearchedFolder->TreeFilled);
}

TEST_F(SearchVolume, CancelKeepsHitsSoFarAndLooksAtNothingMore) {
  TTestFindDialog dialog;
  dialog.Mask = "*";
  TActionPump pump;
  // Runs while messages are pumped during the search and requests the stop as soon as one hit is
  // listed. The mask * fits the other entries too, so a late stop would show as a second name.
  pump.Action = [&dialog] {
    if (!dialog.Found.empty()) dialog.StopRequested = true;
  };
  // A stop during the search still returns true, unlike Cancel in the dialog before the start.
  ASSERT_TRUE(FindFiles(*Drive, dialog));
  EXPECT_EQ(dialog.Found, (std::vector<std::string>{"_ONE.TXT"}));
  EXPECT_EQ(SearchedNames(), (std::vector<std::string>{"_ONE.TXT"}));
  EXPECT_EQ(dialog.Scanning, "Deleted");
}

TEST(FindDialog, ListScrollsToShowTheLastFiveHits) {
  TTestFindDialog dialog;
  for (int i = 1; i <= 7; ++i) dialog.AddFound("HIT" + std::to_string(i));
  EXPECT_EQ(dialog.Found.size(), 7u);
  // Seven hits in a list five high put the top at 7 - 5 = 2, counted from 0, so HIT3 to HIT7 are
  // in view.
  EXPECT_EQ(dialog.TopIndex, 2);
  EXPECT_EQ(dialog.Found[static_cast<size_t>(dialog.TopIndex)], "HIT3");
  EXPECT_EQ(dialog.Hits, "7");
}

// The search on a real image: matching ignores case, and hits save like any entry.
TEST(SearchMtools, FindsTxtInEveryTopFolderAndTheHitsSave) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat/mtools not installed";
  TOptionsScope options;
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(8000, 16, 1)) << image.LastError;
  ASSERT_TRUE(image.MakeDir("/DOCS"));
  ASSERT_TRUE(image.CopyIn("/DOCS/Readme.txt", AsBytes("readme")));
  ASSERT_TRUE(image.CopyIn("/KEEP.BIN", AsBytes("bin")));
  ASSERT_TRUE(image.CopyIn("/Old notes.txt", AsBytes("old notes")));
  ASSERT_TRUE(image.Delete("/Old notes.txt"));
  TOpenedImage opened = OpenImageFile(image.ImagePath);
  TScriptedMessages messages;
  TTestFindDialog dialog;
  dialog.Mask = "*.TXT";
  ASSERT_TRUE(FindFiles(*opened.Drive, dialog));
  // Old notes.txt keeps its first letter because a long name is stored in entries of its own,
  // whose characters survive deletion. It comes from the Deleted visit and so precedes Readme.txt,
  // which lies in DOCS under Root.
  EXPECT_EQ(dialog.Found, (std::vector<std::string>{"Old notes.txt", "Readme.txt"}));

  TTempDir dest;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  std::vector<TObject*> hits;
  // Plain pointers into the Searched folder, which owns the copies; another search would replace
  // the copies and leave these dangling.
  for (const auto& child : *opened.Drive->SearchedFolder->Children) hits.push_back(child.get());
  // The flag after the items differs, true for the deleted hit and false for the live one, so each
  // is saved by its own call. No status dialog or session is passed.
  SaveItems(*opened.Drive, {hits[0]}, true, select, nullptr, nullptr);
  SaveItems(*opened.Drive, {hits[1]}, false, select, nullptr, nullptr);
  EXPECT_EQ(Snapshot(dest.Path), (std::map<std::string, std::string>{{"Old notes.txt", "old notes"},
                                                                     {"Readme.txt", "readme"}}));
}

}  // namespace
