// Sequential block reads one block ahead of the caller, on a second thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TDevice;

/// Reads every other block of a device's sectors, in ascending order, on a
/// second thread while the caller reads and examines the block before, where the
/// device's source allows reads from two threads at once. It reads only the
/// source's fast path (no questions, no cache): a block it cannot read, the
/// blocks between, and any block on a source that cannot be read concurrently
/// are left to the caller, who reads them the usual way.
class TBlockReader {
 public:
  /// Work on a block just read, on the reading thread: it may leave one note
  /// byte per sector (they start at 0), to spare the caller that work.
  using TPrepare = std::function<void(const uint8_t* data, uint32_t count, uint8_t* notes)>;

  /// Blocks of `blockSectors` sectors of the device's read size.
  TBlockReader(TDevice& device, uint32_t blockSectors, TPrepare prepare = {});
  ~TBlockReader();
  TBlockReader(const TBlockReader&) = delete;
  TBlockReader& operator=(const TBlockReader&) = delete;

  /// The `count` sectors from `sector`, valid until the next call, when this
  /// thread read them; then starts reading the block after the next one, up to
  /// `last`. Null when they were not read here, or their read failed: the caller
  /// reads them itself.
  const uint8_t* Take(uint32_t sector, uint32_t count, uint32_t last);
  /// The notes of the block `Take` answered last (valid as long as it).
  const uint8_t* Notes() const { return TakenNotes; }

 private:
  void Request(uint32_t sector, uint32_t count);
  void Work();

  TDevice& Device;
  const uint32_t BlockSectors;
  const uint32_t SectorBytes;
  const TPrepare Prepare;
  std::vector<uint8_t> Buffers[2];
  std::vector<uint8_t> NoteBuffers[2];
  const uint8_t* TakenNotes = nullptr;
  int Ready = 0;  ///< the buffer that the request in flight fills

  std::mutex Lock;
  std::condition_variable Changed;
  std::thread Worker;
  bool Stop = false;
  bool Requested = false;  ///< a block was asked for and is not taken yet
  bool Pending = false;    ///< a request waits for the worker or is being read
  uint32_t RequestSector = 0;
  uint32_t RequestCount = 0;
  bool RequestOk = false;
};
