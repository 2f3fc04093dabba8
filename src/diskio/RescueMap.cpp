/*
 * Keeps the byte range of a medium as a sorted map of extents, keyed by start and holding an
 * exclusive end and a status, and converts it from and to mapfile text. The extents tile [0,
 * Total) without gaps or overlaps: the constructor lays one '?' extent, and Set only splits,
 * replaces and joins. The lookups rely on this when they step back from upper_bound without
 * testing for begin. Counts is updated with each change in Set, so byte totals need no walk. Parse
 * starts afresh and feeds each block line to Set.
 */
#include "diskio/RescueMap.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// The place of a character here is its index in Counts, so the length must match that array's five
// elements.
constexpr const char* Statuses = "?*/-+";

/// A C++ integer constant (decimal, 0x hex, 0 octal); false when `word` is none.
bool ParseNumber(const std::string& word, uint64_t& value) {
  // strtoull takes a minus sign and wraps, so "-1" would become the largest 64-bit value; signs
  // are refused first.
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but never clears it, so an old error would look like a
  // new one.
  errno = 0;
  value = std::strtoull(word.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0';
}

}  // namespace

TRescueMap::TRescueMap(uint64_t size) : Total(size) {
  if (size > 0) Extents[0] = {size, '?'};
  Counts[Index('?')] = size;
}

bool TRescueMap::ValidStatus(char status) {
  return status != '\0' && std::string_view(Statuses).find(status) != std::string_view::npos;
}

// The status must be one of the five, since find gives npos for others; Set tests that first.
size_t TRescueMap::Index(char status) {
  return std::string_view(Statuses).find(status);
}

// Makes `pos` the start of an extent without changing a status: [0, 100) split at 40 becomes [0,
// 40) and [40, 100). Counts stays right, as no byte changes its status.
void TRescueMap::SplitAt(uint64_t pos) {
  if (pos == 0 || pos >= Total) return;
  auto it = Extents.upper_bound(pos);
  --it;
  if (it->first == pos) return;
  const TExtent tail = it->second;
  it->second.End = pos;
  Extents.emplace(pos, tail);
}

void TRescueMap::Set(uint64_t pos, uint64_t size, char status) {
  if (pos >= Total || size == 0 || !ValidStatus(status)) return;
  // Compared by subtraction because pos + size could overflow.
  const uint64_t end = size > Total - pos ? Total : pos + size;
  // With both ends made boundaries, the extents in between lie wholly inside the range and can be
  // erased whole.
  SplitAt(pos);
  SplitAt(end);
  auto it = Extents.find(pos);
  while (it != Extents.end() && it->first < end) {
    Counts[Index(it->second.Status)] -= it->second.End - it->first;
    it = Extents.erase(it);
  }
  Counts[Index(status)] += end - pos;
  it = Extents.emplace(pos, TExtent{end, status}).first;
  // Joined with equal neighbours, so that the map stays as short as the data allow.
  auto next = std::next(it);
  // The next neighbour is joined first, because joining the previous one erases `it`. Setting [40,
  // 60) to '+' between [0, 40) and [60, 100), both '+', first gives [40, 100), then [0, 100).
  if (next != Extents.end() && next->second.Status == status) {
    it->second.End = next->second.End;
    Extents.erase(next);
  }
  if (it != Extents.begin()) {
    auto previous = std::prev(it);
    if (previous->second.Status == status) {
      previous->second.End = it->second.End;
      Extents.erase(it);
    }
  }
}

TRescueMap::TBlock TRescueMap::BlockAt(uint64_t pos) const {
  if (pos >= Total) return {Total, 0, '?'};
  // upper_bound finds the first extent starting after `pos`, so the one before it holds `pos`.
  auto it = std::prev(Extents.upper_bound(pos));
  return {it->first, it->second.End - it->first, it->second.Status};
}

TRescueMap::TBlock TRescueMap::NextBlock(uint64_t pos, char status) const {
  if (pos >= Total) return {Total, 0, status};
  for (auto it = std::prev(Extents.upper_bound(pos)); it != Extents.end(); ++it)
    if (it->second.Status == status) return {it->first, it->second.End - it->first, status};
  return {Total, 0, status};
}

TRescueMap::TBlock TRescueMap::PreviousBlock(uint64_t end, char status) const {
  // An extent starting exactly at `end` is left out, while one that starts earlier may reach past
  // `end`.
  auto it = Extents.lower_bound(end);
  while (it != Extents.begin()) {
    --it;
    if (it->second.Status == status) return {it->first, it->second.End - it->first, status};
  }
  return {0, 0, status};
}

uint64_t TRescueMap::Blocks(char status) const {
  uint64_t count = 0;
  for (const auto& entry : Extents) count += entry.second.Status == status;
  return count;
}

bool TRescueMap::Parse(const std::string& text, std::string& error) {
  *this = TRescueMap(Total);
  std::istringstream lines(text);
  std::string line;
  bool statusLineSeen = false;
  uint64_t lastEnd = 0;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // '#' at the start or after a blank starts a comment.
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        line.resize(i);
        break;
      }
    std::istringstream words(line);
    std::string first, second, third, more;
    words >> first >> second >> third >> more;
    if (first.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!statusLineSeen) {
      uint64_t pos = 0;
      // The status character is not held to the five block characters here, and the pass may be
      // absent.
      if (!ParseNumber(first, pos) || second.size() != 1 || !more.empty()) {
        error = where + "not a status line (position, status character, pass)";
        return false;
      }
      statusLineSeen = true;
      continue;
    }
    uint64_t pos = 0, size = 0;
    if (!ParseNumber(first, pos) || !ParseNumber(second, size) || third.size() != 1 ||
        !ValidStatus(third[0]) || !more.empty()) {
      error = where + "not a block (position, size, one of ?*/-+)";
      return false;
    }
    // Gaps are allowed and stay '?', but each block must start at or after the end of the last.
    if (pos < lastEnd) {
      error = where + "the block overlaps the one before it";
      return false;
    }
    // `pos` is tested first so that Total - pos cannot wrap.
    if (pos > Total || size > Total - pos) {
      error = where + "the block ends past the source's " + std::to_string(Total) + " bytes";
      return false;
    }
    Set(pos, size, third[0]);
    lastEnd = pos + size;
  }
  // Reached only when each line was accepted; after an error ListedEnd stays 0, while the blocks
  // set before the bad line remain in the map.
  Listed = lastEnd;
  if (!statusLineSeen) {
    error = "no status line";
    return false;
  }
  return true;
}

std::string TRescueMap::Format(const std::string& comments, uint64_t currentPos, char currentStatus,
                               int currentPass) const {
  std::string text = comments;
  char line[192];
  std::snprintf(line, sizeof line,
                "# current_pos  current_status  current_pass\n0x%08" PRIX64
                "     %c               %d\n"
                "#      pos        size  status\n",
                currentPos, currentStatus, currentPass);
  text += line;
  for (const auto& [pos, extent] : Extents) {
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", pos,
                  extent.End - pos, extent.Status);
    text += line;
  }
  return text;
}
