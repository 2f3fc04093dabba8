// Size finders: each walks its format's structure from the first byte and
// answers where the file ends, or that it cannot tell.
#include "filedet/FileSize.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/Checksums.h"
#include "common/Endian.h"
#include "filedet/FileDet.h"

size_t TMemoryFileBytes::Read(uint64_t offset, uint8_t* buffer, size_t length) {
  if (offset >= Size) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(length, Size - offset));
  std::memcpy(buffer, Data + offset, count);
  return count;
}

namespace {

/// A window over the byte source: finders ask for a few bytes at an offset, or
/// for as many as lie in the window from an offset on (for scans).
class TWindow {
 public:
  static constexpr size_t Capacity = 64 * 1024;

  // Left unfilled: a finder runs for every file found, and only the bytes read
  // are ever looked at.
  explicit TWindow(IFileBytes& bytes) : Bytes(bytes), Buffer(new uint8_t[Capacity]) {}

  /// `length` bytes at `offset` (length at most `Capacity`), or null when they
  /// are not all there. Like every pointer into the window, it shows those bytes
  /// only until the next look elsewhere moves the window.
  const uint8_t* Get(uint64_t offset, size_t length) {
    if (length > Capacity || offset > MaxFoundFileSize) return nullptr;
    if (offset < Start || offset + length > Start + Filled) Load(offset);
    if (offset < Start || offset + length > Start + Filled) return nullptr;
    return Buffer.get() + (offset - Start);
  }

  /// The bytes from `offset` to the end of the window (loaded there if needed);
  /// 0 where the bytes stop.
  size_t Span(uint64_t offset, const uint8_t*& data) {
    if (offset > MaxFoundFileSize) return 0;
    if (offset < Start || offset >= Start + Filled) Load(offset);
    if (offset < Start || offset >= Start + Filled) return 0;
    data = Buffer.get() + (offset - Start);
    return static_cast<size_t>(Start + Filled - offset);
  }

  /// True when the bytes reach at least `size` bytes from the start.
  bool Has(uint64_t size) { return size == 0 || Get(size - 1, 1) != nullptr; }

  int Byte(uint64_t offset) {
    const uint8_t* p = Get(offset, 1);
    return p ? *p : -1;
  }

  bool CutShort() const { return Bytes.CutShort(); }

 private:
  void Load(uint64_t offset) {
    // Where the bytes are known to stop, nothing more is read.
    if (offset >= KnownEnd) {
      Start = offset;
      Filled = 0;
      return;
    }
    Start = offset;
    Filled = Bytes.Read(offset, Buffer.get(), Capacity);
    if (Filled < Capacity) KnownEnd = std::min(KnownEnd, offset + Filled);
  }

  IFileBytes& Bytes;
  std::unique_ptr<uint8_t[]> Buffer;
  uint64_t Start = 0;
  size_t Filled = 0;
  uint64_t KnownEnd = UINT64_MAX;
};

/// Offset of the first occurrence of `pattern` at or after `from`, or -1.
int64_t FindForward(TWindow& window, uint64_t from, const char* pattern, size_t length) {
  uint64_t pos = from;
  for (;;) {
    const uint8_t* data = nullptr;
    const size_t span = window.Span(pos, data);
    if (span < length) {
      // Too few bytes left in the window: reload from here once; a short span
      // after that is the end of the bytes.
      const uint8_t* whole = window.Get(pos, length);
      if (whole == nullptr) return -1;
      if (std::memcmp(whole, pattern, length) == 0) return static_cast<int64_t>(pos);
      ++pos;
      continue;
    }
    const uint8_t* end = data + span - length + 1;
    for (const uint8_t* p = data; p < end;) {
      p = static_cast<const uint8_t*>(std::memchr(p, pattern[0], static_cast<size_t>(end - p)));
      if (p == nullptr) break;
      if (std::memcmp(p, pattern, length) == 0) return static_cast<int64_t>(pos + (p - data));
      ++p;
    }
    pos += span - length + 1;
  }
}

bool Result(uint64_t end, uint64_t& size) {
  if (end == 0 || end > MaxFoundFileSize) return false;
  size = end;
  return true;
}

// ---------------------------------------------------------------------------
// JPEG

bool IsStandaloneJpegMarker(int marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

/// From the first byte of entropy-coded data to the next marker (its 0xFF):
/// inside the data a 0xFF is followed by 0 (stuffing) or a restart marker.
int64_t SkipEntropyData(TWindow& window, uint64_t pos) {
  for (;;) {
    const uint8_t* data = nullptr;
    const size_t span = window.Span(pos, data);
    if (span == 0) return -1;
    const auto* ff = static_cast<const uint8_t*>(std::memchr(data, 0xFF, span));
    if (ff == nullptr) {
      pos += span;
      continue;
    }
    pos += static_cast<uint64_t>(ff - data);
    const int next = window.Byte(pos + 1);
    if (next < 0) return -1;
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
      // A run of fill bytes before a marker is taken by the marker loop.
      if (next == 0xFF) return static_cast<int64_t>(pos);
      pos += 2;
      continue;
    }
    return static_cast<int64_t>(pos);
  }
}

}  // namespace

