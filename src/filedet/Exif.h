// What a photo records about itself: the EXIF block of a JPEG (an APP1 segment
// that holds a TIFF structure) and the picture size of its frame header. Read
// from a buffer of the file's first bytes and never beyond it: the bytes come
// from a damaged disk or a hostile image, so every offset and count is checked
// against the buffer before it is followed, and each directory is read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// A calendar moment as a camera records it (local time, no zone).
struct TPhotoDate {
  uint16_t Year = 0;  ///< 0: no date
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  bool Valid() const { return Year != 0; }
};

struct TPhotoFacts {
  bool HasExif = false;  ///< an EXIF block whose TIFF header was sound
  TPhotoDate Taken;      ///< DateTimeOriginal; none when absent or not a real date
  std::string Make;      ///< printable ASCII, trimmed; empty when none
  std::string Model;
  /// Picture size: the frame header's (SOF) where one was read, else the EXIF
  /// PixelXDimension and PixelYDimension; 0 when unknown.
  uint32_t Width = 0;
  uint32_t Height = 0;
  /// The segments before the picture data ended within the buffer (at the
  /// frame header, a scan, the end of the image or a broken marker): more bytes
  /// would tell nothing more.
  bool Complete = false;
  /// When not complete: how many first bytes the reader wants to see to go on
  /// (the rest of a segment it reads, or the marker after one it skips).
  uint64_t Wanted = 0;
};

/// How many first bytes of a JPEG `ReadJpegFacts` wants to see: an APP1 segment
/// holds at most 64 KiB, and the frame header follows the few segments after it.
inline constexpr size_t JpegFactsBytes = 192 * 1024;

/// Reads the segments of the JPEG that starts at `data` (with its SOI marker)
/// up to the first scan, the end of the image or the end of `length`, whichever
/// comes first: the first EXIF APP1 and the first frame header. A segment cut by
/// the end of the buffer is read as far as it goes. False when `data` starts no
/// JPEG; `facts` then stays as it was. A caller with only the first bytes at
/// hand reads on to `Wanted` when `Complete` is false and what it wants is
/// missing, and asks again.
bool ReadJpegFacts(const uint8_t* data, size_t length, TPhotoFacts& facts);

/// Reads a TIFF structure (the body of an EXIF APP1 after "Exif\0\0", or a TIFF
/// file's start): Make and Model from the first directory, DateTimeOriginal and
/// the pixel dimensions from the EXIF directory it points at. False when the
/// header is not a TIFF one.
bool ReadExifTiff(const uint8_t* tiff, size_t length, TPhotoFacts& facts);

/// An EXIF date text "YYYY:MM:DD HH:MM:SS" as a date; none unless every field is
/// a number in its range and the day is one the month has.
TPhotoDate ParseExifDate(const char* text, size_t length);

/// The date as a file name base: "2024-07-14 13-45-08".
std::string PhotoDateName(const TPhotoDate& date);
