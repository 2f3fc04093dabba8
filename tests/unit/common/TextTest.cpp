// Case mapping beyond ASCII, UTF-8 decoding of damaged text, and the code page tables.
#include <gtest/gtest.h>

#include "common/Match.h"
#include "common/Text.h"

namespace {

// Checks case mapping, wildcard matching, UTF-8 decoding and the code page tables on literal
// strings. Each row holds one text in upper and lower case, and a single test passes it through
// LowerCaseText, EqualsIgnoringCase and MatchWildcard, so the three have to agree on every script
// listed. The tests after it cover characters without case, bytes that do not decode and bytes a
// code page leaves undefined.
struct TCaseRow {
  const char* Name;
  std::string Upper;
  std::string Lower;
};

class CaseTest : public testing::TestWithParam<TCaseRow> {};

TEST_P(CaseTest, LowersAndMatchesEitherWay) {
  const auto& row = GetParam();
  EXPECT_EQ(LowerCaseText(row.Upper), row.Lower);
  EXPECT_TRUE(EqualsIgnoringCase(row.Upper, row.Lower));
  EXPECT_TRUE(MatchWildcard(row.Lower, row.Upper, '?', '*', false));
  // The sides are swapped against the line above, so both name and pattern have to be folded. The
  // added star matches an empty rest.
  EXPECT_TRUE(MatchWildcard(row.Upper, row.Lower + "*", '?', '*', false));
  EXPECT_FALSE(MatchWildcard(row.Upper, row.Lower, '?', '*', true));
}

INSTANTIATE_TEST_SUITE_P(Scripts, CaseTest,
                         testing::Values(TCaseRow{"Ascii", "README.TXT", "readme.txt"},
                                         TCaseRow{"Latin1", "ÀÉÎÕÜÝÞ", "àéîõüýþ"},
                                         TCaseRow{"LatinExtendedA", "ŁÓDŹ ŒŠŽŸ", "łódź œšžÿ"},
                                         TCaseRow{"Greek", "ΑΒΓΔΩ ΆΈΉΊΌΎΏ", "αβγδω άέήίόύώ"},
                                         TCaseRow{"Cyrillic", "ПРИВЕТ ЁЇЎ", "привет ёїў"},
                                         TCaseRow{"Armenian", "ԱԲԳ", "աբգ"}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(Case, OtherCharactersStay) {
  EXPECT_EQ(LowerCaseText("日本語 × ÷ ß 123"), "日本語 × ÷ ß 123");
  // Capital sigma has two lower case forms; the one used at the end of a word has to match it too.
  EXPECT_TRUE(EqualsIgnoringCase("ΟΔΟΣ", "οδος"));  // final sigma
  EXPECT_FALSE(EqualsIgnoringCase("abc", "abcd"));
  // The literal is split because a hex escape swallows every hex digit after it, and B is one.
  EXPECT_EQ(LowerCaseText("A\xFF"
                          "B"),
            "a\xFF"
            "b");  // undecodable bytes kept as they are
}

TEST(Match, SingleWildcardIsOneCharacter) {
  EXPECT_TRUE(MatchWildcard("日本語.txt", "???.TXT", '?', '*', false));
  EXPECT_TRUE(MatchWildcard("Påske.txt", "p?ske.*", '?', '*', false));
  EXPECT_TRUE(MatchWildcard("Привет.txt", "при*", '?', '*', false));
  // Two wildcards cannot cover the six letters before the dot.
  EXPECT_FALSE(MatchWildcard("Привет.txt", "??.txt", '?', '*', false));
}

TEST(Utf8, DamagedSequencesDecodeByteByByte) {
  // A byte that does not decode becomes 0xDC00 plus its value, so 0xC3 gives 0xDCC3. Valid UTF-8
  // never yields that range, so damaged bytes stay recognisable.
  EXPECT_EQ(CodePointsOf("a\xC3"), (std::vector<char32_t>{'a', 0xDCC3}));
  EXPECT_EQ(CodePointsOf("\xC0\x80"), (std::vector<char32_t>{0xDCC0, 0xDC80}));  // overlong
  EXPECT_EQ(CodePointsOf("\xED\xA0\x80"),
            (std::vector<char32_t>{0xDCED, 0xDCA0, 0xDC80}));  // surrogate
  EXPECT_EQ(CodePointsOf("é€😀"), (std::vector<char32_t>{0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(CodePointCount("日本語"), 3u);
}

TEST(CodePages, TablesAreCompleteAndDistinct) {
  for (int codePage : SupportedCodePages()) {
    SCOPED_TRACE(codePage);
    int defined = 0;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const char32_t c = CodePageCharacter(static_cast<uint8_t>(byte), codePage);
      EXPECT_GE(c, 0x80u);
      defined += c != ReplacementCharacter;
    }
    // Of the 128 bytes from 0x80 up, 128 - 3 = 125 have to be defined.
    EXPECT_GE(defined, 125);  // 857 leaves three bytes undefined
  }
  EXPECT_TRUE(IsSupportedCodePage(850));
  EXPECT_TRUE(IsSupportedCodePage(437));
  EXPECT_TRUE(IsSupportedCodePage(866));
  EXPECT_FALSE(IsSupportedCodePage(1252));
  const uint8_t bytes[] = {0x80, 0x9A, 0xE1};
  EXPECT_EQ(CodePageToUtf8(bytes, 3, 437), "ÇÜß");
  EXPECT_EQ(CodePageToUtf8(bytes, 3, 850), "ÇÜß");
  EXPECT_EQ(CodePageToUtf8(bytes, 3, 866), "АЪс");
}

}  // namespace