bool JpegFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* head = window.Get(0, 3);
  if (!head || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return false;
  uint64_t pos = 2;
  for (;;) {
    if (window.Byte(pos) != 0xFF) return false;
    // Any number of fill bytes may stand before a marker.
    int marker = 0xFF;
    while (marker == 0xFF) {
      marker = window.Byte(++pos);
      if (marker < 0) return false;
    }
    ++pos;
    if (marker == 0xD9) return Result(pos, size);
    if (marker == 0x00 || marker == 0xD8) return false;
    if (IsStandaloneJpegMarker(marker)) continue;
    const uint8_t* length = window.Get(pos, 2);
    if (!length || LoadBE16(length) < 2) return false;
    // Segments carry their length, so a thumbnail inside one is passed over whole.
    pos += LoadBE16(length);
    if (marker == 0xDA) {
      const int64_t next = SkipEntropyData(window, pos);
      if (next < 0) return false;
      pos = static_cast<uint64_t>(next);
    }
  }
}

// ---------------------------------------------------------------------------
// PNG

namespace {

bool IsChunkLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool PngFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* head = window.Get(0, 16);
  if (!head || std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) != 0 ||
      std::memcmp(head + 12, "IHDR", 4) != 0)
    return false;
  uint64_t pos = 8;
  for (;;) {
    const uint8_t* chunk = window.Get(pos, 8);
    if (!chunk) return false;
    const uint32_t length = LoadBE32(chunk);
    if (length > 0x7FFFFFFF) return false;
    for (int i = 4; i < 8; ++i)
      if (!IsChunkLetter(chunk[i])) return false;
    const bool last = std::memcmp(chunk + 4, "IEND", 4) == 0;
    // The CRC covers the type and the data: a chunk read from another file's
    // clusters fails it.
    uint32_t crc = Crc32(chunk + 4, 4);
    uint64_t at = pos + 8;
    const uint64_t dataEnd = at + length;
    while (at < dataEnd) {
      const uint8_t* data = nullptr;
      const size_t span = window.Span(at, data);
      if (span == 0) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(span, dataEnd - at));
      crc = Crc32(data, take, crc);
      at += take;
    }
    const uint8_t* stored = window.Get(dataEnd, 4);
    if (!stored || LoadBE32(stored) != crc) return false;
    pos = dataEnd + 4;
    if (last) return Result(pos, size);
  }
}

// ---------------------------------------------------------------------------
// GIF

namespace {

/// Passes a run of data sub-blocks (length byte, data) and its terminator.
bool SkipSubBlocks(TWindow& window, uint64_t& pos) {
  for (;;) {
    const int length = window.Byte(pos);
    if (length < 0) return false;
    ++pos;
    if (length == 0) return true;
    pos += static_cast<uint64_t>(length);
  }
}

}  // namespace

