// Sector sources for tests: bytes in memory that record every read and can be
// told to fail chosen sectors, deliver short reads or change size between calls.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diskio/Device.h"

/// One ReadAt call as the source saw it.
struct TRecordedRead {
  uint64_t Offset = 0;
  size_t Bytes = 0;
  int Result = 0;  // 0 or the errno returned
};

/// A source over owned bytes. Sector numbers below are in units of
/// `Geometry.BytesPerSector` (512 unless changed).
class TFakeSource : public TSectorSource {
 public:
  explicit TFakeSource(std::vector<uint8_t> bytes, std::string name = "fake");

  std::string Name() const override { return SourceName; }
  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override;
  bool GetGeometry(TDiskGeometry& geometry) override;

  /// A read touching `sector` fails with `error`. After `failTimes` failing
  /// reads the sector reads well again (0: fails for ever).
  void FailSector(uint32_t sector, int error = EIO, unsigned failTimes = 0);
  void FailSectors(uint32_t first, uint32_t count, int error = EIO);
  /// Reads are served only up to this byte offset; a read past it copies what
  /// lies before it and fails with EIO, as a truncated medium would.
  void ShortReadsFrom(uint64_t offset) { ShortFrom = offset; }
  /// Changes the size (bytes cut off or zero bytes added) for later calls.
  void Resize(uint64_t newSize);
  /// Called before every ReadAt with the number of earlier calls; may Resize.
  std::function<void(TFakeSource&, size_t callIndex)> BeforeRead;
  /// GetGeometry answers false when set.
  bool FailGeometry = false;

  /// Every ReadAt, failed ones included.
  std::vector<TRecordedRead> Reads;
  std::vector<uint8_t> Bytes;
  /// What GetGeometry reports: fixed disk, 512-byte sectors, 255 heads, 63
  /// sectors per track; `TotalSectors` follows the size unless `FixedTotal` is set.
  TDiskGeometry Geometry;
  bool FixedTotal = false;

 private:
  struct TFailure {
    uint32_t Sector;
    int Error;
    unsigned Remaining;  // 0: for ever
  };
  std::vector<TFailure> Failures;
  uint64_t ShortFrom = UINT64_MAX;
  std::string SourceName;
};

/// Forwards to another source and records every ReadAt (wraps real image files).
class TCountingSource : public TSectorSource {
 public:
  explicit TCountingSource(std::unique_ptr<TSectorSource> inner) : Inner(std::move(inner)) {}
  std::string Name() const override { return Inner->Name(); }
  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override;
  bool GetGeometry(TDiskGeometry& geometry) override { return Inner->GetGeometry(geometry); }

  std::vector<TRecordedRead> Reads;
  std::unique_ptr<TSectorSource> Inner;
};

/// `sectors` sectors in which every 4-byte word holds (sector number << 8 |
/// word index & 0xFF), so any misplaced byte shows which sector it came from.
std::vector<uint8_t> PatternBytes(uint32_t sectors, uint32_t bytesPerSector = 512);

/// A physical device (kind 0, number 0x80) over `source`, with TotalSectors and
/// BytesPerSector taken from its geometry. `source` must not be null.
std::unique_ptr<TDevice> MakeTestDevice(std::unique_ptr<TSectorSource> source);
