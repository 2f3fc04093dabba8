// What a save does when things go wrong: Cancel, unreadable sources, failing
// writes and folders, hostile names from the disk, links at the destination and
// directory trees that lead back into themselves. No partial file is ever left.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "SaveSupport.h"
#include "common/Log.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"

namespace {

// Fill Image first, then call Open: Root dereferences Drive, which is null until then.
struct TVolume {
  explicit TVolume(TImageBuilder image) : Image(std::move(image)) {}
  // The device has to exist before the drive, which is opened on it by reference.
  void Open() {
    Device = Image.MakeDevice();
    Drive = OpenWholeDrive(*Device);
  }
  TFATDirectory& Root() { return *Drive->RootFolder; }
  // Destruction runs in reverse order, so the drive goes before the device it was opened on. Keep
  // Drive declared last.
  TImageBuilder Image;
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

TEST(SaveCancel, DuringALargeFileDeletesItAndStartsNothingMore) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 4));
  // One MiB; the file must be longer than four chunks, or the position limit below would not show
  // that it stopped early.
  const std::vector<uint8_t> big = SeededBytes(1 << 20, 1);
  volume.Image.AddFile(volume.Image.Root(), "BIG     BIN", big);
  volume.Image.AddFile(volume.Image.Root(), "AFTER   TXT", AsBytes("after"));
  const TDirRef later = volume.Image.AddDirectory(volume.Image.Root(), "LATER      ");
  volume.Image.AddFile(later, "X       TXT", AsBytes("x"));
  volume.Open();

  TTempDir dest;
  // The message and pump objects are not handed to SaveItems, so they have to be in place before
  // the call.
  TScriptedMessages messages;
  TSteppingTick tick;
  TStatusDialog status;
  TActionPump pump;
  // Presses Cancel once three chunks are done. The test is "at least" rather than "equal", so a
  // position that jumps past the mark still cancels.
  pump.Action = [&status] {
    if (status.Position >= 3 * SaveChunkSize) status.CancelBtnClick();
  };
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TSaveSession session;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, &status, &session);

  EXPECT_TRUE(Snapshot(dest.Path).empty()) << "nothing of the cancelled save stays";
  // Cancel comes at three chunks or later, and one chunk already under way may still finish, hence
  // four.
  EXPECT_LE(status.Position, 4 * SaveChunkSize) << "the file stops after the chunk that saw Cancel";
  EXPECT_TRUE(session.Cancelled);
  EXPECT_EQ(session.Files, 0u);
  // Cancelling is the user's choice and not a failure, so no box may appear.
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_FALSE(status.Visible);
  // The begin and end calls on the destination must stay paired, on the cancelled path too.
  EXPECT_EQ(select.Begun, 1);
  EXPECT_EQ(select.Ended, 1);
  EXPECT_EQ(status.Caption, "Saving files...");
}

TEST(SaveCancel, DuringTheSizeCountWritesNothing) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  const TDirRef docs = volume.Image.AddDirectory(volume.Image.Root(), "DOCS       ");
  volume.Image.AddFile(docs, "A       TXT", AsBytes("a"));
  // An empty folder, needed because the pump runs when the count visits a folder below DOCS.
  volume.Image.AddDirectory(docs, "SUB        ");
  volume.Image.AddFile(volume.Image.Root(), "B       TXT", AsBytes("b"));
  volume.Open();
  TTempDir dest;
  TScriptedMessages messages;
  TStatusDialog status;
  TActionPump pump;  // runs at each folder that the count visits (SUB)
  // Cancels without any condition, so the first folder visited ends the count.
  pump.Action = [&status] { status.CancelBtnClick(); };
  TFixedDirSelect select;
  select.Destination = dest.Path;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, &status, nullptr);
  // Not even the folder DOCS is made, because the count comes before the first write.
  EXPECT_TRUE(Snapshot(dest.Path).empty());
  EXPECT_FALSE(status.Visible);
}

