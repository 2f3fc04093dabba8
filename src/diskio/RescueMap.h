// Which bytes of a medium an image holds: contiguous blocks, each with the
// status characters of the mapfile that GNU ddrescue reads and writes ('?' not
// tried, '*' failed and not trimmed, '/' failed and not scraped, '-' bad
// sectors, '+' rescued), so that either program can continue the other's run.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

class TRescueMap {
 public:
  struct TBlock {
    uint64_t Pos = 0;
    uint64_t Size = 0;
    char Status = '?';
  };

  /// One block of `size` bytes, none tried.
  explicit TRescueMap(uint64_t size = 0);

  uint64_t Size() const { return Total; }
  /// Gives [pos, pos + size) the status (cut to the medium); neighbours of the
  /// same status become one block.
  void Set(uint64_t pos, uint64_t size, char status);
  /// The block holding `pos`; a block of size 0 at or past the end.
  TBlock BlockAt(uint64_t pos) const;
  /// The first block at or after `pos` (the one holding it included) whose
  /// status is `status`; size 0 when there is none.
  TBlock NextBlock(uint64_t pos, char status) const;
  /// The last block that starts before `end` with the status; size 0 when none.
  TBlock PreviousBlock(uint64_t end, char status) const;
  /// Bytes with the status, kept as blocks change.
  uint64_t Bytes(char status) const { return Counts[Index(status)]; }
  /// Blocks with the status (counted now).
  uint64_t Blocks(char status) const;
  template <typename F>
  void ForEach(F&& visit) const {
    for (const auto& [pos, extent] : Extents) visit(TBlock{pos, extent.End - pos, extent.Status});
  }

  /// Reads a mapfile's text over a medium of `size` bytes: comments, the status
  /// line, then "pos size status" lines in C++ integer syntax. Bytes that no
  /// line covers stay not tried. False with `error` set for a line that cannot
  /// be read, blocks out of order or overlapping, or a block past `size`.
  bool Parse(const std::string& text, std::string& error);
  /// Where the last block that `Parse` read ends.
  uint64_t ListedEnd() const { return Listed; }
  /// The mapfile's text: `comments` (lines starting with "# ") first, then the
  /// status line and the blocks in hexadecimal.
  std::string Format(const std::string& comments, uint64_t currentPos, char currentStatus,
                     int currentPass) const;

  static bool ValidStatus(char status);

 private:
  struct TExtent {
    uint64_t End;
    char Status;
  };
  static size_t Index(char status);
  void SplitAt(uint64_t pos);

  uint64_t Total = 0;
  uint64_t Listed = 0;
  std::map<uint64_t, TExtent> Extents;
  std::array<uint64_t, 5> Counts{};
};