bool GifFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* head = window.Get(0, 13);
  if (!head || (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0))
    return false;
  uint64_t pos = 13;
  if (head[10] & 0x80) pos += 3u * (2u << (head[10] & 7));
  for (;;) {
    const int block = window.Byte(pos);
    if (block == 0x3B) return Result(pos + 1, size);
    if (block == 0x21) {
      pos += 2;
      if (!SkipSubBlocks(window, pos)) return false;
    } else if (block == 0x2C) {
      const uint8_t* descriptor = window.Get(pos, 10);
      if (!descriptor) return false;
      pos += 10;
      if (descriptor[9] & 0x80) pos += 3u * (2u << (descriptor[9] & 7));
      ++pos;  // the LZW minimum code size
      if (!SkipSubBlocks(window, pos)) return false;
    } else {
      return false;
    }
  }
}

// ---------------------------------------------------------------------------
// BMP

bool BmpFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* h = nullptr;
  const size_t span = window.Span(0, h);
  if (span == 0 || !IsBmpHeader(h, static_cast<uint32_t>(std::min<size_t>(span, 64)))) return false;
  const uint32_t fileSize = LoadLE32(h + 2);
  if (!window.Has(fileSize)) return false;
  return Result(fileSize, size);
}

// ---------------------------------------------------------------------------
// RIFF (WAV, AVI and the other forms)

bool RiffFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* h = window.Get(0, 12);
  if (!h || std::memcmp(h, "RIFF", 4) != 0) return false;
  const uint32_t riffSize = LoadLE32(h + 4);
  // A writer that never came back to fill in the size leaves 0 or all ones.
  if (riffSize < 4 || riffSize == 0xFFFFFFFF) return false;
  const uint64_t end = uint64_t{riffSize} + 8;
  // The chunks inside must fill the form exactly (an odd last chunk's pad byte
  // may be left out of the count).
  uint64_t pos = 12;
  while (pos + 8 <= end) {
    const uint8_t* chunk = window.Get(pos, 8);
    if (!chunk) return false;
    for (int i = 0; i < 4; ++i)
      if (chunk[i] < 0x20 || chunk[i] > 0x7E) return false;
    const uint32_t length = LoadLE32(chunk + 4);
    pos += 8 + uint64_t{length} + (length & 1);
  }
  if (pos != end && !(pos == end + 1)) return false;
  if (!window.Has(end)) return false;
  return Result(end, size);
}

// ---------------------------------------------------------------------------
// ZIP

bool ZipFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* h = window.Get(0, 30);
  if (!h || std::memcmp(h, "PK\x03\x04", 4) != 0) return false;
  uint64_t from = 30;
  for (;;) {
    const int64_t found = FindForward(window, from, "PK\x05\x06", 4);
    if (found < 0) return false;
    const uint64_t at = static_cast<uint64_t>(found);
    from = at + 1;
    const uint8_t* e = window.Get(at, 22);
    if (!e) return false;
    const uint16_t disk = LoadLE16(e + 4);
    const uint16_t cdDisk = LoadLE16(e + 6);
    const uint16_t entriesHere = LoadLE16(e + 8);
    const uint16_t entries = LoadLE16(e + 10);
    uint64_t cdSize = LoadLE32(e + 12);
    uint64_t cdOffset = LoadLE32(e + 16);
    const uint16_t commentLength = LoadLE16(e + 20);
    uint64_t cdEnd = at;
    if (cdOffset == 0xFFFFFFFF || cdSize == 0xFFFFFFFF || entries == 0xFFFF) {
      // ZIP64: the locator before the record points at the larger record.
      if (at < 20) continue;
      const uint8_t* locator = window.Get(at - 20, 20);
      if (!locator || std::memcmp(locator, "PK\x06\x07", 4) != 0) continue;
      const uint64_t record = LoadLE64(locator + 8);
      const uint8_t* z = window.Get(record, 56);
      if (!z || std::memcmp(z, "PK\x06\x06", 4) != 0) continue;
      cdSize = LoadLE64(z + 40);
      cdOffset = LoadLE64(z + 48);
      cdEnd = record;
    } else if (disk != 0 || cdDisk != 0 || entriesHere != entries) {
      continue;
    }
    // The central directory lies right before the record, at the offset that
    // the record gives from the start of this file: an archive stored inside
    // this one has its own offsets and fails here.
    if (cdOffset > cdEnd || cdOffset + cdSize != cdEnd) continue;
    if (cdSize > 0) {
      const uint8_t* first = window.Get(cdOffset, 4);
      if (!first || std::memcmp(first, "PK\x01\x02", 4) != 0) continue;
    }
    const uint64_t end = at + 22 + commentLength;
    if (!window.Has(end)) return false;
    return Result(end, size);
  }
}