TEST(SaveReadFailure, WarnsDeletesTheFileAndGoesOn) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  // Only the directory record is added, with no chain or data behind it. It claims 5000 bytes from
  // cluster 60000, and both numbers come back in the warning.
  volume.Image.AddRecord(volume.Image.Root(),
                         TImageBuilder::MakeEntry("BADCLUS BIN", AttrArchive, 60000, 5000));
  // Added after the bad file, so finding it saved shows that the loop went past the failure.
  volume.Image.AddFile(volume.Image.Root(), "GOOD    TXT", AsBytes("good"));
  volume.Open();
  TTempDir dest;
  TScriptedMessages messages;
  TStatusDialog status;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TSaveSession session;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, &status, &session);

  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0].Text,
            "Could not read source file! (dev:memory, cluster:60000, size: 5000)");
  EXPECT_EQ(messages.Shown[0].Kind, TMsgKind::Warning);
  EXPECT_EQ(Snapshot(dest.Path), (std::map<std::string, std::string>{{"GOOD.TXT", "good"}}));
  // The session names the file by its path on the volume, not at the destination.
  ASSERT_EQ(session.Failed.size(), 1u);
  EXPECT_EQ(session.Failed[0].Path, "Root/BADCLUS.BIN");
}

// Each row makes writing one file fail; the write warning names it, nothing of it stays
// and the next file is saved.
struct TWriteCase {
  // Used as the test's name suffix, so only letters, digits and underscores will do, and unique.
  // "ReadOnlyFolder" is also compared in the test body, so rename both together.
  const char* Name;
  std::function<void(TImageBuilder&)> AddVictim;  ///< adds the file that cannot be written
  std::string VictimName;                         ///< its destination name
  // Sets up the obstacle in the destination folder before the first snapshot; may be empty.
  std::function<void(const std::string& dest)> Prepare;
};

// The first row puts a folder with something in it where the file should go, so it can be neither
// opened for writing nor replaced by a rename. The second takes away write permission (0555), so
// no new entry can be created.
const TWriteCase WriteCases[] = {
    {"FolderInTheWay",
     [](TImageBuilder& b) { b.AddFile(b.Root(), "VICTIM  TXT", AsBytes("victim")); }, "VICTIM.TXT",
     [](const std::string& dest) { fs::create_directories(dest + "/VICTIM.TXT/keep"); }},
    {"ReadOnlyFolder",
     [](TImageBuilder& b) { b.AddFile(b.Root(), "VICTIM  TXT", AsBytes("victim")); }, "VICTIM.TXT",
     [](const std::string& dest) { ::chmod(dest.c_str(), 0555); }},
};

// Carries only the row. The plain TEST of the same suite name below does not use this class, and
// the rows are registered under the prefix "Causes/", which keeps the two apart.
class SaveWriteFailure : public testing::TestWithParam<TWriteCase> {};

