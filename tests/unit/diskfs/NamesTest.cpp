// Short names, long-name characters, display names of deleted entries and the
// Latin-1/UTF-8 step.
#include <gtest/gtest.h>

#include "diskfs/Names.h"
#include "settings/Options.h"

namespace {

struct TShortCase {
  const char* Name;
  const char* Bytes;  // 11 bytes
  const char* Expected;
};

class ShortNameTest : public testing::TestWithParam<TShortCase> {};

TEST_P(ShortNameTest, JoinsNameAndExtension) {
  EXPECT_EQ(ShortNameOf(reinterpret_cast<const uint8_t*>(GetParam().Bytes)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortNameTest,
    testing::Values(TShortCase{"NameAndExtension", "README  TXT", "README.TXT"},
                    TShortCase{"NoExtension", "FOO        ", "FOO"},
                    TShortCase{"OneLetterEach", "A       B  ", "A.B"},
                    TShortCase{"InnerBlanksDropped", "READ ME TXT", "README.TXT"},
                    TShortCase{"Dot", ".          ", "."},
                    TShortCase{"DotDot", "..         ", ".."},
                    TShortCase{"DeletedMarkerKept", "\xE5ILE    TXT", "\xE5ILE.TXT"},
                    TShortCase{"KanjiEscapeKept", "\x05OO     TXT", "\x05OO.TXT"},
                    TShortCase{"NoCaseChange", "mixedCa txt", "mixedCa.txt"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(WideCharsToText, KeepsLowBytesUpToZeroOrMaximum) {
  const uint16_t units[] = {'H', 0x0131, 0x20AC, 'i', 0, 'x'};
  EXPECT_EQ(WideCharsToText(units, 6), std::string("H\x31\xACi"));
  EXPECT_EQ(WideCharsToText(units, 2), std::string("H\x31"));
  EXPECT_EQ(WideCharsToText(units, 0), "");
  std::vector<uint16_t> many(300, 'a');
  EXPECT_EQ(WideCharsToText(many.data(), 300).size(), 255u);
}

class DisplayNameTest : public testing::Test {
 protected:
  void SetUp() override { Saved = AppOptions(); }
  void TearDown() override { AppOptions() = Saved; }
  TOptions Saved;
};

TEST_F(DisplayNameTest, ReplacesTheFirstMarkerBySetting) {
  AppOptions().DeletedUseMultiByte = false;
  AppOptions().DeletedCharAnsi = "_";
  AppOptions().DeletedCharMultibyte = "__";
  EXPECT_EQ(DisplayName("\xE5ILE.TXT"), "_ILE.TXT");
  EXPECT_EQ(DisplayName("\xE5TEXT.TXT"), "_TEXT.TXT");
  EXPECT_EQ(DisplayName("A\xE5"
                        "B\xE5"),
            "A_B\xE5");  // only the first
  EXPECT_EQ(DisplayName("PLAIN.TXT"), "PLAIN.TXT");
  // Read at each call: a change shows at once.
  AppOptions().DeletedUseMultiByte = true;
  EXPECT_EQ(DisplayName("\xE5TEXT.TXT"), "__TEXT.TXT");
  AppOptions().DeletedCharMultibyte = "";
  EXPECT_EQ(DisplayName("\xE5TEXT.TXT"), "TEXT.TXT");
}

TEST(Utf8, Latin1RoundTrip) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string utf8 = ToUtf8(all);
  EXPECT_EQ(ToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(FromUtf8(utf8), all);
  EXPECT_EQ(FromUtf8("\xE2\x82\xAC"), "?");  // the euro sign is not Latin-1
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            "a\xFF"
            "b");  // not UTF-8: kept as bytes
}

}  // namespace
