// A save as the window runs it (SaveItems, in process) over an mtools volume
// with one bad sector in each of two files: the answer to the one question
// decides how often it is asked, which files are partial and which are not
// saved, and the session says so for the summary.
#include <gtest/gtest.h>

#include "SaveSupport.h"
#include "devices/Devices.h"

namespace {

/// Answers the unreadable-sector question with `Answer` and counts it.
class TReadFaultAnswers : public IMessages {
 public:
  explicit TReadFaultAnswers(TMsgResult answer) : Answer(answer) { SetMessages(this); }
  ~TReadFaultAnswers() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind, TMsgButtons buttons, const std::string&,
                  const std::string& text) override {
    if (buttons != TMsgButtons::ReadError) {
      Others.push_back(text);
      return TMsgResult::Ok;
    }
    ++Asked;
    return Answer;
  }
  TMsgResult Answer;
  int Asked = 0;
  std::vector<std::string> Others;
};

/// The drive of an mtools image as the device list finds it, over a source
/// that fails the sectors a test chooses.
struct TCard {
  TFakeSource* Fake = nullptr;
  std::unique_ptr<TDevice> Device;
  TDriveList Drives;
  TFATdrive* Drive = nullptr;

  void Open(const TMtoolsImage& image) {
    auto source = std::make_unique<TFakeSource>(image.ReadImage(), "card");
    Fake = source.get();
    Device = MakeTestDevice(std::move(source));
    Drives.DetectDrives(*Device);
    ASSERT_GE(Drives.Count(), 1);
    Drive = Drives.Get(0);
  }
};

struct TAnswerCase {
  const char* Name;
  TMsgResult Answer;
  int Asked;       ///< questions in the whole save
  bool Cancelled;  ///< the first damaged file is not saved, nor anything after it
};

class UnreadableSave : public testing::TestWithParam<TAnswerCase> {};

TEST_P(UnreadableSave, OneAnswerDecidesTheRestOfTheFileOrTheRun) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  const TAnswerCase& c = GetParam();
  const std::vector<uint8_t> first = SeededBytes(40000, 1);
  const std::vector<uint8_t> good = SeededBytes(5000, 2);
  const std::vector<uint8_t> second = SeededBytes(30000, 3);
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(8192, 16, 2)) << image.LastError;
  ASSERT_TRUE(image.CopyInMany("/", {{"A.JPG", first}, {"B.TXT", good}, {"C.JPG", second}}));
  TCard card;
  ASSERT_NO_FATAL_FAILURE(card.Open(image));
  TFakeSource* fake = card.Fake;
  TFATdrive& drive = *card.Drive;
  // Two sectors in A (one pair), one in C.
  for (const auto& [name, sector] :
       std::vector<std::pair<std::string, uint32_t>>{{"A.JPG", 3}, {"A.JPG", 4}, {"C.JPG", 10}}) {
    auto* file = dynamic_cast<TFATFile*>(ChildByName(*drive.RootFolder, name));
    ASSERT_NE(file, nullptr) << name;
    fake->FailSector(static_cast<uint32_t>(drive.ClusterToSector(file->FirstCluster)) +
                     drive.StartSector + sector);
  }

  TTempDir dest;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TStatusDialog status;
  TSaveSession session;
  TReadFaultAnswers answers(c.Answer);
  SaveItems(drive, ChildrenOf(*drive.RootFolder, false), false, select, &status, &session);
  EXPECT_EQ(answers.Asked, c.Asked);
  EXPECT_TRUE(answers.Others.empty()) << answers.Others.front();

  const auto saved = Snapshot(dest.Path);
  EXPECT_EQ(session.Cancelled, c.Cancelled);
  if (c.Cancelled) {
    EXPECT_EQ(saved, (std::map<std::string, std::string>{}));
    ASSERT_EQ(session.Failed.size(), 1u);
    EXPECT_EQ(session.Failed[0].Path, "Root/A.JPG");
    EXPECT_FALSE(session.Failed[0].Partial);
    EXPECT_EQ(session.Failed[0].Error, "not saved: cancelled at an unreadable sector");
    EXPECT_EQ(session.Unreadable, 0u);
    return;
  }
  std::string a = AsText(first);
  a.replace(3 * 512, 1024, 1024, '\0');
  std::string cBytes = AsText(second);
  cBytes.replace(10 * 512, 512, 512, '\0');
  EXPECT_EQ(saved, (std::map<std::string, std::string>{
                       {"A.JPG", a}, {"B.TXT", AsText(good)}, {"C.JPG", cBytes}}));
  EXPECT_EQ(session.Files, 1u);
  EXPECT_EQ(session.Bytes, good.size());
  EXPECT_EQ(session.Unreadable, 2u);
  ASSERT_EQ(session.Failed.size(), 2u);
  EXPECT_EQ(session.Failed[0].Error, "saved with 2 unreadable sectors, zero-filled (1024 bytes)");
  EXPECT_TRUE(session.Failed[0].Partial);
  EXPECT_EQ(session.Failed[0].UnreadableSectors, 2u);
  ASSERT_EQ(session.Failed[0].Unreadable.size(), 1u);
  EXPECT_EQ(session.Failed[0].Unreadable[0].First, 3u * 512);
  EXPECT_EQ(session.Failed[0].Unreadable[0].Count, 1024u);
  EXPECT_EQ(session.Failed[1].Error, "saved with 1 unreadable sector, zero-filled (512 bytes)");
}

TEST(UnreadableFolderSector, CostsOnlyItsEntriesAndTheSessionCountsIt) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(8192, 16, 2)) << image.LastError;
  ASSERT_TRUE(image.MakeDir("/DCIM"));
  // 8.3 names, one entry each: ".", ".." and 14 files in the folder's first
  // sector, 16 in its second, 10 in its third.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (int i = 1; i <= 40; ++i)
    files.emplace_back("F" + std::to_string(100 + i) + ".TXT", SeededBytes(100, i));
  ASSERT_TRUE(image.CopyInMany("/DCIM", files));
  TCard card;
  ASSERT_NO_FATAL_FAILURE(card.Open(image));
  TFakeSource* fake = card.Fake;
  TFATdrive& drive = *card.Drive;
  auto* dcim = dynamic_cast<TFATDirectory*>(ChildByName(*drive.RootFolder, "DCIM"));
  ASSERT_NE(dcim, nullptr);
  fake->FailSector(static_cast<uint32_t>(drive.ClusterToSector(dcim->FirstCluster)) +
                   drive.StartSector + 1);

  TTempDir dest;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TStatusDialog status;
  TSaveSession session;
  TReadFaultAnswers answers(TMsgResult::SkipAll);
  SaveItems(drive, ChildrenOf(*drive.RootFolder, false), false, select, &status, &session);
  EXPECT_EQ(session.Files, 24u);
  EXPECT_TRUE(session.Failed.empty())
      << session.Failed.front().Path << ": " << session.Failed.front().Error;
  EXPECT_EQ(session.UnreadableFolderSectors, 1u);
  const auto saved = Snapshot(dest.Path + "/DCIM");
  EXPECT_EQ(saved.size(), 24u);
  EXPECT_EQ(saved.count("F114.TXT"), 1u);
  EXPECT_EQ(saved.count("F115.TXT"), 0u);
  EXPECT_EQ(saved.count("F131.TXT"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, UnreadableSave,
                         testing::Values(TAnswerCase{"SkipFile", TMsgResult::SkipFile, 2, false},
                                         TAnswerCase{"SkipAll", TMsgResult::SkipAll, 1, false},
                                         TAnswerCase{"Cancel", TMsgResult::Cancel, 1, true}),
                         [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
