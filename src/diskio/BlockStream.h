// A range of sectors read as consecutive blocks, in order, ahead of the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TDevice;

/// Reads the sectors `first`..`last` of a device as blocks of `blockSectors`
/// (the last one shorter) into a ring of `depth` buffers. Where the source allows
/// reads from two threads at once, a second thread reads the blocks in order as
/// far ahead as the ring has room, and a caller that would wait for it reads the
/// next block itself; elsewhere each block is read when first asked for. A
/// block stays at hand until the caller releases it, so that a reader looking
/// ahead (a file's size being found) and the pass coming after it share one
/// read. Reads take the source's fast path without the read-ahead cache and
/// without questions: a block that fails is left to the caller.
class TBlockStream {
 public:
  /// Work on a block just read, by the thread that read it: it may leave one
  /// note byte per sector (they start at 0), to spare the caller that work.
  using TPrepare = std::function<void(const uint8_t* data, uint32_t count, uint8_t* notes)>;

  TBlockStream(TDevice& device, uint32_t first, uint32_t last, uint32_t blockSectors,
               uint32_t depth, TPrepare prepare = {});
  ~TBlockStream();
  TBlockStream(const TBlockStream&) = delete;
  TBlockStream& operator=(const TBlockStream&) = delete;

  /// The block holding `sector`, its first sector and its length in sectors,
  /// or null when it could not be read, lies outside the range, or outside the
  /// blocks the ring holds now (released already, or `depth` or more past the
  /// oldest one kept). Its notes, when asked for, are valid as long as it.
  const uint8_t* BlockOf(uint32_t sector, uint32_t& blockFirst, uint32_t& blockSectors,
                         const uint8_t** notes = nullptr);
  /// The block that begins at `sector`, as `BlockOf` answers.
  const uint8_t* BlockAt(uint32_t sector, const uint8_t** notes = nullptr) {
    uint32_t blockFirst = 0;
    uint32_t blockSectors = 0;
    return BlockOf(sector, blockFirst, blockSectors, notes);
  }
  /// Blocks that end before `sector` are no longer needed: their buffers take
  /// later ones.
  void ReleaseBefore(uint32_t sector);

 private:
  struct TSlot {
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Notes;
    uint64_t Block = UINT64_MAX;  ///< the block it holds or is being read into
    bool Ready = false;           ///< its read is done
    bool Ok = false;
  };
  bool ReadBlock(uint64_t block, TSlot& slot, bool direct);
  /// Reads the first block that no thread has taken, if the ring has room for
  /// it, with the lock released meanwhile. False when there is none.
  bool ReadNext(std::unique_lock<std::mutex>& guard);
  void Work();

  TDevice& Device;
  const uint32_t First;
  const uint32_t Last;
  const uint32_t Sectors;
  const uint64_t Blocks;
  const TPrepare Prepare;
  std::vector<TSlot> Ring;

  std::mutex Lock;
  std::condition_variable Changed;
  std::thread Worker;
  bool Stop = false;
  uint64_t Oldest = 0;    ///< the first block kept
  uint64_t NextFree = 0;  ///< the first block that no thread has taken to read
};
