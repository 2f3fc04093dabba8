// The debug log: level filter, time stamp, sinks, the cap on kept lines and the
// hex dump rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Log.h"

namespace {

// Drives the one log object that DebugLog() returns, which all tests here share, so the fixture
// puts its lines and settings back before and after each test. Text enters through LogMessage,
// LogHexDump or AddLine and is checked in the kept lines, in a recording sink, or in both. The
// fixture does not detach sinks: a test that adds one must remove it before the local sink goes
// out of scope.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    DebugLog().ClearLines();
    DebugLog().DebugLevel = 3;
    DebugLog().TimeStamp = false;
    DebugLog().MaxLines = TDebugLog::DefaultMaxLines;
  }
  // The same reset runs again, so changed levels and caps do not reach later tests.
  void TearDown() override { SetUp(); }
};

// Keeps its own copy of each line, so it can be compared with the log after lines were dropped
// there.
class RecordingSink : public ILogSink {
 public:
  void LineAdded(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;
};

TEST_F(LogTest, WritesOnlyLevelsUpToDebugLevel) {
  LogMessage("event", 1);
  // Level 3 equals DebugLevel and is still written; the limit is inclusive.
  LogMessage("detail", 3);
  LogMessage("too fine", 4);
  DebugLog().DebugLevel = 1;
  LogMessage("detail dropped", 3);
  LogMessage("event kept", 1);
  EXPECT_EQ(DebugLog().Lines(), (std::vector<std::string>{"event", "detail", "event kept"}));
}

TEST_F(LogTest, EmptyTextWithoutTimeStampIsAnEmptyLine) {
  DebugLog().AddLine("");
  ASSERT_EQ(DebugLog().Lines().size(), 1u);
  EXPECT_EQ(DebugLog().Lines()[0], "");
}

TEST_F(LogTest, TimeStampPrefixesTimeOfDayAndDash) {
  DebugLog().TimeStamp = true;
  DebugLog().AddLine("hello");
  const std::string& line = DebugLog().Lines().at(0);
  // Something must stand before the dash. The check is fatal because the next line subtracts 8
  // from the size.
  ASSERT_GT(line.size(), std::string(" - hello").size());
  EXPECT_EQ(line.substr(line.size() - 8), " - hello");
  EXPECT_NE(line.find(':'), std::string::npos);  // a time of day, e.g. 14:03:07
}

TEST_F(LogTest, SinksSeeEachLineUntilRemoved) {
  RecordingSink sink;
  DebugLog().AddSink(&sink);
  DebugLog().AddSink(&sink);  // added once only
  LogMessage("one", 1);
  // One removal is enough although the sink was added twice; "two" then reaches only the log.
  DebugLog().RemoveSink(&sink);
  LogMessage("two", 1);
  EXPECT_EQ(sink.Lines, std::vector<std::string>{"one"});
  EXPECT_EQ(DebugLog().Lines().size(), 2u);
}

TEST_F(LogTest, HexDumpRowsAre78CharactersWithTheByteColumn) {
  unsigned char bytes[32];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
  for (int i = 0; i < 16; ++i) bytes[16 + i] = static_cast<unsigned char>(i);
  bytes[16 + 15] = 0xE5;
  LogHexDump(bytes, sizeof bytes);

  const std::vector<std::string>& lines = DebugLog().Lines();
  // A dump adds a heading, one line for each 16 bytes and an empty closing line: 1 + 2 + 1.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Hexdump: ");
  EXPECT_EQ(lines[1],
            "0000h :  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  :  ABCDEFGHIJKLMNOP\n");
  // Bytes 0 to 10 show as ".", 11 and above as themselves: 13 stays a carriage return.
  EXPECT_EQ(lines[2], std::string("0010h :  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E E5  :  "
                                  "...........\x0B\x0C\r\x0E\xE5\n"));
  EXPECT_EQ(lines[3], "");
  // The count includes the line feed: 9 for the offset part, 47 for the hex bytes, 5 for the
  // separator, 16 characters of text and 1.
  EXPECT_EQ(lines[1].size(), 78u);
  EXPECT_EQ(lines[2].size(), 78u);
}

TEST_F(LogTest, HexDumpOffsetsUseTheLow16Bits) {
  std::vector<unsigned char> bytes(0x10010, 0x41);
  LogHexDump(bytes.data(), bytes.size());
  const std::vector<std::string>& lines = DebugLog().Lines();
  // 0x10010 bytes make 0x1001 rows, plus the heading and the closing line. Row n is at index n +
  // 1, so the last row starts at 0x10000 and shows as 0000h.
  ASSERT_EQ(lines.size(), 0x1001u + 2);
  EXPECT_EQ(lines[1].substr(0, 8), "0000h : ");
  EXPECT_EQ(lines[0x1000].substr(0, 8), "FFF0h : ");
  EXPECT_EQ(lines[0x1001].substr(0, 8), "0000h : ");
}

TEST_F(LogTest, HexDumpIsDroppedBelowLevelThree) {
  DebugLog().DebugLevel = 2;
  unsigned char bytes[16] = {};
  LogHexDump(bytes, sizeof bytes);
  EXPECT_TRUE(DebugLog().Lines().empty());
}

TEST_F(LogTest, HexDumpPadsAShortLastRow) {
  unsigned char bytes[3] = {'x', 'y', 'z'};
  LogHexDump(bytes, sizeof bytes);
  ASSERT_EQ(DebugLog().Lines().size(), 3u);
  const std::string& row = DebugLog().Lines()[1];
  EXPECT_EQ(row.size(), 78u);
  EXPECT_EQ(row.substr(0, 17), "0000h :  78 79 7A");
  // Blanks replace the 13 missing bytes, so the separator still starts at column 56, as in a full
  // row.
  EXPECT_EQ(row.substr(56, 9), "  :  xyz ");
}

TEST_F(LogTest, KeepsTheNewestLinesUpToTheCapAndSaysHowManyWent) {
  DebugLog().MaxLines = 100;
  RecordingSink sink;
  DebugLog().AddSink(&sink);
  for (int i = 0; i < 1000; ++i) LogMessage("line " + std::to_string(i), 1);
  DebugLog().RemoveSink(&sink);
  const auto& lines = DebugLog().Lines();
  // The cap holds at every moment; the newest line is always kept.
  ASSERT_LE(lines.size(), 101u);
  ASSERT_GE(lines.size(), 91u);
  EXPECT_EQ(lines.back(), "line 999");
  const uint64_t dropped = DebugLog().Dropped();
  // The notice itself is not a logged message, so it is subtracted.
  EXPECT_EQ(dropped + lines.size() - 1, 1000u);
  EXPECT_EQ(lines.front(), '(' + std::to_string(dropped) +
                               " earlier lines dropped; the log keeps the newest 100)");
  EXPECT_EQ(lines[1], "line " + std::to_string(dropped));
  EXPECT_EQ(sink.Lines.size(), 1000u);  // sinks still see every line
  DebugLog().ClearLines();
  EXPECT_EQ(DebugLog().Dropped(), 0u);
  LogMessage("fresh", 1);
  // Clearing also resets the count, so no notice stands before the new line.
  EXPECT_EQ(DebugLog().Lines(), std::vector<std::string>{"fresh"});
}

TEST_F(LogTest, ACapOfZeroKeepsNothingButSinksStillHear) {
  DebugLog().MaxLines = 0;
  LogMessage("unseen", 1);
  unsigned char bytes[16] = {};
  LogHexDump(bytes, sizeof bytes);
  // Not even the notice about dropped lines is kept.
  EXPECT_TRUE(DebugLog().Lines().empty());
  RecordingSink sink;
  DebugLog().AddSink(&sink);
  LogMessage("heard", 1);
  DebugLog().RemoveSink(&sink);
  EXPECT_EQ(sink.Lines, std::vector<std::string>{"heard"});
  EXPECT_TRUE(DebugLog().Lines().empty());
}

}  // namespace
