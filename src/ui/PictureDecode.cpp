// Pictures from bytes in memory: Qt's readers decode them; the structural walks
// here say where the data stops being a picture, which the readers do not (a cut
// JPEG decodes into a picture greyed from the cut on, without an error).
#include "ui/PictureDecode.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cstring>

#include "common/Checksums.h"
#include "filedet/Exif.h"

namespace {

bool IsRst(uint8_t marker) {
  return marker >= 0xD0 && marker <= 0xD7;
}

/// The markers that may follow a scan: tables, the next scan, the end,
/// comments and application data.
bool MayFollowScan(uint8_t marker) {
  return marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD || marker == 0xDA ||
         marker == 0xD9 || marker == 0xDC || marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
}

/// A run of this many zero bytes, starting on a sector, inside entropy-coded
/// data is a sector that was not read (or was wiped), not coded picture data.
constexpr int64_t ZeroRun = 512;

int64_t JpegDamageFrom(const uint8_t* p, int64_t n) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
  int64_t i = 2;
  bool scanned = false;
  for (;;) {
    if (i >= n) return n;
    if (p[i] != 0xFF) return i;
    const int64_t markerStart = i;
    while (i < n && p[i] == 0xFF) ++i;
    if (i >= n) return n;
    const uint8_t marker = p[i++];
    if (marker == 0xD9) return -1;
    if (marker == 0x00 || IsRst(marker) || marker == 0xD8) return markerStart;
    if (scanned && !MayFollowScan(marker)) return markerStart;
    if (i + 2 > n) return n;
    const int64_t length = (int64_t(p[i]) << 8) | p[i + 1];
    if (length < 2) return markerStart;
    if (i + length > n) return n;
    i += length;
    if (i < n && p[i] != 0xFF && marker != 0xDA) return markerStart;
    if (marker != 0xDA) continue;
    // Entropy-coded data up to the next marker that is neither a stuffed 0xFF
    // nor the restart expected next.
    scanned = true;
    int expectedRst = 0;
    int64_t zeros = 0;
    for (;;) {
      if (i >= n) return n;
      if (p[i] == 0x00) {
        if (zeros == 0 && i % ZeroRun != 0) {
          ++i;
          continue;  // a run must start on a sector to count
        }
        if (++zeros == ZeroRun) return i + 1 - ZeroRun;
        ++i;
        continue;
      }
      zeros = 0;
      if (p[i] != 0xFF) {
        ++i;
        continue;
      }
      if (i + 1 >= n) return n;
      const uint8_t next = p[i + 1];
      if (next == 0x00) {
        i += 2;
      } else if (IsRst(next)) {
        if (next != 0xD0 + expectedRst) return i;
        expectedRst = (expectedRst + 1) % 8;
        i += 2;
      } else if (next == 0xFF) {
        ++i;
      } else {
        break;
      }
    }
  }
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

int64_t PngDamageFrom(const uint8_t* p, int64_t n) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8 || std::memcmp(p, signature, 8) != 0) return 0;
  int64_t i = 8;
  for (;;) {
    if (i + 12 > n) return n;
    const int64_t length = BigEndian32(p + i);
    if (length > 0x7FFFFFFF) return i;
    if (i + 12 + length > n) return n;
    const uint32_t crc = Crc32(p + i + 4, size_t(length + 4));
    if (crc != BigEndian32(p + i + 8 + length)) return i;
    if (std::memcmp(p + i + 4, "IEND", 4) == 0) return -1;
    i += 12 + length;
  }
}

}  // namespace

TPhotoMeta PhotoMetaOf(const QByteArray& bytes) {
  TPhotoMeta meta;
  TPhotoFacts facts;
  const size_t length = std::min(size_t(bytes.size()), JpegFactsBytes);
  if (!ReadJpegFacts(reinterpret_cast<const uint8_t*>(bytes.constData()), length, facts))
    return meta;
  if (const TPhotoDate& taken = facts.Taken; taken.Valid())
    meta.Taken = QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u", taken.Year, taken.Month,
                                   taken.Day, taken.Hour, taken.Minute, taken.Second);
  const QString make = QString::fromStdString(facts.Make);
  const QString model = QString::fromStdString(facts.Model);
  // Most cameras repeat the make in the model ("Canon", "Canon EOS 80D").
  if (make.isEmpty() || model.startsWith(make, Qt::CaseInsensitive))
    meta.Camera = model;
  else
    meta.Camera = model.isEmpty() ? make : make + QLatin1Char(' ') + model;
  if (facts.Width > 0 && facts.Height > 0) meta.Size = QSize(int(facts.Width), int(facts.Height));
  return meta;
}

QByteArray PictureFormatOf(const QByteArray& head) {
  QBuffer buffer;
  buffer.setData(head);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader::imageFormat(&buffer);
}

int64_t PictureDamageFrom(const QByteArray& bytes, const QByteArray& format) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  if (format == "jpeg" || format == "jpg") return JpegDamageFrom(p, bytes.size());
  if (format == "png") return PngDamageFrom(p, bytes.size());
  return -1;
}

TPicture DecodePicture(const QByteArray& bytes, QSize bound, bool complete) {
  TPicture picture;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  picture.Format = reader.format();
  picture.Size = reader.size();
  if (bound.isValid() && !bound.isEmpty() && picture.Size.isValid() &&
      (picture.Size.width() > bound.width() || picture.Size.height() > bound.height()))
    reader.setScaledSize(picture.Size.scaled(bound, Qt::KeepAspectRatio));
  picture.Image = reader.read();
  if (picture.Image.isNull()) picture.Error = reader.errorString();
  picture.DamagedFrom = PictureDamageFrom(bytes, picture.Format);
  if (!complete && picture.DamagedFrom == bytes.size()) picture.DamagedFrom = -1;
  if (picture.Image.isNull() && picture.DamagedFrom < 0 && complete) picture.DamagedFrom = 0;
  picture.Meta = PhotoMetaOf(bytes);
  if (!picture.Size.isValid()) picture.Size = picture.Meta.Size;
  return picture;
}
