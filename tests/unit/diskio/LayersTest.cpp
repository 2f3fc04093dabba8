// The physical and logical layers: 64 KiB chunks and the Abort/Retry/Ignore
// question on a failing chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "common/Platform.h"
#include "diskio/Device.h"
#include "support/FakeSources.h"

namespace {

/// Answers questions from a script (Abort once it runs out) and records them.
class TScriptedMessages : public IMessages {
 public:
  struct TAsked {
    TMsgKind Kind;
    TMsgButtons Buttons;
    std::string Caption;
    std::string Text;
  };
  explicit TScriptedMessages(std::deque<TMsgResult> answers) : Answers(std::move(answers)) {
    SetMessages(this);
  }
  ~TScriptedMessages() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                  const std::string& text) override {
    Asked.push_back({kind, buttons, caption, text});
    if (Answers.empty()) return TMsgResult::Abort;
    TMsgResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::deque<TMsgResult> Answers;
  std::vector<TAsked> Asked;
};

std::vector<size_t> ChunkSizes(const TFakeSource& fake) {
  std::vector<size_t> sizes;
  for (const TRecordedRead& read : fake.Reads) sizes.push_back(read.Bytes);
  return sizes;
}

TEST(PhysicalLayer, ReadsIn64KiBChunks) {
  TFakeSource fake(PatternBytes(1000));
  std::vector<uint8_t> buffer(300 * 512);
  ASSERT_TRUE(ReadPhysicalSectors(fake, 0x80, 100, 300, true, buffer.data()));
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
  EXPECT_EQ((std::vector<size_t>{65536, 16384}), ChunkSizes(big));
  EXPECT_EQ(10u * 2048, big.Reads[0].Offset);
  EXPECT_EQ(0, std::memcmp(large.data(), big.Bytes.data() + 10 * 2048, large.size()));
}

TEST(LogicalLayer, FailsAtFirstBadChunkWithoutAsking) {
  TScriptedMessages messages({TMsgResult::Retry});
  TFakeSource fake(PatternBytes(1000));
  fake.FailSector(250);
  std::vector<uint8_t> buffer(300 * 512);
  EXPECT_FALSE(ReadLogicalSectors(fake, 100, 300, 512, buffer.data()));
  EXPECT_EQ(2u, fake.Reads.size());  // sector 250 lies in the second chunk
  EXPECT_TRUE(messages.Asked.empty());
  EXPECT_FALSE(ReadLogicalSectors(fake, 0, 1, 0, buffer.data()));
}

struct TQuestionCase {
  const char* Name;
  unsigned FailTimes;  // 0: the sector never reads
  std::deque<TMsgResult> Answers;
  bool ShowErrors;
  bool ExpectOk;
  size_t ExpectQuestions;
  size_t ExpectReads;
  bool ExpectZeroedChunk;  // the failed chunk delivered as zeros (Ignore)
};

class ReadErrorQuestion : public ::testing::TestWithParam<TQuestionCase> {};

// 300 sectors from sector 100: chunks at 100, 228 and 356; sector 250 lies in the second.
TEST_P(ReadErrorQuestion, AnswersDecideTheChunk) {
  const TQuestionCase& c = GetParam();
  TScriptedMessages messages(c.Answers);
  TFakeSource fake(PatternBytes(1000));
  fake.FailSector(250, EIO, c.FailTimes);
  std::vector<uint8_t> buffer(300 * 512, 0xCC);
  bool ok = ReadPhysicalSectors(fake, 0x81, 100, 300, c.ShowErrors, buffer.data());
  EXPECT_EQ(c.ExpectOk, ok);
  EXPECT_EQ(c.ExpectQuestions, messages.Asked.size());
  ASSERT_EQ(c.ExpectReads, fake.Reads.size());
  // Retry reads the same chunk again.
  for (size_t i = 1; i < fake.Reads.size() && fake.Reads[i - 1].Result != 0; ++i)
    EXPECT_EQ(fake.Reads[i - 1].Offset, fake.Reads[i].Offset);
  for (const auto& asked : messages.Asked) {
    EXPECT_EQ("NT_read error", asked.Caption);
    EXPECT_EQ("error no.5\r\ndrv:129 LBA:100 blocks:300\r\n\r\nAbort, Retry or Ignore?",
              asked.Text);
    EXPECT_EQ(TMsgButtons::AbortRetryIgnore, asked.Buttons);
    EXPECT_EQ(TMsgKind::Warning, asked.Kind);
  }
  EXPECT_EQ(0, std::memcmp(buffer.data(), fake.Bytes.data() + 100 * 512, 65536))
      << "the good first chunk";
  if (ok && !c.ExpectZeroedChunk) {
    EXPECT_EQ(0, std::memcmp(buffer.data(), fake.Bytes.data() + 100 * 512, buffer.size()));
  }
  if (c.ExpectZeroedChunk) {
    std::vector<uint8_t> zeros(65536, 0);
    EXPECT_EQ(0, std::memcmp(buffer.data() + 65536, zeros.data(), zeros.size()));
    EXPECT_EQ(0, std::memcmp(buffer.data() + 131072, fake.Bytes.data() + 356 * 512, 22528));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadErrorQuestion,
    ::testing::Values(
        TQuestionCase{"AbortFails", 0, {TMsgResult::Abort}, true, false, 1, 2, false},
        TQuestionCase{"ClosedBoxFails", 0, {TMsgResult::None}, true, false, 1, 2, false},
        TQuestionCase{"RetryRereadsUntilGood",
                      2,
                      {TMsgResult::Retry, TMsgResult::Retry},
                      true,
                      true,
                      2,
                      5,
                      false},
        TQuestionCase{
            "RetryThenAbort", 0, {TMsgResult::Retry, TMsgResult::Abort}, true, false, 2, 3, false},
        TQuestionCase{"IgnoreCountsChunkAsGood", 0, {TMsgResult::Ignore}, true, true, 1, 3, true},
        TQuestionCase{
            "NoQuestionWithoutShowErrors", 0, {TMsgResult::Retry}, false, false, 0, 2, false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(PhysicalLayer, ErrorNumberIsTheSystemsErrno) {
  TScriptedMessages messages({TMsgResult::Abort});
  TFakeSource fake(PatternBytes(10));
  fake.FailSector(3, ENXIO);
  std::vector<uint8_t> buffer(512);
  EXPECT_FALSE(ReadPhysicalSectors(fake, 0, 3, 1, true, buffer.data()));
  ASSERT_EQ(1u, messages.Asked.size());
  EXPECT_EQ("error no.6\r\ndrv:0 LBA:3 blocks:1\r\n\r\nAbort, Retry or Ignore?",
            messages.Asked[0].Text);
}

TEST(PhysicalLayer, ShortReadAtMediumEndIsAFailure) {
  TFakeSource fake(PatternBytes(10));
  std::vector<uint8_t> buffer(2 * 512);
  EXPECT_FALSE(ReadPhysicalSectors(fake, 0x80, 9, 2, false, buffer.data()));
  fake.ShortReadsFrom(5 * 512 + 100);
  EXPECT_FALSE(ReadPhysicalSectors(fake, 0x80, 5, 1, false, buffer.data()));
  EXPECT_TRUE(ReadPhysicalSectors(fake, 0x80, 4, 1, false, buffer.data()));
}

}  // namespace
