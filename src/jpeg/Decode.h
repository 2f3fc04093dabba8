// Whether a JPEG's bytes decode to the end of the image, and where not, the byte
// at which decoding breaks. Corrupt data that a viewer would paper over (a
// premature marker, a bad Huffman code, bytes missing at the end) counts as a
// break: the check is for telling a whole file from a damaged or spliced one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The bytes of a file, read at any offset; fewer than asked at its end.
class IJpegBytes {
 public:
  virtual ~IJpegBytes() = default;
  virtual size_t Read(uint64_t offset, uint8_t* buffer, size_t length) = 0;
};

/// Bytes in memory.
class TJpegMemoryBytes : public IJpegBytes {
 public:
  TJpegMemoryBytes(const uint8_t* data, size_t size) : Data(data), Size(size) {}
  size_t Read(uint64_t offset, uint8_t* buffer, size_t length) override;

 private:
  const uint8_t* Data;
  size_t Size;
};

struct TJpegCheck {
  /// The image decodes to its end marker without a warning.
  bool Whole = false;
  /// Whole: the offset just past the end marker (the file's true size). Else
  /// the offset of the input at which decoding broke.
  uint64_t At = 0;
  /// Whole: the picture's size.
  uint32_t Width = 0;
  uint32_t Height = 0;
  /// Why it broke, as the decoder said it; empty when whole.
  std::string Reason;
};

/// Decodes the bytes from offset 0, reading no further than `limit`. The
/// pictures are decoded at an eighth of their size: the entropy-coded data is
/// read whole, the inverse transform is next to nothing.
TJpegCheck CheckJpeg(IJpegBytes& bytes, uint64_t limit = UINT64_MAX);
TJpegCheck CheckJpeg(const uint8_t* data, size_t size);

/// A cheap test of bytes that would continue a scan's entropy-coded data (a
/// cluster after a fragment's last): every 0xFF is stuffed, a restart marker,
/// the table or scan header that stands between a progressive picture's scans,
/// or the end marker; and the bytes are not mostly zeros (never-written space)
/// nor of the few byte values that text takes.
/// When an end marker is met, `end` is set to the offset past it (else to 0).
bool MayContinueScan(const uint8_t* data, size_t size, size_t* end = nullptr);