TEST_P(SaveWriteFailure, WarnsAndLeavesNoPartialFile) {
  const TWriteCase& c = GetParam();
  // Root may write into a 0555 folder, so the save would succeed and the row would fail for the
  // wrong reason.
  if (std::string(c.Name) == "ReadOnlyFolder" && ::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind root";
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  c.AddVictim(volume.Image);
  volume.Open();
  TTempDir outer;
  const std::string dest = outer.Sub("dest");
  if (c.Prepare) c.Prepare(dest);
  // Taken after Prepare, because the destination is not empty in every row: the obstacle itself
  // must survive unchanged.
  const auto before = Snapshot(dest);
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest;
  TSaveSession session;
  // Runs without a status dialog, which the save has to accept as null. The folder's mode is
  // restored straight afterwards, so that it can be written to and removed again.
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, &session);
  ::chmod(dest.c_str(), 0755);

  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0].Text,
            "Could not write to destination file: " + dest + "/" + c.VictimName + "!");
  EXPECT_EQ(Snapshot(dest), before);
  EXPECT_EQ(session.Files, 0u);
  ASSERT_EQ(session.Failed.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Causes, SaveWriteFailure, testing::ValuesIn(WriteCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// A destination that runs out of room: the file size limit in a child process.
TEST(SaveWriteFailure, FullDestinationDeletesThePartialFileAndSavesTheNext) {
  // The size limit binds a whole process and a lowered hard limit cannot be raised again without
  // privilege, so the save runs in a forked child and the parent checks the folder.
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 4));
  volume.Image.AddFile(volume.Image.Root(), "BIG     BIN", SeededBytes(200000, 3));
  volume.Image.AddFile(volume.Image.Root(), "SMALL   TXT", AsBytes("small"));
  volume.Open();
  TTempDir dest;
  // The child's messages live in its own memory after the fork; the pipe brings their text back.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // Passing the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets the
    // write fail with EFBIG, an ordinary error for the save to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit of 100000 bytes: BIG.BIN with 200000 fails about half way, after data
    // has reached the disk, while the 5 bytes of SMALL.TXT fit.
    struct rlimit limit {
      100000, 100000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TScriptedMessages messages;
    TFixedDirSelect select;
    select.Destination = dest.Path;
    SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, nullptr);
    // The child reports by text and not by assertions, whose failures would stay in its own copy
    // of the test. It leaves through _exit, so no destructor runs there and the parent still finds
    // its destination folder.
    std::string report;
    for (const auto& box : messages.Shown) report += box.Text + "\n";
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  // Ends when the last write end is closed, which is why the parent closes its own first. Reading
  // before waitpid also keeps a child with a long report from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal or stopped by a crash is caught here, before its report is judged.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Compares the whole report, so a second warning, for SMALL.TXT say, would fail as well.
  EXPECT_EQ(report, "Could not write to destination file: " + dest.Path + "/BIG.BIN!\n");
  EXPECT_EQ(Snapshot(dest.Path), (std::map<std::string, std::string>{{"SMALL.TXT", "small"}}));
}

TEST(SaveFolderFailure, WarnsOnceThenForEachFileInside) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  const TDirRef dir = volume.Image.AddDirectory(volume.Image.Root(), "DIR1       ");
  volume.Image.AddFile(dir, "G1      TXT", AsBytes("g1"));
  volume.Image.AddFile(dir, "G2      TXT", AsBytes("g2"));
  volume.Open();
  TTempDir dest;
  // A plain file holds the folder's name, so the folder cannot be created.
  WriteFileBytes(dest.Path + "/DIR1", "a file where the folder should go");
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, nullptr);
  // The save still walks into the failed folder: its own warning comes first, then one for each
  // file in directory order.
  EXPECT_EQ(messages.Tags(),
            (std::vector<std::string>{
                "warn:Could not create directory: " + dest.Path + "/DIR1!",
                "warn:Could not write to destination file: " + dest.Path + "/DIR1/G1.TXT!",
                "warn:Could not write to destination file: " + dest.Path + "/DIR1/G2.TXT!"}));
  EXPECT_EQ(ReadWholeFile(dest.Path + "/DIR1"), "a file where the folder should go");
}

TEST(SaveNames, DestinationNameReplacesWhatCannotBeOneComponent) {
  struct TRow {
    std::string Display, Expected;
    bool Replaced;
  };
  // Only "." and ".." as whole names lose their dots, so "..." stays and "../../x" changes just
  // its slashes. The name with a NUL needs its length of 3 given, or the string would end after
  // "x".
  const TRow rows[] = {
      {"", "_", true},
      {".", "_", true},
      {"..", "__", true},
      {"a/b", "a_b", true},
      {"../../x", ".._.._x", true},
      {std::string("x\0y", 3), "x_y", true},
      {"...", "...", false},
      {"_ONE.TXT", "_ONE.TXT", false},
      {"Café", "Café", false},
      {"日本語.txt", "日本語.txt", false},
  };
  for (const TRow& row : rows) {
    bool replaced = false;
    EXPECT_EQ(DestinationName(row.Display, replaced), row.Expected) << row.Display;
    EXPECT_EQ(replaced, row.Replaced) << row.Display;
  }
}

