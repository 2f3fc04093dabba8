// Sequential block reads one block ahead of the caller, on a second thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TDevice;

/// Reads a device's sectors block by block in ascending order while the caller
/// examines the block before, where the device's source allows reads from two
/// threads at once. It reads only the source's fast path (no questions, no
/// cache): a block it cannot read, or any block on a source that cannot be read
/// concurrently, is left to the caller, who reads it the usual way.
class TBlockReader {
 public:
  /// Blocks of `blockSectors` sectors of the device's read size.
  TBlockReader(TDevice& device, uint32_t blockSectors);
  ~TBlockReader();
  TBlockReader(const TBlockReader&) = delete;
  TBlockReader& operator=(const TBlockReader&) = delete;

  /// The `count` sectors from `sector`, valid until the next call; then starts
  /// reading the block after them, up to `last`. Null when they were not read
  /// ahead, or their read failed: the caller reads them itself.
  const uint8_t* Take(uint32_t sector, uint32_t count, uint32_t last);

 private:
  void Request(uint32_t sector, uint32_t count);
  void Work();

  TDevice& Device;
  const uint32_t BlockSectors;
  const uint32_t SectorBytes;
  std::vector<uint8_t> Buffers[2];
  int Ready = 0;  ///< the buffer that the request in flight fills

  std::mutex Lock;
  std::condition_variable Changed;
  std::thread Worker;
  bool Stop = false;
  bool Pending = false;  ///< a request waits for the worker or is being read
  uint32_t RequestSector = 0;
  uint32_t RequestCount = 0;
  bool RequestOk = false;
};
