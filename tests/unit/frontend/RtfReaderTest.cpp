// The rich text reader: formatting runs, escapes, skipped destinations and
// damaged input that must be refused without a crash or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/rtf/RtfReader.h"

using Rtf::ReadRtf;
using Rtf::TRtfRun;

namespace {

// Joins the runs in order, so a test that compares only text doesn't depend on where the reader
// splits its runs.
std::string PlainText(const std::vector<TRtfRun>& runs) {
  std::string text;
  for (const TRtfRun& run : runs) text += run.Text;
  return text;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. After a refusal
// the failure is recorded with its input and the caller still goes on, so check the size before
// indexing the result.
std::vector<TRtfRun> Read(const std::string& data) {
  std::vector<TRtfRun> runs;
  EXPECT_TRUE(ReadRtf(data, runs)) << data;
  return runs;
}

}  // namespace

TEST(RtfReader, FormattingBecomesRuns) {
  // One space after a control word ends that word and is not text. That is why two spaces follow
  // \i0: the second one becomes the " " run.
  const auto runs = Read(
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "Plain {\\b Bold} \\i italic\\i0  {\\ul under}\\ulnone  \\fs40 Big\\par}");
  ASSERT_EQ(PlainText(runs), "Plain Bold italic under Big\n");
  // Plain, Bold, " ", "italic", " ", "under", " ", "Big\n"
  std::vector<std::string> texts;
  for (const auto& run : runs) texts.push_back(run.Text);
  // Must be an ASSERT: the checks below index up to runs[7], which would read past the end of a
  // shorter vector.
  ASSERT_EQ(texts, (std::vector<std::string>{"Plain ", "Bold", " ", "italic", " ", "under", " ",
                                             "Big\n"}));
  EXPECT_FALSE(runs[0].Bold);
  EXPECT_TRUE(runs[1].Bold);
  EXPECT_FALSE(runs[2].Bold);  // the group restored the format
  EXPECT_TRUE(runs[3].Italic);
  EXPECT_FALSE(runs[4].Italic);
  EXPECT_TRUE(runs[5].Underline);
  EXPECT_FALSE(runs[6].Underline);
  // This space comes before \fs40, so it has the size used when no \fs was given: 24 half-points,
  // or 12 points.
  EXPECT_EQ(runs[6].HalfPoints, 24);
  EXPECT_EQ(runs[7].HalfPoints, 40);
}

struct TTextCase {
  // Becomes the test's name suffix, so it must be unique within the suite and hold only letters,
  // digits and underscores.
  const char* Name;
  const char* Rtf;
  const char* Text;  // UTF-8
};

class RtfText : public testing::TestWithParam<TTextCase> {};

TEST_P(RtfText, ReadsAs) {
  EXPECT_EQ(PlainText(Read(GetParam().Rtf)), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, RtfText,
    testing::Values(
        TTextCase{"HexEscapeIsCodePage1252", "{\\rtf1 caf\\'e9 \\'80 \\'93}",
                  "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C"},
        TTextCase{"UnicodeSkipsOneFallback", "{\\rtf1 a\\u8364?b}",
                  "a\xE2\x82\xAC"
                  "b"},
        TTextCase{"UnicodeNegativeWraps", "{\\rtf1 \\u-3913?}", "\xEF\x82\xB7"},
        TTextCase{"UcTwoSkipsHexFallbacks", "{\\rtf1\\uc2 \\u233\\'65\\'65x}", "\xC3\xA9x"},
        TTextCase{"SurrogatePairJoins", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
        TTextCase{"LiteralBracesAndBackslash", "{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
        TTextCase{"FileLineBreaksAreNoText", "{\\rtf1 one\r\ntwo\\line three\\tab four}",
                  "onetwo\nthree\tfour"},
        TTextCase{"StarredDestinationSkipped",
                  "{\\rtf1 {\\*\\generator Writer;}{\\*\\unknownthing x}shown}", "shown"},
        TTextCase{"NestedSkippedTables",
                  "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}body}", "body"},
        TTextCase{"BinaryDataSkipped", "{\\rtf1 a\\bin3 {}\\b}", "ab"},
        TTextCase{"TextAfterLastGroupIgnored", "{\\rtf1 in}out", "in"},
        TTextCase{"QuotesAndDashes", "{\\rtf1 \\ldblquote x\\rdblquote\\emdash}",
                  "\xE2\x80\x9Cx\xE2\x80\x9D\xE2\x80\x94"}),
    [](const testing::TestParamInfo<TTextCase>& row) { return std::string(row.param.Name); });

struct TDamagedCase {
  const char* Name;
  // Owns its bytes, since the TooDeep input is concatenated at run time and a pointer into that
  // temporary would dangle.
  std::string Data;
};

class RtfDamaged : public testing::TestWithParam<TDamagedCase> {};

TEST_P(RtfDamaged, IsRefused) {
  // Starts with a leftover run, so the test also proves that a refusal clears the caller's vector.
  std::vector<TRtfRun> runs{TRtfRun{"stale"}};
  EXPECT_FALSE(ReadRtf(GetParam().Data, runs));
  EXPECT_TRUE(runs.empty());
}

// TooDeep is balanced: MaxGroupDepth + 5 braces plus the outer one are closed by MaxGroupDepth +
// 6, leaving depth as the only reason to refuse.
INSTANTIATE_TEST_SUITE_P(
    Input, RtfDamaged,
    testing::Values(TDamagedCase{"PlainText", "Hello, world\r\n"}, TDamagedCase{"Empty", ""},
                    TDamagedCase{"TruncatedGroup", "{\\rtf1 {\\b bold"},
                    TDamagedCase{"TruncatedHexEscape", "{\\rtf1 x\\'4"},
                    TDamagedCase{"TrailingBackslash", "{\\rtf1 x\\"},
                    TDamagedCase{"TooDeep", "{\\rtf1 " + std::string(Rtf::MaxGroupDepth + 5, '{') +
                                                "x" + std::string(Rtf::MaxGroupDepth + 6, '}')},
                    TDamagedCase{"HugeBinLengthRunsOut", "{\\rtf1 \\bin99999999999999 }"}),
    [](const testing::TestParamInfo<TDamagedCase>& row) { return std::string(row.param.Name); });

TEST(RtfReader, DeepButAllowedNestingIsRead) {
  // With the outer group this makes exactly MaxGroupDepth open groups, so the limit itself is
  // still accepted.
  const std::string depth(Rtf::MaxGroupDepth - 1, '{');
  const std::string closing(Rtf::MaxGroupDepth - 1, '}');
  EXPECT_EQ(PlainText(Read("{\\rtf1 " + depth + "x" + closing + "}")), "x");
}

TEST(RtfReader, RandomisedBytesNeverCrash) {
  // A cheap generator over RTF's special characters; the reader must return
  // either way and leave no runs when it refuses.
  const char alphabet[] = "{}\\'*bu0123456789-abcfsrt \r\n\xE9";
  // A fixed seed makes a failing round repeatable.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string data = "{\\rtf1 ";
    const int length = 1 + round % 200;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Takes the higher bits, as the low bits of such a generator repeat quickly; the - 1 leaves
      // out the literal's terminating zero.
      data.push_back(alphabet[(seed >> 16) % (sizeof(alphabet) - 1)]);
    }
    std::vector<TRtfRun> runs;
    if (!ReadRtf(data, runs)) {
      EXPECT_TRUE(runs.empty());
    }
  }
}