// ---------------------------------------------------------------------------
// PDF

bool PdfFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* h = window.Get(0, 5);
  if (!h || std::memcmp(h, "%PDF-", 5) != 0) return false;
  // Incremental updates append more "%%EOF" marks: the file ends at the last one
  // before the bytes stop.
  uint64_t end = 0;
  uint64_t from = 5;
  for (;;) {
    const int64_t found = FindForward(window, from, "%%EOF", 5);
    if (found < 0) break;
    uint64_t at = static_cast<uint64_t>(found) + 5;
    if (window.Byte(at) == '\r') ++at;
    if (window.Byte(at) == '\n') ++at;
    end = at;
    from = static_cast<uint64_t>(found) + 1;
  }
  // Stopped by a limit on reading, a later mark may lie beyond it.
  if (window.CutShort()) return false;
  return Result(end, size);
}

// ---------------------------------------------------------------------------
// MZ and PE executables

bool ExeFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* mz = window.Get(0, 64);
  if (!mz || mz[0] != 'M' || mz[1] != 'Z') return false;
  const uint32_t newHeader = LoadLE32(mz + 0x3C);
  // The DOS fields are taken before the look for a new header moves the window.
  const uint16_t lastPage = LoadLE16(mz + 2);
  const uint16_t pages = LoadLE16(mz + 4);
  const uint16_t headerParagraphs = LoadLE16(mz + 8);
  const uint8_t* signature =
      newHeader >= 64 && newHeader < 0x10000000 ? window.Get(newHeader, 4) : nullptr;
  if (signature && std::memcmp(signature, "PE\0\0", 4) == 0) {
    const uint8_t* coff = window.Get(newHeader + 4, 20);
    if (!coff) return false;
    const uint16_t sections = LoadLE16(coff + 2);
    const uint32_t symbolTable = LoadLE32(coff + 8);
    const uint32_t symbols = LoadLE32(coff + 12);
    const uint16_t optionalSize = LoadLE16(coff + 16);
    if (sections == 0 || sections > 96) return false;
    const uint64_t optional = uint64_t{newHeader} + 24;
    uint64_t end = 0;
    if (optionalSize >= 64) {
      const uint8_t* o = window.Get(optional, optionalSize);
      if (!o) return false;
      const uint16_t magic = LoadLE16(o);
      if (magic != 0x10B && magic != 0x20B) return false;
      end = LoadLE32(o + 60);  // SizeOfHeaders
      // The certificate table is the one data directory given as a file offset.
      const uint32_t directories = magic == 0x20B ? 112 : 96;
      if (optionalSize >= directories + 5 * 8) {
        const uint32_t certificates = LoadLE32(o + directories + 4 * 8);
        const uint32_t certificatesSize = LoadLE32(o + directories + 4 * 8 + 4);
        if (certificates != 0 && certificatesSize != 0)
          end = std::max(end, uint64_t{certificates} + certificatesSize);
      }
    }
    const uint64_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sections; ++i) {
      const uint8_t* s = window.Get(table + i * 40ull, 40);
      if (!s) return false;
      const uint32_t rawSize = LoadLE32(s + 16);
      const uint32_t rawStart = LoadLE32(s + 20);
      if (rawSize != 0) end = std::max(end, uint64_t{rawStart} + rawSize);
    }
    // An unstripped image keeps its symbols and their string table at the end.
    if (symbolTable != 0 && symbols < 0x10000000) {
      const uint64_t strings = uint64_t{symbolTable} + uint64_t{symbols} * 18;
      const uint8_t* stringsSize = window.Get(strings, 4);
      if (stringsSize && LoadLE32(stringsSize) >= 4)
        end = std::max(end, strings + LoadLE32(stringsSize));
    }
    end = std::max<uint64_t>(end, table + sections * 40ull);
    if (!window.Has(end)) return false;
    return Result(end, size);
  }
  // Other new-style executables (NE, LE, LX) keep their end in formats of their own.
  if (signature && (std::memcmp(signature, "NE", 2) == 0 || std::memcmp(signature, "LE", 2) == 0 ||
                    std::memcmp(signature, "LX", 2) == 0))
    return false;
  // A DOS program: whole 512-byte pages, the last one used up to its byte count.
  if (pages == 0 || lastPage >= 512) return false;
  const uint64_t end = uint64_t{pages} * 512 - (lastPage ? 512 - lastPage : 0);
  if (end < uint64_t{headerParagraphs} * 16 || end < 64) return false;
  if (!window.Has(end)) return false;
  return Result(end, size);
}

