// Copying a failing medium to an image file with a rescue map: large reads
// first, skipping ahead past errors, then the skipped areas from both edges,
// then the failed blocks sector by sector. A sector is read at most twice in a
// run, and a run over an existing map reads only what it does not mark rescued.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskio/RescueMap.h"

/// The medium to image, opened read-only (block devices with O_DIRECT).
struct TImageSource {
  int Fd = -1;
  uint64_t Size = 0;
  /// The unit of the map's bad areas and of direct reads: the logical sector
  /// of a block device, 512 bytes for a file.
  uint32_t SectorBytes = 512;
  bool Direct = false;
};

/// Opens `path`; false with `error` set for what is neither a block device nor
/// a regular file, or cannot be read.
bool OpenImageSource(const std::string& path, TImageSource& source, std::string& error);

/// Where the data read go. This layer only reads: the caller writes the image.
class IImageSink {
 public:
  virtual ~IImageSink() = default;
  /// Stores `size` bytes read at `pos`; false with `error` set when it cannot.
  virtual bool Write(uint64_t pos, const uint8_t* data, size_t size, std::string& error) = 0;
  /// Makes what was stored durable: the map is written after it.
  virtual void Flush() {}
};

class TImager {
 public:
  /// Reads `source` into `sink`, keeping `map` up to date.
  TImager(const TImageSource& source, IImageSink& sink, TRescueMap& map)
      : Source(source), Sink(sink), Map(map) {}

  /// Runs the passes until everything is tried or `Stop` says so. False with
  /// `Error` set when the sink fails.
  bool Run();

  /// Asked between reads: true ends the run (the map stays valid).
  std::function<bool()> Stop;
  /// Called after each read, and after each pass; `SaveDue` tells it that the
  /// map should be written (some seconds since the last time).
  std::function<void(bool saveDue)> Progress;

  /// Large reads; a multiple of the sector size.
  uint64_t ChunkBytes = 1 << 20;
  uint32_t SaveSeconds = 5;

  // Where the run is, as the map's status line tells it.
  uint64_t CurrentPos = 0;
  char Phase = '?';
  int Pass = 1;
  /// What was read in this run.
  uint64_t Reads = 0;
  uint64_t ReadBytes = 0;
  std::string Error;

 private:
  bool Stopped();
  /// Reads [pos, pos + size) and writes it to the image: 0, or the read's errno.
  int Copy(uint64_t pos, uint64_t size);
  void Report();
  bool CopyPass();
  bool TrimPass();
  bool ScrapeBlock(uint64_t pos, uint64_t size, bool chunksFirst);
  /// Reads each sector that `Once` marks and the map still counts bad.
  bool ReadOnce();
  bool ScrapePass();
  bool RetryPass();

  const TImageSource& Source;
  IImageSink& Sink;
  TRescueMap& Map;
  uint8_t* Buffer = nullptr;
  uint64_t LastSave = 0;
  bool Failed = false;
  /// Bad sectors read only once in this run: retried at the end.
  TRescueMap Once;
};
