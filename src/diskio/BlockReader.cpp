#include "diskio/BlockReader.h"

#include <algorithm>

#include "diskio/Device.h"

TBlockReader::TBlockReader(TDevice& device, uint32_t blockSectors)
    : Device(device), BlockSectors(blockSectors), SectorBytes(device.SectorBytes()) {
  if (!Device.Source || !Device.Source->ReadsConcurrently() || SectorBytes == 0 || BlockSectors == 0)
    return;
  // Room behind the last sector for tests that want 512 bytes of a smaller one.
  for (auto& buffer : Buffers) buffer.resize(size_t{BlockSectors} * SectorBytes + 512);
  Worker = std::thread(&TBlockReader::Work, this);
}

TBlockReader::~TBlockReader() {
  if (!Worker.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stop = true;
  }
  Changed.notify_all();
  Worker.join();
}

void TBlockReader::Request(uint32_t sector, uint32_t count) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    RequestSector = sector;
    RequestCount = count;
    Pending = true;
  }
  Changed.notify_all();
}

const uint8_t* TBlockReader::Take(uint32_t sector, uint32_t count, uint32_t last) {
  if (!Worker.joinable() || count > BlockSectors) return nullptr;
  const uint8_t* taken = nullptr;
  {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [this] { return !Pending; });
    if (RequestOk && RequestSector == sector && RequestCount == count) {
      taken = Buffers[Ready].data();
      Ready ^= 1;
    }
    RequestOk = false;
  }
  const uint64_t next = uint64_t{sector} + count;
  if (next <= last) Request(static_cast<uint32_t>(next), static_cast<uint32_t>(std::min<uint64_t>(BlockSectors, last - next + 1)));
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
    guard.unlock();
    const bool ok = Device.Source->ReadAt(offset, into, bytes) == 0;
    guard.lock();
    RequestOk = ok;
    Pending = false;
    Changed.notify_all();
  }
}
