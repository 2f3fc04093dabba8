// Short names (raw and as shown through a code page and the lower-case flags),
// long-name characters and display names of deleted entries.
#include <gtest/gtest.h>

#include "diskfs/Names.h"
#include "settings/Options.h"
#include "support/OptionsScope.h"

namespace {

// Checks the steps that turn directory records into readable names. ShortNameOf joins the raw
// bytes, ShortNameText also decodes them through a code page and applies the case flags, and
// WideCharsToText turns UTF-16 long-name units into UTF-8. DisplayName comes last and swaps the
// deletion marker, which the short-name functions leave in place, for the character set in the
// options. The first two are driven by tables, the others by direct calls.
struct TShortCase {
  const char* Name;
  const char* Bytes;  // 11 bytes
  const char* Expected;
};

class ShortNameTest : public testing::TestWithParam<TShortCase> {};

// The function gets a pointer and no length, so every row must supply all 11 bytes, padded with
// blanks: eight for the name and three for the extension.
TEST_P(ShortNameTest, JoinsNameAndExtension) {
  EXPECT_EQ(ShortNameOf(reinterpret_cast<const uint8_t*>(GetParam().Bytes)), GetParam().Expected);
}

// Blanks are dropped wherever they stand, so "READ ME " gives README, and the dot appears only
// when the extension has characters. Bytes 0xE5 and 0x05 in first place pass through unchanged
// here.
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

struct TShownCase {
  const char* Name;
  const char* Bytes;  // 11 bytes
  // 0x08 lowers the base name and 0x10 the extension, so 0x18 lowers both; the low three bits have
  // no effect.
  uint8_t CaseFlags;
  int CodePage;
  // UTF-8 text, except that a deleted entry starts with the single raw byte 0xE5.
  std::string Expected;
};

class ShortNameTextTest : public testing::TestWithParam<TShownCase> {};

TEST_P(ShortNameTextTest, DecodesAndAppliesCaseFlags) {
  const auto& row = GetParam();
  EXPECT_EQ(ShortNameText(reinterpret_cast<const uint8_t*>(row.Bytes), row.CaseFlags, row.CodePage),
            row.Expected);
}

// Decoding comes before lowering: 0x8F in code page 850 is "Å", which then becomes "å". Only the
// first byte can be a marker or an escape, so in the 437 row the 0xE5 in second place is decoded
// as "σ".
INSTANTIATE_TEST_SUITE_P(
    Table, ShortNameTextTest,
    testing::Values(TShownCase{"Plain", "README  TXT", 0, 850, "README.TXT"},
                    TShownCase{"LowerBaseAndExtension", "NOTE1   TXT", 0x18, 850, "note1.txt"},
                    TShownCase{"LowerBaseOnly", "ABC     TXT", 0x08, 850, "abc.TXT"},
                    TShownCase{"LowerExtensionOnly", "ABC     TXT", 0x10, 850, "ABC.txt"},
                    TShownCase{"OtherBitsIgnored", "ABC     TXT", 0x07, 850, "ABC.TXT"},
                    TShownCase{"Cp850Ring", "P\x8FSKE   TXT", 0, 850, "PÅSKE.TXT"},
                    TShownCase{"Cp850RingLowered", "P\x8FSKE   TXT", 0x18, 850, "påske.txt"},
                    TShownCase{"Cp437Sigma", "\xE4\xE5      TXT", 0, 437, "Σσ.TXT"},
                    TShownCase{"Cp866Cyrillic", "\x8F\x90\x88\x82\x85\x92  TXT", 0x18, 866,
                               "привет.txt"},
                    // 0x05 first stands for 0xE5 of the code page: "Õ" in 850, "х" in 866.
                    TShownCase{"EscapedE5", "\x05LE     TXT", 0, 850, "ÕLE.TXT"},
                    TShownCase{"EscapedE5Cp866", "\x05\xA0      TXT", 0, 866, "ха.TXT"},
                    TShownCase{"EscapedOnlyFirst", "A\x05      TXT", 0, 850, "A\x05.TXT"},
                    // A deleted entry keeps one raw marker byte, then the decoded rest.
                    TShownCase{"DeletedKeepsMarker", "\xE5OTE1   TXT", 0x18, 850, "\xE5ote1.txt"},
                    TShownCase{"DeletedNonAscii", "\xE5\x8FSKE   TXT", 0, 850, "\xE5ÅSKE.TXT"},
                    TShownCase{"UnknownCodePageReadsAs850", "\x8F       TXT", 0, 1, "Å.TXT"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(WideCharsToText, Utf16ToUtf8UpToZeroOrMaximum) {
  const uint16_t units[] = {'H', 0x0131, 0x20AC, 'i', 0, 'x'};
  // The zero at index 4 ends the text before "x", although the count allows six units.
  EXPECT_EQ(WideCharsToText(units, 6), "Hı€i");
  EXPECT_EQ(WideCharsToText(units, 2), "Hı");
  EXPECT_EQ(WideCharsToText(units, 0), "");
  const uint16_t cyrillic[] = {0x41F, 0x440, 0x438, 0x432, 0x435, 0x442, '.', 't', 'x', 't'};
  EXPECT_EQ(WideCharsToText(cyrillic, 10), "Привет.txt");
  const uint16_t japanese[] = {0x65E5, 0x672C, 0x8A9E, 0};
  EXPECT_EQ(WideCharsToText(japanese, 4), "日本語");
  std::vector<uint16_t> many(300, 'a');
  // A count of 300 is cut to 255, the greatest length of a long name.
  EXPECT_EQ(WideCharsToText(many.data(), 300).size(), 255u);
}

TEST(WideCharsToText, SurrogatePairsJoinAndLoneOnesShowAsReplacement) {
  // 0xD83D gives 0x3D as the high ten bits and 0xDE00 gives 0x200 as the low ten: 0x10000 + 0xF400
  // + 0x200 = 0x1F600.
  const uint16_t pair[] = {0xD83D, 0xDE00, 'a'};  // U+1F600
  // The literal is split because a hex escape takes in every hex digit that follows, and "a" is
  // one.
  EXPECT_EQ(WideCharsToText(pair, 3),
            "\xF0\x9F\x98\x80"
            "a");
  // The unit after a lone high surrogate is not swallowed: "b" still appears after the replacement
  // character.
  const uint16_t loneHigh[] = {'a', 0xD800, 'b'};
  EXPECT_EQ(WideCharsToText(loneHigh, 3),
            "a\xEF\xBF\xBD"
            "b");
  const uint16_t loneLow[] = {0xDC00, 'b'};
  EXPECT_EQ(WideCharsToText(loneLow, 2),
            "\xEF\xBF\xBD"
            "b");
  // The count ends right after the high surrogate, so no second half may be looked for beyond it.
  const uint16_t highAtEnd[] = {'a', 0xDBFF};
  EXPECT_EQ(WideCharsToText(highAtEnd, 2), "a\xEF\xBF\xBD");
}

class DisplayNameTest : public testing::Test {
 protected:
  TOptionsScope Options;
};

// The replacement may be one character, several or none; with an empty setting the marker just
// disappears.
TEST_F(DisplayNameTest, ReplacesTheMarkerAtByteZeroBySetting) {
  AppOptions().DeletedUseMultiByte = false;
  AppOptions().DeletedCharAnsi = "_";
  AppOptions().DeletedCharMultibyte = "__";
  EXPECT_EQ(DisplayName("\xE5ILE.TXT"), "_ILE.TXT");
  EXPECT_EQ(DisplayName("\xE5TEXT.TXT"), "_TEXT.TXT");
  EXPECT_EQ(DisplayName("\xE5"), "_");
  // The byte after the marker is 0xC3, which starts a new UTF-8 character and does not continue
  // one, so 0xE5 is still taken as a marker.
  EXPECT_EQ(DisplayName("\xE5ÅSKE.TXT"), "_ÅSKE.TXT");
  EXPECT_EQ(DisplayName("PLAIN.TXT"), "PLAIN.TXT");
  // Read at each call: a change shows at once.
  AppOptions().DeletedUseMultiByte = true;
  EXPECT_EQ(DisplayName("\xE5TEXT.TXT"), "__TEXT.TXT");
  AppOptions().DeletedCharMultibyte = "";
  EXPECT_EQ(DisplayName("\xE5TEXT.TXT"), "TEXT.TXT");
}

TEST_F(DisplayNameTest, NamesWithoutAMarkerStayWhole) {
  // "å" is U+00E5 and "必" is E5 BF 85 in UTF-8: neither is a deletion marker.
  for (const std::string name :
       {"Påske.txt", "必要.txt", "必", "日本語.txt", "Привет.txt", "a\xE5"})
    EXPECT_EQ(DisplayName(name), name);
  // The first byte is 0xE5 here too, but 0xBF and 0x85 continue it into one whole UTF-8 character.
  // In the next check "A" cannot continue it, so the byte counts as a marker.
  EXPECT_FALSE(HasDeletionMarker("必要.txt"));
  EXPECT_TRUE(
      HasDeletionMarker("\xE5"
                        "A"));
}

}  // namespace
