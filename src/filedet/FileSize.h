// True sizes of files found by their signature: each format's own record or
// mark of its end, found by reading forward through a bounded byte source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The bytes of a found file from its first byte on, as far as they may belong
/// to it. Where they stop (another file's start, the end of the volume, a limit
/// on reading) is the source's business; the size finders only read.
class IFileBytes {
 public:
  virtual ~IFileBytes() = default;
  /// Copies up to `length` bytes from `offset` into `buffer` and returns how many
  /// were copied: fewer than asked only where the bytes stop.
  virtual size_t Read(uint64_t offset, uint8_t* buffer, size_t length) = 0;
  /// True when the bytes stopped at a limit on reading rather than at something
  /// that ends the file (another item, the end of the volume): a file whose end
  /// is only "as far as the bytes go" may then go on beyond them.
  virtual bool CutShort() const { return false; }
};

/// A byte source over memory, for tests and tools.
class TMemoryFileBytes : public IFileBytes {
 public:
  TMemoryFileBytes(const uint8_t* data, size_t size, bool cutShort = false)
      : Data(data), Size(size), Cut(cutShort) {}
  explicit TMemoryFileBytes(const std::vector<uint8_t>& data, bool cutShort = false)
      : TMemoryFileBytes(data.data(), data.size(), cutShort) {}
  size_t Read(uint64_t offset, uint8_t* buffer, size_t length) override;
  bool CutShort() const override { return Cut; }

 private:
  const uint8_t* Data;
  size_t Size;
  bool Cut;
};

/// Largest size a finder answers: a FAT file holds at most 4 GiB - 1 bytes.
inline constexpr uint64_t MaxFoundFileSize = 0xFFFFFFFFull;

/// The size that the format named by `typeText` (a type text of `DetectFileType`)
/// records or marks for the file that starts at byte 0 of `bytes`. False when
/// there is no finder for the type, the structure is broken, or its end does not
/// lie within the bytes. Never reads past where the bytes stop; every loop
/// advances, so hostile data ends the search.
bool FindFileSize(const std::string& typeText, IFileBytes& bytes, uint64_t& size);

/// True when `FindFileSize` has a finder for the type.
bool HasSizeFinder(const std::string& typeText);

// One finder per format, as `FindFileSize` uses them.
bool JpegFileSize(IFileBytes& bytes, uint64_t& size);  ///< segments to the end-of-image marker
bool PngFileSize(IFileBytes& bytes, uint64_t& size);   ///< chunks (CRC checked) to IEND
bool GifFileSize(IFileBytes& bytes, uint64_t& size);   ///< blocks to the trailer
bool BmpFileSize(IFileBytes& bytes, uint64_t& size);   ///< the header's file size
bool RiffFileSize(IFileBytes& bytes, uint64_t& size);  ///< the RIFF size, its chunks walked
bool ZipFileSize(IFileBytes& bytes, uint64_t& size);   ///< end of central directory and comment
bool PdfFileSize(IFileBytes& bytes, uint64_t& size);   ///< the last "%%EOF" (and its line end)
bool ExeFileSize(IFileBytes& bytes,
                 uint64_t& size);  ///< PE: end of the last section; MZ: its pages
bool Mp3FileSize(IFileBytes& bytes, uint64_t& size);  ///< ID3v2, the run of frames, ID3v1
bool TarFileSize(IFileBytes& bytes, uint64_t& size);  ///< headers to the two zero blocks
bool RtfFileSize(IFileBytes& bytes, uint64_t& size);  ///< the outer group's closing brace
/// MP4, QuickTime and the other ISO base media files: the top-level boxes
/// walked to the first that is none of theirs.
bool IsoMediaFileSize(IFileBytes& bytes, uint64_t& size);

/// Whether the file that `DetectFileType` recognised as `typeText` in the first
/// `firstBlock` bytes of `bytes` passes the checks of its format that need more
/// than that block: an MP3 starts with an ID3v2 tag or with at least
/// `Mp3StartFrames` frames of one stream in a row, the first of them within the
/// block, as a lone frame or two come by chance in random data. True for the
/// types that the block decides. Reads only a few KiB.
bool ConfirmFileStart(const std::string& typeText, IFileBytes& bytes, uint32_t firstBlock);
inline constexpr uint32_t Mp3StartFrames = 4;

/// Whether a block that `DetectFileType` recognised as `typeText` also has the
/// header of such a file in full, beyond the few signature bytes: a two-byte
/// signature ("BM", "MZ", "II") turns up inside other files' data by chance, so
/// it is not taken as a new file's start while a file is being read on.
bool IsPlausibleFileStart(const std::string& typeText, const uint8_t* data, uint32_t length);

/// An MPEG audio frame at the start of `data` that carries an encoder's
/// information tag ("Xing", "Info" or "VBRI"): the first frame of a file.
bool IsMpegInfoFrame(const uint8_t* data, uint32_t length);

/// An ID3v2 tag header at the start of `data`; `tagSize` is the whole tag with
/// its header (and footer).
bool IsId3v2Header(const uint8_t* data, uint32_t length, uint64_t& tagSize);