// ---------------------------------------------------------------------------
// MP3

bool IsId3v2Header(const uint8_t* d, uint32_t length, uint64_t& tagSize) {
  if (length < 10 || std::memcmp(d, "ID3", 3) != 0) return false;
  if (d[3] < 2 || d[3] > 4 || d[4] == 0xFF) return false;
  if ((d[6] | d[7] | d[8] | d[9]) & 0x80) return false;
  const uint32_t body =
      (uint32_t{d[6]} << 21) | (uint32_t{d[7]} << 14) | (uint32_t{d[8]} << 7) | d[9];
  tagSize = 10 + uint64_t{body} + ((d[5] & 0x10) ? 10 : 0);
  return true;
}

bool IsMpegInfoFrame(const uint8_t* d, uint32_t length) {
  if (length < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0 || MpegFrameLength(d) == 0) return false;
  const uint32_t version = (d[1] >> 3) & 3;
  const bool mono = (d[3] >> 6) == 3;
  const uint32_t crc = (d[1] & 1) ? 0 : 2;
  // The tag follows the side information, whose size depends on version and channels.
  const uint32_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const uint32_t at = 4 + crc + sideInfo;
  if (length >= at + 4 &&
      (std::memcmp(d + at, "Xing", 4) == 0 || std::memcmp(d + at, "Info", 4) == 0))
    return true;
  return length >= 40 && std::memcmp(d + 36, "VBRI", 4) == 0;
}

namespace {

/// Version, layer and sampling rate: the same all through one stream.
uint32_t StreamKey(const uint8_t* h) {
  return (h[1] & 0x1E) | ((h[2] & 0x0C) << 4);
}

bool IsFrameHeader(const uint8_t* h) {
  return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && MpegFrameLength(h) != 0;
}

/// Bytes of the frame: a Layer III frame of MPEG-2 and 2.5 holds 576 samples,
/// half of MPEG-1's, so it is half as long at the same bitrate.
uint32_t FrameBytes(const uint8_t* h) {
  const uint32_t length = MpegFrameLength(h);
  const uint32_t version = (h[1] >> 3) & 3;
  const uint32_t layer = (h[1] >> 1) & 3;
  if (version == 3 || layer != 1) return length;
  const uint32_t padding = (h[2] >> 1) & 1;
  return (length - padding) / 2 + padding;
}

}  // namespace

