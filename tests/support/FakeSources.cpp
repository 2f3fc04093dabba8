// Sector sources for tests: recording, failing, short and shrinking media.
#include "support/FakeSources.h"

#include <algorithm>
#include <cstring>

TFakeSource::TFakeSource(std::vector<uint8_t> bytes, std::string name)
    : Bytes(std::move(bytes)), SourceName(std::move(name)) {
  // TotalSectors and Cylinders are not set here, since GetGeometry derives them from the current
  // size on each call.
  Geometry.MediaKind = 3;
  Geometry.Removable = 0;
  Geometry.Heads = 255;
  Geometry.SectorsPerTrack = 63;
  Geometry.BytesPerSector = 512;
}

// The hook runs first, so a Resize inside it already counts for this read. Chosen failures come
// next and leave the buffer untouched; the size limit is checked last.
int TFakeSource::ReadAt(uint64_t offset, void* buffer, size_t byteCount) {
  if (BeforeRead) BeforeRead(*this, Reads.size());
  auto record = [&](int result) {
    Reads.push_back({offset, byteCount, result});
    return result;
  };
  uint64_t sectorBytes = Geometry.BytesPerSector ? Geometry.BytesPerSector : 512;
  // With 512-byte sectors, 100 bytes at offset 1000 touch sectors 1 and 2. An empty read touches
  // none, and the subtraction below would wrap for it at offset 0.
  if (byteCount > 0) {
    uint64_t first = offset / sectorBytes;
    uint64_t last = (offset + byteCount - 1) / sectorBytes;
    for (TFailure& failure : Failures) {
      if (failure.Sector < first || failure.Sector > last) continue;
      if (failure.Remaining == UINT32_MAX) continue;  // used up
      // Zero already means "for ever", so a counter that runs out is parked at UINT32_MAX. With 2,
      // the first two reads fail and the third passes.
      if (failure.Remaining > 0 && --failure.Remaining == 0) failure.Remaining = UINT32_MAX;
      return record(failure.Error);
    }
  }
  uint64_t end = std::min<uint64_t>(Bytes.size(), ShortFrom);
  // Comparing with what is left avoids overflow in offset + byteCount. Of 1000 bytes, a 512-byte
  // read at 768 copies 232 and returns EIO.
  if (offset >= end || byteCount > end - offset) {
    if (offset < end) std::memcpy(buffer, Bytes.data() + offset, end - offset);
    return record(EIO);
  }
  std::memcpy(buffer, Bytes.data() + offset, byteCount);
  return record(0);
}

bool TFakeSource::GetGeometry(TDiskGeometry& geometry) {
  if (FailGeometry) return false;
  geometry = Geometry;
  if (!FixedTotal) {
    uint64_t sectorBytes = Geometry.BytesPerSector ? Geometry.BytesPerSector : 512;
    geometry.TotalSectors =
        static_cast<uint32_t>(std::min<uint64_t>(Bytes.size() / sectorBytes, UINT32_MAX));
    uint64_t perCylinder = uint64_t{geometry.Heads} * geometry.SectorsPerTrack;
    geometry.Cylinders =
        perCylinder ? static_cast<uint32_t>(geometry.TotalSectors / perCylinder) : 0;
  }
  return true;
}

void TFakeSource::FailSector(uint32_t sector, int error, unsigned failTimes) {
  Failures.push_back({sector, error, failTimes});
}

void TFakeSource::FailSectors(uint32_t first, uint32_t count, int error) {
  for (uint32_t i = 0; i < count; ++i) FailSector(first + i, error);
}

void TFakeSource::Resize(uint64_t newSize) {
  Bytes.resize(newSize, 0);
}

int TCountingSource::ReadAt(uint64_t offset, void* buffer, size_t byteCount) {
  int result = Inner->ReadAt(offset, buffer, byteCount);
  Reads.push_back({offset, byteCount, result});
  return result;
}

std::vector<uint8_t> PatternBytes(uint32_t sectors, uint32_t bytesPerSector) {
  std::vector<uint8_t> bytes(size_t{sectors} * bytesPerSector);
  for (uint32_t s = 0; s < sectors; ++s) {
    for (uint32_t w = 0; w + 4 <= bytesPerSector; w += 4) {
      // Word 5 of sector 3 is 0x305, stored low byte first as 05 03 00 00. A sector size below 4
      // leaves only zero bytes.
      uint32_t value = (s << 8) | ((w / 4) & 0xFF);
      uint8_t* p = bytes.data() + size_t{s} * bytesPerSector + w;
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      p[2] = static_cast<uint8_t>(value >> 16);
      p[3] = static_cast<uint8_t>(value >> 24);
    }
  }
  return bytes;
}

std::unique_ptr<TDevice> MakeTestDevice(std::unique_ptr<TSectorSource> source) {
  auto device = std::make_unique<TDevice>();
  TDiskGeometry geometry;
  if (source->GetGeometry(geometry)) {
    device->SetGeometry(geometry);
    device->Removable = geometry.Removable & 1;
    device->MediaType = geometry.MediaKind <= 3 ? static_cast<uint8_t>(geometry.MediaKind) : 0;
  }
  device->DeviceKind = 0;
  device->DeviceNumber = 0x80;
  device->Path = source->Name();
  device->Source = std::move(source);
  return device;
}
