// The EXIF and frame header reader of JPEG files. Offsets are taken as 64-bit
// sums and compared with the buffer's length before any byte is read.
#include "filedet/Exif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/Endian.h"

namespace {

constexpr uint16_t TagMake = 0x010F;
constexpr uint16_t TagModel = 0x0110;
constexpr uint16_t TagExifDirectory = 0x8769;
constexpr uint16_t TagDateTimeOriginal = 0x9003;
constexpr uint16_t TagPixelXDimension = 0xA002;
constexpr uint16_t TagPixelYDimension = 0xA003;

constexpr uint16_t TypeAscii = 2;
constexpr uint16_t TypeShort = 3;
constexpr uint16_t TypeLong = 4;

/// Longest Make or Model text taken: a camera name, not a block of data.
constexpr uint32_t MaxNameText = 64;

/// A TIFF structure in one byte order, bounded by its buffer.
class TTiff {
 public:
  TTiff(const uint8_t* data, size_t length, bool little)
      : Data(data), Length(length), Little(little) {}

  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= Length && count <= Length - offset;
  }
  uint16_t U16(uint64_t at) const { return Little ? LoadLE16(Data + at) : LoadBE16(Data + at); }
  uint32_t U32(uint64_t at) const { return Little ? LoadLE32(Data + at) : LoadBE32(Data + at); }

  /// One directory entry, at `at` (12 bytes, already bounded).
  struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint64_t ValueAt = 0;  ///< where the value lies: inline or at its offset
    bool InBuffer = false;
  };
  TEntry EntryAt(uint64_t at) const {
    TEntry entry;
    entry.Tag = U16(at);
    entry.Type = U16(at + 2);
    entry.Count = U32(at + 4);
    const uint64_t unit = entry.Type == TypeShort ? 2 : entry.Type == TypeLong ? 4 : 1;
    const uint64_t bytes = unit * entry.Count;
    entry.ValueAt = bytes <= 4 ? at + 8 : U32(at + 8);
    entry.InBuffer = Has(entry.ValueAt, bytes);
    return entry;
  }

  /// The number of a SHORT or LONG entry with one value; 0 otherwise.
  uint32_t Number(const TEntry& entry) const {
    if (entry.Count != 1 || !entry.InBuffer) return 0;
    if (entry.Type == TypeShort) return U16(entry.ValueAt);
    if (entry.Type == TypeLong) return U32(entry.ValueAt);
    return 0;
  }

  /// An ASCII entry's text up to its NUL, printable characters only, trimmed.
  std::string Text(const TEntry& entry) const {
    if (entry.Type != TypeAscii || !entry.InBuffer || entry.Count > MaxNameText) return {};
    std::string text;
    for (uint32_t i = 0; i < entry.Count; ++i) {
      const auto c = static_cast<char>(Data[entry.ValueAt + i]);
      if (c == '\0') break;
      if (c >= 0x20 && c < 0x7F) text += c;
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  }

  /// Calls `visit` for each entry of the directory at `offset` that lies whole
  /// in the buffer.
  template <typename Visit>
  void Directory(uint64_t offset, Visit&& visit) const {
    if (!Has(offset, 2)) return;
    const uint16_t count = U16(offset);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t at = offset + 2 + uint64_t{i} * 12;
      if (!Has(at, 12)) return;
      visit(EntryAt(at));
    }
  }

 private:
  const uint8_t* Data;
  size_t Length;
  bool Little;
};

/// A frame header marker: SOF0 to SOF15 without DHT, JPG and DAC.
bool IsFrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

TPhotoDate ParseExifDate(const char* text, size_t length) {
  if (length < 19) return {};
  // "YYYY:MM:DD HH:MM:SS": digits where digits go, the separators as written.
  static constexpr char Pattern[] = "dddd:dd:dd dd:dd:dd";
  for (size_t i = 0; i < 19; ++i) {
    const char c = text[i];
    if (Pattern[i] == 'd' ? (c < '0' || c > '9') : c != Pattern[i]) return {};
  }
  const auto number = [text](size_t at, size_t digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i)
      value = value * 10 + static_cast<uint32_t>(text[at + i] - '0');
    return value;
  };
  const uint32_t year = number(0, 4);
  const uint32_t month = number(5, 2);
  const uint32_t day = number(8, 2);
  const uint32_t hour = number(11, 2);
  const uint32_t minute = number(14, 2);
  const uint32_t second = number(17, 2);
  static constexpr uint8_t DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A camera whose clock was never set writes zeros.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
    return {};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > DaysIn[month - 1] + (month == 2 && leap ? 1u : 0u)) return {};
  TPhotoDate date;
  date.Year = static_cast<uint16_t>(year);
  date.Month = static_cast<uint8_t>(month);
  date.Day = static_cast<uint8_t>(day);
  date.Hour = static_cast<uint8_t>(hour);
  date.Minute = static_cast<uint8_t>(minute);
  date.Second = static_cast<uint8_t>(second);
  return date;
}

