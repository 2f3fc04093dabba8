// Wildcard matching: the documented cases, the quirks of the rule, and agreement
// with a direct recursive reading of the rule.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/Match.h"

namespace {

struct MatchRow {
  const char* name;
  std::string text;
  std::string pattern;
  bool caseSensitive;
  bool expected;
};

class MatchWildcardTest : public testing::TestWithParam<MatchRow> {};

TEST_P(MatchWildcardTest, Matches) {
  const MatchRow& row = GetParam();
  EXPECT_EQ(MatchWildcard(row.text, row.pattern, '?', '*', row.caseSensitive), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MatchWildcardTest,
    testing::Values(MatchRow{"ExtensionAnyCase", "README.TXT", "*.txt", false, true},
                    MatchRow{"SingleAndTrailingRun", "readme", "r?adm*", false, true},
                    MatchRow{"TrailingRunMatchesEmpty", "abc", "abc*", false, true},
                    MatchRow{"RunThenMissingLetter", "abc", "abc*x", false, false},
                    MatchRow{"SingleNeedsACharacter", "ab", "a?c", false, false},
                    MatchRow{"EmptyMatchesEmpty", "", "", false, true},
                    MatchRow{"EmptyPatternOnlyEmpty", "abc", "", false, false},
                    MatchRow{"DotIsOrdinary", "readme", "*.*", false, false},
                    MatchRow{"OnlyAsciiFolded", "\xE4", "\xC4", false, false},
                    MatchRow{"SingleMatchesNonAscii", "\xE4", "?", false, true},
                    MatchRow{"CaseSensitiveDiffers", "ABC", "abc", true, false},
                    MatchRow{"CaseSensitiveSingle", "ABC", "A?C", true, true},
                    MatchRow{"LoneRunMatchesEmpty", "", "*", false, true},
                    MatchRow{"RunBeforeTextNeedsText", "", "*a", false, false},
                    MatchRow{"InnerRuns", "aXbYc", "a*b*c", false, true},
                    MatchRow{"RunTakesShortestFirstButBacktracks", "abcbc", "a*bc", false, true},
                    // A run with more pattern after it never meets an empty remainder, so
                    // two runs at the very end of a consumed name do not match.
                    MatchRow{"DoubleRunAfterConsumedName", "a", "a**", false, false},
                    MatchRow{"DoubleRunWithRemainder", "ab", "a**", false, true}),
    [](const testing::TestParamInfo<MatchRow>& p) { return p.param.name; });

TEST(MatchWildcard, WildcardsAreArguments) {
  EXPECT_TRUE(MatchWildcard("abc", "a%c", '%', '#', false));
  EXPECT_TRUE(MatchWildcard("abcdef", "ab#", '%', '#', false));
  EXPECT_FALSE(MatchWildcard("abc", "a*c", '%', '#', false));  // "*" is now ordinary
  EXPECT_TRUE(MatchWildcard("a*c", "a*c", '%', '#', false));
}

TEST(MatchWildcard, ManyRunsOnALongNameFinish) {
  // Backtracking over every split would take astronomically long here.
  std::string name(255, 'a');
  EXPECT_FALSE(MatchWildcard(name, "*a*a*a*a*a*a*a*a*a*a*a*a*b", '?', '*', false));
  EXPECT_TRUE(MatchWildcard(name + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b", '?', '*', false));
}

// The rule as written: walk the pattern, a run tries each start from p on
// against the rest, never with an empty remainder.
bool ReferenceMatch(const std::string& name, const std::string& pattern) {
  size_t p = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      std::string rest = pattern.substr(i + 1);
      if (rest.empty()) return true;
      if (p >= name.size()) return false;
      for (size_t s = p; s < name.size(); ++s)
        if (ReferenceMatch(name.substr(s), rest)) return true;
      return false;
    }
    if (p >= name.size()) return false;
    if (pattern[i] != '?' && pattern[i] != name[p]) return false;
    ++p;
  }
  return p == name.size();
}

TEST(MatchWildcard, AgreesWithTheRecursiveRuleOnRandomShortInputs) {
  std::mt19937 random(12345);
  auto make = [&random](const char* alphabet, size_t alphabetSize, size_t maxLength) {
    std::string text(random() % (maxLength + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabetSize];
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string name = make("ab", 2, 6);
    std::string pattern = make("ab*?", 4, 5);
    ASSERT_EQ(MatchWildcard(name, pattern, '?', '*', true), ReferenceMatch(name, pattern))
        << "name '" << name << "' pattern '" << pattern << "'";
  }
}

}  // namespace
