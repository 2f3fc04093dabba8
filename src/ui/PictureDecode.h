// Pictures from bytes in memory: decoded by Qt's image readers, their metadata,
// and where their data stops being a whole picture. Pure functions of the bytes,
// so that they run on a worker thread (the drive is read elsewhere).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>

/// What the camera wrote about a photo (empty fields: not there).
struct TPhotoMeta {
  QString Taken;   ///< the original date, "2024-07-14 13:45:08"
  QString Camera;  ///< make and model, "Canon EOS 80D"
  QSize Size;      ///< the pixel size the metadata gives
};

/// The metadata of a photo's first bytes (the EXIF block of a JPEG).
TPhotoMeta PhotoMetaOf(const QByteArray& bytes);

/// Whether Qt's installed image readers take the bytes for a picture; the
/// format's name ("jpeg", "png") or empty.
QByteArray PictureFormatOf(const QByteArray& head);

/// The first byte from which `bytes` are not a whole picture of their format,
/// found by walking its structure (JPEG markers and entropy data, PNG chunks and
/// their checksums): `bytes.size()` when the data stops before the picture's
/// end, -1 when the picture is whole or the format has no walk here.
int64_t PictureDamageFrom(const QByteArray& bytes, const QByteArray& format);

struct TPicture {
  QImage Image;              ///< null when nothing could be decoded
  QSize Size;                ///< the picture's own size
  QByteArray Format;         ///< "jpeg", "png", ...
  int64_t DamagedFrom = -1;  ///< see `PictureDamageFrom`; -1: whole
  QString Error;             ///< the reader's complaint when it gave no picture
  TPhotoMeta Meta;
};

/// Decodes `bytes`, scaled down to fit `bound` (an empty bound: full size).
/// `complete`: the bytes are the whole file; otherwise (a large file read in
/// part) their end is not taken for damage.
TPicture DecodePicture(const QByteArray& bytes, QSize bound, bool complete);
