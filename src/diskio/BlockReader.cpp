/*
 * Take and Work hand blocks over through one request and two buffers. With blocks of 64 sectors,
 * Take at 0 answers null and requests 64; Take at 64 returns that block and requests 192, leaving
 * 128 to the caller. A block handed out stays in one buffer while Work fills the other, and Ready
 * changes only when no request is pending.
 */
#include "diskio/BlockReader.h"

#include <algorithm>
#include <utility>

#include "diskio/Device.h"

TBlockReader::TBlockReader(TDevice& device, uint32_t blockSectors, TPrepare prepare)
    : Device(device), BlockSectors(blockSectors), SectorBytes(device.SectorBytes()),
      Prepare(std::move(prepare)) {
  if (!Device.Source || !Device.Source->ReadsConcurrently() || SectorBytes == 0 || BlockSectors == 0)
    return;
  // Room behind the last sector for tests that want 512 bytes of a smaller one.
  for (auto& buffer : Buffers) buffer.resize(size_t{BlockSectors} * SectorBytes + 512);
  for (auto& notes : NoteBuffers) notes.resize(BlockSectors);
  Worker = std::thread(&TBlockReader::Work, this);
}

TBlockReader::~TBlockReader() {
  if (!Worker.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Set under the lock, so Work cannot miss it between testing its condition and going to sleep.
    // A read under way still finishes before the join returns.
    Stop = true;
  }
  Changed.notify_all();
  Worker.join();
}

// Take calls this only with no request outstanding, so these fields never change during a read and
// no queue is needed.
void TBlockReader::Request(uint32_t sector, uint32_t count) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    RequestSector = sector;
    RequestCount = count;
    Pending = true;
    Requested = true;
  }
  Changed.notify_all();
}

const uint8_t* TBlockReader::Take(uint32_t sector, uint32_t count, uint32_t last) {
  TakenNotes = nullptr;
  if (!Worker.joinable() || count > BlockSectors) return nullptr;
  const uint8_t* taken = nullptr;
  uint64_t next = 0;
  {
    std::unique_lock<std::mutex> guard(Lock);
    if (Requested && RequestSector == sector && RequestCount == count) {
      Changed.wait(guard, [this] { return !Pending; });
      if (RequestOk) {
        taken = Buffers[Ready].data();
        TakenNotes = Prepare ? NoteBuffers[Ready].data() : nullptr;
        Ready ^= 1;
      }
      Requested = false;
      // The caller reads the next block itself meanwhile; this thread the one
      // after it. Each thread then works on data still in its own cache.
      next = uint64_t{sector} + count + BlockSectors;
    } else if (!Requested) {
      next = uint64_t{sector} + count;
    } else {
      return nullptr;  // the block being read lies further on
    }
  }
  // The sum is 64-bit, so it cannot wrap near the top of the sector range. The last request is cut
  // short: next 192 and last 231 give 40 sectors.
  if (next <= last)
    Request(static_cast<uint32_t>(next), static_cast<uint32_t>(std::min<uint64_t>(BlockSectors, last - next + 1)));
  return taken;
}

void TBlockReader::Work() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Changed.wait(guard, [this] { return Stop || Pending; });
    if (Stop) return;
    const uint64_t offset = uint64_t{RequestSector} * SectorBytes;
    const size_t bytes = size_t{RequestCount} * SectorBytes;
    uint8_t* into = Buffers[Ready].data();
    uint8_t* notes = NoteBuffers[Ready].data();
    const uint32_t count = RequestCount;
    // The lock is free during the read, so Take can turn away a block in between without waiting.
    guard.unlock();
    const bool ok = Device.Source->ReadAt(offset, into, bytes) == 0;
    if (ok && Prepare) {
      std::fill(notes, notes + count, uint8_t{0});
      Prepare(into, count, notes);
    }
    guard.lock();
    RequestOk = ok;
    Pending = false;
    Changed.notify_all();
  }
}