std::string PhotoDateName(const TPhotoDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u-%02u-%02u", unsigned{date.Year},
                unsigned{date.Month}, unsigned{date.Day}, unsigned{date.Hour},
                unsigned{date.Minute}, unsigned{date.Second});
  return text;
}

bool ReadExifTiff(const uint8_t* tiff, size_t length, TPhotoFacts& facts) {
  if (length < 8) return false;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return false;
  const TTiff structure(tiff, length, little);
  if (structure.U16(2) != 42) return false;
  facts.HasExif = true;

  uint32_t exifOffset = 0;
  structure.Directory(structure.U32(4), [&](const TTiff::TEntry& entry) {
    if (entry.Tag == TagMake) facts.Make = structure.Text(entry);
    if (entry.Tag == TagModel) facts.Model = structure.Text(entry);
    if (entry.Tag == TagExifDirectory) exifOffset = structure.Number(entry);
  });
  if (exifOffset == 0) return true;
  uint32_t width = 0;
  uint32_t height = 0;
  structure.Directory(exifOffset, [&](const TTiff::TEntry& entry) {
    if (entry.Tag == TagDateTimeOriginal && entry.Type == TypeAscii && entry.InBuffer &&
        entry.Count >= 19)
      facts.Taken = ParseExifDate(reinterpret_cast<const char*>(tiff + entry.ValueAt), 19);
    if (entry.Tag == TagPixelXDimension) width = structure.Number(entry);
    if (entry.Tag == TagPixelYDimension) height = structure.Number(entry);
  });
  // The frame header's size wins where the caller has one.
  if (facts.Width == 0 && width != 0 && height != 0) {
    facts.Width = width;
    facts.Height = height;
  }
  return true;
}

bool ReadJpegFacts(const uint8_t* data, size_t length, TPhotoFacts& facts) {
  if (length < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return false;
  TPhotoFacts found;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  // Ends where the segments end; a break out of the loop before the buffer
  // ends leaves nothing more to read.
  bool complete = true;
  uint64_t wanted = 0;
  size_t at = 2;
  for (;;) {
    if (at + 2 > length) {
      complete = false;
      wanted = at + 4;
      break;
    }
    if (data[at] != 0xFF) break;
    const uint8_t marker = data[at + 1];
    // Fill bytes before a marker.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    if (at + 4 > length) {
      complete = false;
      wanted = at + 4;
      break;
    }
    const uint16_t segment = LoadBE16(data + at + 2);
    if (segment < 2) break;
    const uint8_t* body = data + at + 4;
    const size_t available = std::min<size_t>(segment - 2u, length - (at + 4));
    const bool exif =
        marker == 0xE1 && !found.HasExif && available >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0;
    // A cut EXIF block is wanted whole, and so is a cut frame header.
    if ((exif || IsFrameMarker(marker)) && available < segment - 2u) {
      complete = false;
      wanted = at + 2 + uint64_t{segment};
    }
    if (exif) ReadExifTiff(body + 6, available - 6, found);
    if (IsFrameMarker(marker) && available >= 5) {
      frameHeight = LoadBE16(body + 1);
      frameWidth = LoadBE16(body + 3);
      // The segments after the frame header hold nothing this reads.
      break;
    }
    if (!complete) break;
    at += 2 + size_t{segment};
  }
  if (frameWidth != 0 && frameHeight != 0) {
    found.Width = frameWidth;
    found.Height = frameHeight;
  }
  found.Complete = complete;
  found.Wanted = complete ? 0 : wanted;
  facts = std::move(found);
  return true;
}
