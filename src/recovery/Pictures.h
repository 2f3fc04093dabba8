// Found photos checked by decoding them, and those in two fragments rebuilt:
// where the decode of a found JPEG breaks after a cluster boundary, its
// continuation is looked for in the free clusters that follow (a gap of up to
// `MaxFragmentGap` clusters), each candidate validated by decoding the whole
// file across the joint.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class TFATdrive;
class TStatusDialog;

/// The most clusters between a photo's first fragment and its second that are searched.
inline constexpr uint32_t MaxFragmentGap = 4096;

/// What `CheckFoundPictures` did.
struct TPictureTally {
  uint32_t Checked = 0;  ///< found JPEGs decoded
  uint32_t Whole = 0;    ///< decoded whole as they were found
  uint32_t Rebuilt = 0;  ///< rebuilt from two fragments
  uint32_t Damaged = 0;  ///< neither: "damaged from byte N"
  uint64_t Decodes = 0;  ///< candidate joints decoded in full
};

/// Checks the JPEGs that the lost data search found by type (the files directly
/// in "Lost"): a whole one keeps its size, the end marker's; a rebuilt one takes
/// its two fragments and says "rebuilt from 2 fragments"; the rest say "damaged
/// from byte N". The clusters of `unreadable` (ranges first, last: where the
/// search met read errors) are not read again. Cancel in `dialog` stops it;
/// what was done stays.
TPictureTally CheckFoundPictures(TFATdrive& drive, TStatusDialog& dialog,
                                 std::vector<std::pair<uint32_t, uint32_t>> unreadable = {});
