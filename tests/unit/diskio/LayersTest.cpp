// The physical and logical layers: 64 KiB chunks, and a failing chunk read
// again sector by sector with one decision for each sector that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "common/Platform.h"
#include "diskio/Device.h"
#include "support/FakeSources.h"

namespace {

/// Answers questions from a script (Cancel once it runs out) and records them.
class TScriptedMessages : public IMessages {
 public:
  struct TAsked {
    TMsgKind Kind;
    TMsgButtons Buttons;
    std::string Caption;
    std::string Text;
  };
  // The object makes itself the receiver of messages for as long as it lives, and the destructor
  // takes it out again. Two of them must not overlap in a test, as the first one destroyed would
  // unset the other.
  explicit TScriptedMessages(std::deque<TMsgResult> answers) : Answers(std::move(answers)) {
    SetMessages(this);
  }
  ~TScriptedMessages() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                  const std::string& text) override {
    // Recorded before the script is looked at, so a question that finds the script empty still
    // counts in Asked.
    Asked.push_back({kind, buttons, caption, text});
    if (Answers.empty()) return TMsgResult::Cancel;
    TMsgResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::deque<TMsgResult> Answers;
  std::vector<TAsked> Asked;
};

// The byte counts of the recorded reads in the order they were made, which shows how a request was
// cut up.
std::vector<size_t> ChunkSizes(const TFakeSource& fake) {
  std::vector<size_t> sizes;
  for (const TRecordedRead& read : fake.Reads) sizes.push_back(read.Bytes);
  return sizes;
}

TEST(PhysicalLayer, ReadsIn64KiBChunks) {
  TFakeSource fake(PatternBytes(1000));
  std::vector<uint8_t> buffer(300 * 512);
  ASSERT_TRUE(ReadPhysicalSectors(fake, 100, 300, true, buffer.data()));
  // 300 sectors are 153600 bytes: two chunks of 65536 (128 sectors) and a rest of 22528 (44
  // sectors).
  EXPECT_EQ((std::vector<size_t>{65536, 65536, 22528}), ChunkSizes(fake));
  EXPECT_EQ(100u * 512, fake.Reads[0].Offset);
  EXPECT_EQ(100u * 512 + 65536, fake.Reads[1].Offset);
  EXPECT_EQ(100u * 512 + 131072, fake.Reads[2].Offset);
  EXPECT_EQ(0, std::memcmp(buffer.data(), fake.Bytes.data() + 100 * 512, buffer.size()));
}

TEST(LogicalLayer, ReadsIn64KiBChunksOfItsSectorSize) {
  TFakeSource fake(PatternBytes(1000));
  std::vector<uint8_t> buffer(300 * 512);
  ASSERT_TRUE(ReadLogicalSectors(fake, 100, 300, 512, buffer.data()));
  EXPECT_EQ((std::vector<size_t>{65536, 65536, 22528}), ChunkSizes(fake));
  EXPECT_EQ(0, std::memcmp(buffer.data(), fake.Bytes.data() + 100 * 512, buffer.size()));

  TFakeSource big(PatternBytes(100, 2048));
  std::vector<uint8_t> large(40 * 2048);
  ASSERT_TRUE(ReadLogicalSectors(big, 10, 40, 2048, large.data()));
  // With 2048-byte sectors a chunk holds 32 of them, so 40 sectors become 32 and 8, or 65536 and
  // 16384 bytes.
  EXPECT_EQ((std::vector<size_t>{65536, 16384}), ChunkSizes(big));
  EXPECT_EQ(10u * 2048, big.Reads[0].Offset);
  EXPECT_EQ(0, std::memcmp(large.data(), big.Bytes.data() + 10 * 2048, large.size()));
}

TEST(LogicalLayer, FailsAtFirstBadChunkWithoutAsking) {
  // The scripted Retry is there to be left unused: had the logical layer asked, the question would
  // appear in Asked.
  TScriptedMessages messages({TMsgResult::Retry});
  TFakeSource fake(PatternBytes(1000));
  fake.FailSector(250);
  std::vector<uint8_t> buffer(300 * 512);
  EXPECT_FALSE(ReadLogicalSectors(fake, 100, 300, 512, buffer.data()));
  EXPECT_EQ(2u, fake.Reads.size());  // sector 250 lies in the second chunk
  EXPECT_TRUE(messages.Asked.empty());
  // A sector size of zero is refused with false.
  EXPECT_FALSE(ReadLogicalSectors(fake, 0, 1, 0, buffer.data()));
}

// One row of the table: how the bad sector behaves, what the user answers, and the result,
// questions and reads that must follow.
struct TQuestionCase {
  const char* Name;
  unsigned FailTimes;  // 0: the sector never reads
  std::deque<TMsgResult> Answers;
  bool ShowErrors;
  bool ExpectOk;
  size_t ExpectQuestions;
  size_t ExpectReads;
  bool ExpectZeroedSector;  // sector 250 delivered as zeros, every other one read
};

class ReadErrorQuestion : public ::testing::TestWithParam<TQuestionCase> {};

// 300 sectors from sector 100: chunks at 100, 228 and 356; sector 250 lies in
// the second, which is read again sector by sector (22 good ones before 250,
// 105 after it).
TEST_P(ReadErrorQuestion, AnswersDecideTheSector) {
  const TQuestionCase& c = GetParam();
  TScriptedMessages messages(c.Answers);
  TFakeSource fake(PatternBytes(1000));
  fake.FailSector(250, EIO, c.FailTimes);
  // The 0xCC fill tells a sector delivered as zeros from one that was never written.
  std::vector<uint8_t> buffer(300 * 512, 0xCC);
  bool ok = ReadPhysicalSectors(fake, 100, 300, c.ShowErrors, buffer.data());
  EXPECT_EQ(c.ExpectOk, ok);
  EXPECT_EQ(c.ExpectQuestions, messages.Asked.size());
  // Failed reads count too. Cancel gives 25: the first chunk, the failed second chunk, 22 good
  // sectors and sector 250 itself. Skip goes on with 105 sectors and the last chunk, which makes
  // 131.
  EXPECT_EQ(c.ExpectReads, fake.Reads.size());
  for (const auto& asked : messages.Asked) {
    EXPECT_EQ("Cannot read sector 250 of fake (input/output error).", asked.Text);
    EXPECT_EQ(TMsgButtons::ReadError, asked.Buttons);
  }
  // With questions on, the second chunk is read again by sector, so sectors 100 to 249 have
  // arrived, 150 in all. Without them the read stops at the failed chunk and only the first 128
  // are certain.
  EXPECT_EQ(0, std::memcmp(buffer.data(), fake.Bytes.data() + 100 * 512,
                           (c.ShowErrors ? 150 : 128) * 512))
      << "the good sectors before the bad one";
  // After a failure nothing is promised about the buffer beyond the good sectors checked above.
  if (!ok) return;
  std::vector<uint8_t> expected(fake.Bytes.begin() + 100 * 512, fake.Bytes.begin() + 400 * 512);
  // The buffer starts at sector 100, so sector 250 is at index 150.
  if (c.ExpectZeroedSector) std::fill_n(expected.begin() + 150 * 512, 512, 0);
  EXPECT_TRUE(buffer == expected);
}

// In RetryRereadsUntilGood the two failures are used up by the chunk read and the first single
// read of sector 250, so the retry succeeds. That is one read more than skipping, 132.
// RetryThenCancel likewise adds one read to the 25 of a plain Cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadErrorQuestion,
    ::testing::Values(
        TQuestionCase{"CancelFails", 0, {TMsgResult::Cancel}, true, false, 1, 25, false},
        TQuestionCase{"ClosedBoxFails", 0, {TMsgResult::None}, true, false, 1, 25, false},
        TQuestionCase{"RetryRereadsUntilGood", 2, {TMsgResult::Retry}, true, true, 1, 132, false},
        TQuestionCase{"RetryThenCancel",
                      0,
                      {TMsgResult::Retry, TMsgResult::Cancel},
                      true,
                      false,
                      2,
                      26,
                      false},
        TQuestionCase{
            "SkipZeroesThatSectorOnly", 0, {TMsgResult::SkipFile}, true, true, 1, 131, true},
        TQuestionCase{
            "NoQuestionWithoutShowErrors", 0, {TMsgResult::Retry}, false, false, 0, 2, false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(PhysicalLayer, TheQuestionNamesTheSystemsError) {
  TScriptedMessages messages({TMsgResult::Cancel});
  TFakeSource fake(PatternBytes(10));
  // A code other than EIO shows that the text in brackets follows the error the source returned.
  fake.FailSector(3, ENXIO);
  std::vector<uint8_t> buffer(512);
  EXPECT_FALSE(ReadPhysicalSectors(fake, 3, 1, true, buffer.data()));
  ASSERT_EQ(1u, messages.Asked.size());
  EXPECT_EQ("Cannot read sector 3 of fake (no such device or address).", messages.Asked[0].Text);
}

TEST(PhysicalLayer, ShortReadAtMediumEndIsAFailure) {
  TFakeSource fake(PatternBytes(10));
  std::vector<uint8_t> buffer(2 * 512);
  // The medium ends after sector 9, so only the first of the two sectors exists and the whole
  // request fails.
  EXPECT_FALSE(ReadPhysicalSectors(fake, 9, 2, false, buffer.data()));
  // The offset lies 100 bytes inside sector 5, so that sector cannot be read whole, while sector 4
  // ends before it and still reads.
  fake.ShortReadsFrom(5 * 512 + 100);
  EXPECT_FALSE(ReadPhysicalSectors(fake, 5, 1, false, buffer.data()));
  EXPECT_TRUE(ReadPhysicalSectors(fake, 4, 1, false, buffer.data()));
}

}  // namespace