TEST(SaveNames, LongUtf8NamesAreCutAtACharacterBeforeTheExtension) {
  // 200 "é" take 400 bytes of UTF-8, more than a Linux file name holds.
  std::string longName;
  // Each "é" is two bytes.
  for (int i = 0; i < 200; ++i) longName += "é";
  bool replaced = false;
  const std::string cut = DestinationName(longName + ".txt", replaced);
  EXPECT_TRUE(replaced);
  // The extension takes 4 of the 255 bytes and leaves 251. 125 characters fill 250, and a 126th
  // would make 256 in all.
  EXPECT_EQ(cut.size(), 254u);  // 125 whole characters and ".txt"
  EXPECT_EQ(cut.substr(0, 4), "éé");
  EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
  // Byte 255 falls inside "本": the cut goes before it.
  EXPECT_EQ(DestinationName(std::string(250, 'x') + "日本", replaced),
            std::string(250, 'x') + "日");
  // Exactly at the limit, so nothing is cut.
  EXPECT_EQ(DestinationName(std::string(255, 'a'), replaced).size(), 255u);
  // The flag was true after the first cut, so this also shows that the function clears it when a
  // name stays as it is.
  EXPECT_FALSE(replaced);

  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  volume.Image.AddFile(volume.Image.Root(), "EEEEEE~1TXT", AsBytes("long"), longName + ".txt");
  volume.Open();
  TTempDir outer;
  const std::string dest = outer.Sub("dest");
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest;
  TSaveSession session;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, &session);
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_EQ(Snapshot(dest), (std::map<std::string, std::string>{{cut, "long"}}));
  // A cut name counts as a rename, though no box tells of it.
  EXPECT_EQ(session.Renamed.size(), 1u);
}

TEST(SaveNames, HostileNamesStayInsideTheDestination) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  TImageBuilder& b = volume.Image;
  // Lays a file down by hand: one cluster, a chain of that cluster alone, the data, then the
  // record under both names. The data must therefore fit in a single cluster.
  auto longFile = [&b](const std::string& longName, const char* shortName,
                       const std::string& data) {
    const uint32_t cluster = b.AllocateClusters(1)[0];
    b.SetChain({cluster});
    b.WriteData({cluster}, AsBytes(data));
    b.AddLongNameEntry(b.Root(), longName,
                       TImageBuilder::MakeEntry(shortName, AttrArchive, cluster,
                                                static_cast<uint32_t>(data.size())));
  };
  longFile("../../x", "X~1        ", "up two");
  longFile("a/b", "AB~1       ", "slash");
  longFile("..", "DOTDOT~1   ", "dotdot");
  longFile(".", "DOT~1      ", "dot");
  // The explicit length of 11 keeps the NUL inside the short name; without it the string would end
  // after "AB".
  b.AddFile(b.Root(), std::string("AB\0D    TXT", 11), AsBytes("nul"));
  const TDirRef evil = b.AddDirectory(b.Root(), "EVIL~1     ", 1, "../../evil");
  b.AddFile(evil, "IN      TXT", AsBytes("inside"));
  volume.Open();

  TTempDir outer;
  const std::string dest = outer.Sub("dest");
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest;
  TSaveSession session;
  DebugLog().ClearLines();
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, &session);

  // Taken one level above the destination, so an entry that landed beside it would show up too.
  EXPECT_EQ(Snapshot(outer.Path),
            (std::map<std::string, std::string>{{"dest", "<dir>"},
                                                {"dest/.._.._x", "up two"},
                                                {"dest/a_b", "slash"},
                                                {"dest/__", "dotdot"},
                                                {"dest/_", "dot"},
                                                {"dest/AB_D.TXT", "nul"},
                                                {"dest/.._.._evil", "<dir>"},
                                                {"dest/.._.._evil/IN.TXT", "inside"}}));
  EXPECT_TRUE(messages.Shown.empty());
  // Four long file names, the one with the NUL and the folder. IN.TXT keeps its name and does not
  // count, though its folder's changed.
  EXPECT_EQ(session.Renamed.size(), 6u);
  size_t logged = 0;
  for (const std::string& line : DebugLog().Lines())
    logged += line.find("written as") != std::string::npos;
  EXPECT_EQ(logged, 6u);
}

