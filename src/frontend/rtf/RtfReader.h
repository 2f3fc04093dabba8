// A small reader of rich text (RTF) for the viewer: groups, control words,
// character formatting and escaped characters become a list of text runs. It
// links no toolkit, so tests and fuzz targets use it alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Rtf {

/// A piece of text with one character format. Paragraph and line breaks are
/// "\n" inside `Text`, tabs "\t".
struct TRtfRun {
  std::string Text;  ///< UTF-8
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  /// Font size in half points (24 = 12 points), as "\fs" gives it.
  int HalfPoints = 24;

  bool SameFormat(const TRtfRun& other) const {
    return Bold == other.Bold && Italic == other.Italic && Underline == other.Underline &&
           HalfPoints == other.HalfPoints;
  }
};

/// Deepest group nesting accepted; deeper input is taken as damaged.
inline constexpr int MaxGroupDepth = 256;

/// True when `data` starts (after blanks) with "{\rtf", the mark of rich text.
bool LooksLikeRtf(std::string_view data);

/// Reads `data` as rich text into `runs` (replaced; adjacent runs of one format
/// are joined). False, with `runs` emptied, when the data is not rich text or is
/// damaged: no "{\rtf" start, a group closed that was never opened, groups left
/// open at the end, or nesting deeper than `MaxGroupDepth`. Runs in time linear
/// in the input and never recurses over it.
bool ReadRtf(std::string_view data, std::vector<TRtfRun>& runs);

/// The Unicode code point of byte `value` of the Windows Western code page
/// (code page 1252); undefined positions map to themselves.
uint32_t Cp1252ToUnicode(uint8_t value);

/// Appends `codePoint` as UTF-8 (surrogates and values past U+10FFFF become U+FFFD).
void AppendUtf8(std::string& text, uint32_t codePoint);

}  // namespace Rtf
