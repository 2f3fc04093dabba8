// Wildcard matching of names.
#include "common/Match.h"

#include <vector>

#include "common/Text.h"

// The rule is recursive: a run wildcard with more pattern after it tries each
// start s from p on and matches the non-empty rest of the name from s against the
// rest of the pattern. Evaluated here bottom-up over (pattern index, name index),
// which gives the same answers in O(pattern x name) time instead of the
// exponential time that patterns with many runs would cost.
bool MatchWildcard(const std::string& nameText, const std::string& patternText, char single,
                   char run, bool caseSensitive) {
  // Characters, not bytes: "?" stands for one whole character of a UTF-8 name.
  std::vector<char32_t> name = CodePointsOf(nameText);
  std::vector<char32_t> pattern = CodePointsOf(patternText);
  const char32_t singleCode = static_cast<unsigned char>(single);
  const char32_t runCode = static_cast<unsigned char>(run);
  if (!caseSensitive) {
    for (char32_t& c : name) c = FoldCase(c);
    for (char32_t& c : pattern)
      if (c != singleCode && c != runCode) c = FoldCase(c);
  }
  const size_t n = name.size();
  // next[p]: the pattern from i + 1 on matches name[p..]; p runs 0..n.
  std::vector<char> next(n + 1, 0), current(n + 1, 0);
  next[n] = 1;  // the pattern walked to its end: true exactly when the name is consumed
  for (size_t i = pattern.size(); i-- > 0;) {
    const char32_t c = pattern[i];
    if (c == runCode) {
      if (i + 1 == pattern.size()) {
        current.assign(n + 1, 1);
      } else {
        // current[p] = p < n and next[s] for some s in [p, n - 1].
        current[n] = 0;
        char any = 0;
        for (size_t p = n; p-- > 0;) {
          any = any || next[p];
          current[p] = any;
        }
      }
    } else {
      current[n] = 0;
      for (size_t p = 0; p < n; ++p) {
        current[p] = (c == singleCode || name[p] == c) && next[p + 1];
      }
    }
    next.swap(current);
  }
  return next[0] != 0;
}
