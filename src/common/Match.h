// Wildcard matching of names, as the file search uses it.
#pragma once

#include <string>

/// True when the UTF-8 `name` matches `pattern`, where `single` stands for any
/// one character and `run` for any run of characters (the empty one only at the
/// end of the pattern). Without `caseSensitive` letters are compared through
/// `FoldCase` (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic, Armenian).
bool MatchWildcard(const std::string& name, const std::string& pattern, char single, char run,
                   bool caseSensitive);
