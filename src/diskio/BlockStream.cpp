/*
 * Serves a sector range block by block from a ring of buffers, where block n uses slot n modulo
 * the ring size. The ring covers a window that begins at `Oldest`; `ReleaseBefore` moves it
 * forward, and only then can a slot take a later block. With a worker thread, both it and a
 * waiting caller claim blocks through `ReadNext`, with `Lock` guarding the claims and `Changed`
 * announcing progress. Without one, `BlockOf` reads on demand. A caller that never releases gets
 * null for blocks past the window.
 */
#include "diskio/BlockStream.h"

#include <algorithm>
#include <utility>

#include "diskio/Device.h"

// The initialisers build on each other in declaration order: `Blocks` needs `Sectors`, `Ring`
// needs `Blocks`. Sectors 100 to 350 in blocks of 100 make 250 / 100 + 1 = 3 blocks, the last of
// 51 sectors.
TBlockStream::TBlockStream(TDevice& device, uint32_t first, uint32_t last, uint32_t blockSectors,
                           uint32_t depth, TPrepare prepare)
    : Device(device),
      First(first),
      Last(last),
      Sectors(std::max<uint32_t>(blockSectors, 1)),
      Blocks(last >= first ? (uint64_t{last} - first) / Sectors + 1 : 0),
      Prepare(std::move(prepare)),
      Ring(static_cast<size_t>(
          std::min<uint64_t>(std::max<uint32_t>(depth, 1), std::max<uint64_t>(Blocks, 1)))) {
  const uint32_t sectorBytes = Device.SectorBytes();
  // The slots stay without data, which `BlockOf` takes as the sign to answer null.
  if (sectorBytes == 0 || Blocks == 0) return;
  // A small range takes no more room than it has.
  const uint64_t slotSectors = std::min<uint64_t>(Sectors, uint64_t{last} - first + 1);
  // Room behind the last sector for tests that want 512 bytes of a smaller one.
  for (TSlot& slot : Ring) {
    slot.Data.resize(static_cast<size_t>(slotSectors) * sectorBytes + 512);
    if (Prepare) slot.Notes.resize(static_cast<size_t>(slotSectors));
  }
  // Started last, as the worker uses the sized buffers at once.
  if (Device.Source && Device.Source->ReadsConcurrently())
    Worker = std::thread(&TBlockStream::Work, this);
}

TBlockStream::~TBlockStream() {
  if (!Worker.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stop = true;
  }
  Changed.notify_all();
  Worker.join();
}

bool TBlockStream::ReadBlock(uint64_t block, TSlot& slot, bool direct) {
  const uint64_t sector = First + block * Sectors;
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(Sectors, Last - sector + 1));
  bool ok = false;
  // The direct path bypasses the device's cache and error records, which `Lock` does not guard;
  // `ReadSectors` is used only when there is no worker.
  if (direct) {
    const uint32_t sectorBytes = Device.SectorBytes();
    ok = Device.Source->ReadAt(sector * sectorBytes, slot.Data.data(),
                               size_t{count} * sectorBytes) == 0;
  } else {
    TCacheableScope uncached(&Device, false);
    ok = Device.ReadSectors(static_cast<uint32_t>(sector), static_cast<uint16_t>(count), false,
                            slot.Data.data());
  }
  if (ok && Prepare) {
    // The slot may still carry the notes of an earlier block.
    std::fill(slot.Notes.begin(), slot.Notes.end(), uint8_t{0});
    Prepare(slot.Data.data(), count, slot.Notes.data());
  }
  return ok;
}

const uint8_t* TBlockStream::BlockOf(uint32_t sector, uint32_t& blockFirst, uint32_t& blockSectors,
                                     const uint8_t** notes) {
  if (notes != nullptr) *notes = nullptr;
  if (sector < First || sector > Last || Ring.front().Data.empty()) return nullptr;
  const uint64_t block = (uint64_t{sector} - First) / Sectors;
  blockFirst = static_cast<uint32_t>(First + block * Sectors);
  blockSectors =
      static_cast<uint32_t>(std::min<uint64_t>(Sectors, uint64_t{Last} - blockFirst + 1));
  TSlot& slot = Ring[block % Ring.size()];
  if (!Worker.joinable()) {
    if (block < Oldest || block >= Oldest + Ring.size()) return nullptr;
    if (slot.Block != block) {
      slot.Ok = ReadBlock(block, slot, false);
      // Set after a failed read too, so a bad block is tried once and not at every request.
      slot.Block = block;
    }
    if (!slot.Ok) return nullptr;
    if (notes != nullptr && Prepare) *notes = slot.Notes.data();
    return slot.Data.data();
  }
  std::unique_lock<std::mutex> guard(Lock);
  if (block < Oldest || block >= Oldest + Ring.size()) return nullptr;
  // Rather than wait for the second thread, read the next block nobody reads yet.
  while (!(slot.Block == block && slot.Ready)) {
    if (!ReadNext(guard)) Changed.wait(guard);
  }
  if (!slot.Ok) return nullptr;
  if (notes != nullptr && Prepare) *notes = slot.Notes.data();
  // The pointer outlives the lock because the slot is not refilled until `ReleaseBefore` passes
  // this block.
  return slot.Data.data();
}

bool TBlockStream::ReadNext(std::unique_lock<std::mutex>& guard) {
  // Blocks released before anyone read them are not read at all.
  NextFree = std::max(NextFree, Oldest);
  if (NextFree >= Blocks || NextFree >= Oldest + Ring.size()) return false;
  // A released block's read may still be under way into the buffer it would take.
  TSlot& slot = Ring[NextFree % Ring.size()];
  // A slot never used is not `Ready` either; its `UINT64_MAX` lets it through.
  if (slot.Block != UINT64_MAX && !slot.Ready) return false;
  // Claimed before the lock is released, so no two threads read the same block.
  const uint64_t block = NextFree++;
  slot.Block = block;
  slot.Ready = false;
  guard.unlock();
  const bool ok = ReadBlock(block, slot, true);
  guard.lock();
  slot.Ok = ok;
  slot.Ready = true;
  Changed.notify_all();
  return true;
}

void TBlockStream::ReleaseBefore(uint32_t sector) {
  if (sector <= First) return;
  // Rounds down, so the block holding `sector` is kept: with `First` 100 and blocks of 100, sector
  // 250 releases block 0 only.
  const uint64_t block = (uint64_t{sector} - First) / Sectors;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (block <= Oldest) return;
    Oldest = block;
  }
  Changed.notify_all();
}

void TBlockStream::Work() {
  std::unique_lock<std::mutex> guard(Lock);
  while (!Stop) {
    // A false answer comes without the lock having been let go, so no wake-up is lost before the
    // wait.
    if (!ReadNext(guard)) Changed.wait(guard);
  }
}