bool Mp3FileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  uint64_t pos = 0;
  if (const uint8_t* tag = window.Get(0, 10)) {
    uint64_t tagSize = 0;
    if (IsId3v2Header(tag, 10, tagSize)) pos = tagSize;
  }
  // The first frame: two headers in a row of one stream, within a little of the
  // start (padding after a tag, or the tail of a frame when the file is not
  // found at its start).
  constexpr uint64_t searchLimit = 64 * 1024;
  const uint64_t searchEnd = pos + searchLimit;
  for (;; ++pos) {
    if (pos >= searchEnd) return false;
    const uint8_t* h = window.Get(pos, 4);
    if (!h) return false;
    if (!IsFrameHeader(h)) continue;
    const uint32_t key = StreamKey(h);
    const uint8_t* next = window.Get(pos + FrameBytes(h), 4);
    if (next && IsFrameHeader(next) && StreamKey(next) == key) break;
  }
  const uint64_t first = pos;
  const uint32_t key = StreamKey(window.Get(pos, 4));
  bool ranOut = false;
  for (;;) {
    const uint8_t* h = window.Get(pos, 4);
    if (!h) {
      ranOut = true;
      break;
    }
    if (!IsFrameHeader(h) || StreamKey(h) != key) break;
    // Taken before the next look moves the window, which leaves `h` on other bytes.
    const uint32_t frameLength = FrameBytes(h);
    // The next file begins with its encoder's information frame.
    if (pos != first) {
      const uint8_t* frame = window.Get(pos, 64);
      if (frame && IsMpegInfoFrame(frame, 64)) break;
    }
    if (!window.Has(pos + frameLength)) {
      ranOut = true;
      break;
    }
    pos += frameLength;
  }
  if (ranOut && window.CutShort()) return false;
  const uint8_t* tag = window.Get(pos, 3);
  if (tag && std::memcmp(tag, "TAG", 3) == 0 && window.Has(pos + 128)) pos += 128;
  return Result(pos, size);
}

// ---------------------------------------------------------------------------
// TAR

namespace {

/// A header's number field: octal text, or base-256 when the top bit is set.
bool TarNumber(const uint8_t* field, size_t length, uint64_t& value) {
  value = 0;
  if (field[0] & 0x80) {
    for (size_t i = 1; i < length; ++i) {
      if (value >> 55) return false;
      value = (value << 8) | field[i];
    }
    return true;
  }
  size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  bool digits = false;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + (field[i] - '0');
    digits = true;
  }
  return digits || i == length || field[i] == 0;
}

bool IsZeroBlock(const uint8_t* block, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (block[i] != 0) return false;
  return true;
}

}  // namespace

bool TarFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  uint64_t pos = 0;
  for (;;) {
    const uint8_t* block = window.Get(pos, 512);
    if (!block) return false;
    if (IsZeroBlock(block, 512)) {
      const uint8_t* second = window.Get(pos + 512, 512);
      if (!second || !IsZeroBlock(second, 512) || pos == 0) return false;
      uint64_t end = pos + 1024;
      // Writers fill the last record of 20 blocks with zeros; take the filling
      // when it is there.
      const uint64_t record = (end + 10239) / 10240 * 10240;
      const uint8_t* fill = window.Get(end, static_cast<size_t>(record - end));
      if (fill && IsZeroBlock(fill, static_cast<size_t>(record - end))) end = record;
      return Result(end, size);
    }
    uint64_t stored = 0;
    if (!TarNumber(block + 148, 8, stored)) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
    if (sum != stored) return false;
    uint64_t length = 0;
    if (!TarNumber(block + 124, 12, length) || length > MaxFoundFileSize) return false;
    // Links and folders carry no data whatever their size field says.
    const uint8_t type = block[156];
    if (type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6')
      length = 0;
    pos += 512 + (length + 511) / 512 * 512;
  }
}

// ---------------------------------------------------------------------------
// RTF

namespace {

/// From the byte after a backslash: past an escaped brace or backslash (text),
/// or past \binN and its N raw bytes; else to the control word itself, which
/// holds no brace. 0 when the bytes stop.
uint64_t SkipRtfControl(TWindow& window, uint64_t at) {
  const int first = window.Byte(at);
  if (first < 0) return 0;
  if (first == '{' || first == '}' || first == '\\') return at + 1;
  const uint8_t* word = window.Get(at, 3);
  if (!word || std::memcmp(word, "bin", 3) != 0) return at;
  uint64_t p = at + 3;
  uint64_t count = 0;
  int digit = window.Byte(p);
  while (digit >= '0' && digit <= '9') {
    count = count * 10 + static_cast<uint64_t>(digit - '0');
    if (count > MaxFoundFileSize) return 0;
    digit = window.Byte(++p);
  }
  if (digit == ' ') ++p;
  return p + count;
}

}  // namespace