TEST(SaveLinks, ExistingLinksAreReplacedOrRefusedNeverWrittenThrough) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  TImageBuilder& b = volume.Image;
  b.AddFile(b.Root(), "F1      TXT", AsBytes("new:F1"));
  b.AddFile(b.Root(), "F2      TXT", AsBytes("new:F2"));
  b.AddFile(b.Root(), "F3      TXT", AsBytes("new:F3"));
  const TDirRef dir = b.AddDirectory(b.Root(), "DIR1       ");
  b.AddFile(dir, "G1      TXT", AsBytes("new:G1"));
  volume.Open();

  TTempDir outer;
  const std::string dest = outer.Sub("dest");
  const std::string elsewhere = outer.Sub("elsewhere");
  WriteFileBytes(elsewhere + "/target.txt", "secret");
  WriteFileBytes(elsewhere + "/hard.txt", "secret too");
  fs::create_symlink(elsewhere + "/target.txt", dest + "/F1.TXT");
  // A hard link shares its data with hard.txt, so writing into F2.TXT in place would change both
  // names.
  fs::create_hard_link(elsewhere + "/hard.txt", dest + "/F2.TXT");
  // A link to nothing: opening it to create a file would make "not-there" in the other folder.
  fs::create_symlink(elsewhere + "/not-there", dest + "/F3.TXT");
  fs::create_directory_symlink(elsewhere, dest + "/DIR1");

  TScriptedMessages messages;
  // A single answer serves for all three files, so only F1.TXT shows up as a question below.
  messages.Answers = {TMsgResult::All};
  TFixedDirSelect select;
  select.Destination = dest;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, nullptr);

  EXPECT_EQ(Snapshot(elsewhere), (std::map<std::string, std::string>{{"target.txt", "secret"},
                                                                     {"hard.txt", "secret too"}}));
  // A link would be listed as "<link>", so contents here mean that the three are files of their
  // own now. DIR1 is still the link, since folders are not replaced.
  EXPECT_EQ(
      Snapshot(dest),
      (std::map<std::string, std::string>{
          {"F1.TXT", "new:F1"}, {"F2.TXT", "new:F2"}, {"F3.TXT", "new:F3"}, {"DIR1", "<link>"}}));
  EXPECT_EQ(messages.Tags(),
            (std::vector<std::string>{
                "file:" + dest + "/F1.TXT", "warn:Could not create directory: " + dest + "/DIR1!",
                "warn:Could not write to destination file: " + dest + "/DIR1/G1.TXT!"}));
}

// Damaged trees that lead back into themselves end; what can be saved is saved.
TEST(SaveLoops, FolderContainingItselfIsNotEnteredAgain) {
  TVolume volume(DamagedImages::DirectoryContainingItself());
  volume.Open();
  TTempDir dest;
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TSaveSession session;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, &session);
  const auto tree = Snapshot(dest.Path);
  // A missing key makes at() throw, which fails the test.
  EXPECT_EQ(tree.at("SELF"), "<dir>");
  EXPECT_EQ(tree.count("SELF/F100.TXT"), 1u);
  // A loose bound: it tells a tree that ends from one that keeps nesting, without fixing the exact
  // count.
  EXPECT_LT(tree.size(), 200u);
  EXPECT_FALSE(session.Failed.empty());
}

TEST(SaveLoops, FolderPointingAtTheRootIsNotEntered) {
  TVolume volume(DamagedImages::Fat32DirectoryPointingAtRoot());
  volume.Open();
  TTempDir dest;
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  SaveItems(*volume.Drive, ChildrenOf(volume.Root(), false), false, select, nullptr, nullptr);
  // The folder ROOTLINK is made but stays empty. Had the save gone round through the root,
  // HELLO.TXT would appear a second time below BACK.
  EXPECT_EQ(
      Snapshot(dest.Path),
      (std::map<std::string, std::string>{
          {"BACK", "<dir>"}, {"BACK/ROOTLINK", "<dir>"}, {"HELLO.TXT", std::string(100, 'h')}}));
}

}  // namespace
