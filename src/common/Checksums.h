// CRC-32 (the partition table checksum) and SHA-256 (the recovery report's
// digest of saved files), both computed incrementally over byte runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

/// CRC-32 with the reflected polynomial 0xEDB88320, initial and final XOR
/// 0xFFFFFFFF. Continue a run by passing the previous result as `crc`.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

/// SHA-256 over bytes fed in any number of `Update` calls.
class TSha256 {
 public:
  TSha256();
  void Update(const void* data, size_t size);
  /// The digest of everything fed so far; the object must be `Reset` before reuse.
  std::array<uint8_t, 32> Finish();
  /// `Finish` as 64 lower-case hex digits.
  std::string FinishHex();
  void Reset();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> State{};
  std::array<uint8_t, 64> Pending{};
  size_t PendingBytes = 0;
  uint64_t TotalBytes = 0;
};