bool RtfFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  const uint8_t* h = window.Get(0, 5);
  if (!h || std::memcmp(h, "{\\rtf", 5) != 0) return false;
  uint64_t depth = 0;
  uint64_t pos = 0;
  for (;;) {
    const uint8_t* data = nullptr;
    const size_t span = window.Span(pos, data);
    if (span == 0) return false;
    // `jump` is where reading goes on after a control word; `data` is not used
    // after the window moved.
    uint64_t jump = pos + span;
    for (size_t i = 0; i < span; ++i) {
      const uint8_t c = data[i];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 0 || --depth == 0) {
          uint64_t end = pos + i + 1;
          if (window.Byte(end) == '\r') ++end;
          if (window.Byte(end) == '\n') ++end;
          return Result(end, size);
        }
      } else if (c == 0) {
        return false;  // the text ends; a NUL is no part of RTF
      } else if (c == '\\') {
        jump = SkipRtfControl(window, pos + i + 1);
        break;
      }
    }
    if (jump == 0) return false;
    pos = jump;
  }
}

// ---------------------------------------------------------------------------
// ISO base media (MP4, QuickTime, 3GPP, HEIF, CR3)

bool IsoMediaFileSize(IFileBytes& bytes, uint64_t& size) {
  TWindow window(bytes);
  uint64_t pos = 0;
  uint64_t ftypEnd = 0;
  for (;;) {
    const uint8_t* box = window.Get(pos, 8);
    if (box == nullptr) {
      // The bytes stop after a box: the file ends there, unless a limit on
      // reading stopped them.
      if (window.CutShort()) return false;
      break;
    }
    // A file begins with its `ftyp` box (or, written by old QuickTime, with
    // another top-level box); it ends before the first box that is none of
    // its own: zeros, another file's data, a new file's `ftyp`.
    const bool ftyp = pos == 0 && std::memcmp(box + 4, "ftyp", 4) == 0;
    if (!ftyp && !IsTopLevelBoxType(box + 4)) break;
    uint64_t boxSize = LoadBE32(box);
    if (boxSize == 1) {
      const uint8_t* large = window.Get(pos + 8, 8);
      if (large == nullptr) return false;
      boxSize = (uint64_t{LoadBE32(large)} << 32) | LoadBE32(large + 4);
      if (boxSize < 16) return false;
    } else if (boxSize < 8) {
      // 0: the box runs to the end of the file, which nothing else records.
      return false;
    }
    if (boxSize > MaxFoundFileSize - pos || !window.Has(pos + boxSize)) return false;
    pos += boxSize;
    if (ftyp) ftypEnd = pos;
  }
  // The `ftyp` box alone is no file.
  if (pos <= ftypEnd) return false;
  return Result(pos, size);
}

// ---------------------------------------------------------------------------

namespace {

/// Whether a run of `Mp3StartFrames` frames of one stream starts at one of the
/// first `within` bytes of `data`.
bool HasFrameRun(const uint8_t* data, size_t length, size_t within) {
  for (size_t start = 0; start < within && start + 4 <= length; ++start) {
    const auto* sync = static_cast<const uint8_t*>(std::memchr(data + start, 0xFF, within - start));
    if (sync == nullptr) return false;
    start = static_cast<size_t>(sync - data);
    if (start + 4 > length || !IsFrameHeader(sync)) continue;
    const uint32_t key = StreamKey(sync);
    size_t pos = start;
    uint32_t frames = 0;
    while (pos + 4 <= length && IsFrameHeader(data + pos) && StreamKey(data + pos) == key) {
      if (++frames == Mp3StartFrames) return true;
      pos += FrameBytes(data + pos);
    }
  }
  return false;
}

}  // namespace

bool ConfirmFileStart(const std::string& typeText, IFileBytes& bytes, uint32_t firstBlock) {
  if (typeText != "MP3") return true;
  try {
    // The longest frame: Layer II of MPEG-2.5 at 160 kbit/s and 8000 Hz, padded.
    constexpr size_t longestFrame = 2881;
    std::vector<uint8_t> head(size_t{firstBlock} + Mp3StartFrames * longestFrame + 4);
    const size_t got = bytes.Read(0, head.data(), head.size());
    uint64_t tagSize = 0;
    if (IsId3v2Header(head.data(), static_cast<uint32_t>(got), tagSize)) return true;
    return HasFrameRun(head.data(), got, std::min<size_t>(firstBlock, got));
  } catch (...) {
    return false;
  }
}

namespace {

using TFinder = bool (*)(IFileBytes&, uint64_t&);

struct TFinderRow {
  const char* Type;
  TFinder Finder;
};

constexpr TFinderRow Finders[] = {
    {"JPG", JpegFileSize},     {"PNG", PngFileSize},       {"GIF", GifFileSize},
    {"BMP", BmpFileSize},      {"WAV", RiffFileSize},      {"AVI", RiffFileSize},
    {"CDR", RiffFileSize},     {"RIFF", RiffFileSize},     {"ZIP", ZipFileSize},
    {"PDF", PdfFileSize},      {"EXE", ExeFileSize},       {"MP3", Mp3FileSize},
    {"TAR", TarFileSize},      {"RTF", RtfFileSize},       {"MOV", IsoMediaFileSize},
    {"MP4", IsoMediaFileSize}, {"3GP", IsoMediaFileSize},  {"3G2", IsoMediaFileSize},
    {"M4A", IsoMediaFileSize}, {"M4B", IsoMediaFileSize},  {"M4P", IsoMediaFileSize},
    {"M4V", IsoMediaFileSize}, {"HEIC", IsoMediaFileSize}, {"AVIF", IsoMediaFileSize},
    {"CR3", IsoMediaFileSize}, {"F4V", IsoMediaFileSize},
};

TFinder FinderOf(const std::string& typeText) {
  for (const TFinderRow& row : Finders)
    if (typeText == row.Type) return row.Finder;
  return nullptr;
}

}  // namespace

bool HasSizeFinder(const std::string& typeText) {
  return FinderOf(typeText) != nullptr;
}

bool FindFileSize(const std::string& typeText, IFileBytes& bytes, uint64_t& size) {
  const TFinder finder = FinderOf(typeText);
  if (finder == nullptr) return false;
  try {
    uint64_t found = 0;
    if (!finder(bytes, found)) return false;
    size = found;
    return true;
  } catch (...) {
    // Allocation of the window is the only thing that may throw.
    return false;
  }
}

bool IsPlausibleFileStart(const std::string& typeText, const uint8_t* d, uint32_t length) {
  if (typeText == "JPG") return length >= 4 && d[2] == 0xFF && d[3] >= 0xC0 && d[3] != 0xFF;
  if (typeText == "BMP") return IsBmpHeader(d, length);
  if (typeText == "TIF") return IsTiffHeader(d, length);
  if (typeText == "EXE") return IsExeHeader(d, length);
  // Two-byte words with nothing to check beyond them.
  if (typeText == "DOC")
    return length >= 8 && std::memcmp(d, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0;
  if (typeText == "XLS" || typeText == "ARJ") return false;
  if (typeText == "DBF") return IsDbaseHeader(d, length);
  if (typeText == "LZH") return length >= 7 && d[6] == '-';
  if (typeText == "HTML") {
    // A page starts with its markup; the tag deep inside other text is no start.
    uint32_t i = 0;
    while (i < length && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n')) ++i;
    return i < length && d[i] == '<';
  }
  if (typeText == "MP3") {
    uint64_t tagSize = 0;
    return IsId3v2Header(d, length, tagSize) || IsMpegInfoFrame(d, length);
  }
  return true;
}
