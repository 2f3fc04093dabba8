// CRC-32 by a 256-entry table, SHA-256 by the FIPS 180-4 compression function.
#include "common/Checksums.h"

#include <algorithm>
#include <cstring>

#include "common/Endian.h"

namespace {

// Entry i is what the CRC register becomes after byte i has passed through eight steps of the
// reflected polynomial, which lets Crc32 take a whole byte per lookup. The constexpr constructor
// fills the table at compile time.
struct TCrcTable {
  uint32_t Entries[256];
  constexpr TCrcTable() : Entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Entry 128 shifts down to 1 in seven steps and the eighth turns it into 0xEDB88320; entry 0
      // stays 0.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      Entries[i] = c;
    }
  }
};
constexpr TCrcTable CrcTable;

constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie in 1..31: with 0 the left shift would be by 32, which is undefined.
inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the final inversion of the previous call, so runs chain; the default 0 becomes the
  // initial 0xFFFFFFFF. With size 0 the two inversions cancel and `crc` comes back unchanged.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = CrcTable.Entries[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

TSha256::TSha256() {
  Reset();
}

void TSha256::Reset() {
  State = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  PendingBytes = 0;
  TotalBytes = 0;
}

void TSha256::Block(const uint8_t* block) {
  uint32_t w[64];
  // Unrolled, the 16 loads become vector shuffles; GCC keeps a bswap loop
  // otherwise, which costs the digest about 5%.
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
  // Each word builds on those 2, 7, 15 and 16 places back, so the schedule has to be filled in
  // ascending order.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  uint32_t e = State[4], f = State[5], g = State[6], h = State[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                  RoundConstants[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Shifted from h upwards so that each variable is copied before it is overwritten; e needs the
    // old d.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  State[4] += e;
  State[5] += f;
  State[6] += g;
  State[7] += h;
}

void TSha256::Update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  TotalBytes += size;
  if (PendingBytes > 0) {
    size_t take = std::min(size, Pending.size() - PendingBytes);
    std::memcpy(Pending.data() + PendingBytes, p, take);
    PendingBytes += take;
    p += take;
    size -= take;
    // Without this return the code below would set PendingBytes to 0 and lose a block that is
    // still partly filled.
    if (PendingBytes < Pending.size()) return;
    Block(Pending.data());
    PendingBytes = 0;
  }
  // Whole blocks are hashed straight from the caller's memory; at most 63 bytes are left for
  // Pending.
  for (; size >= 64; p += 64, size -= 64) Block(p);
  std::memcpy(Pending.data(), p, size);
  PendingBytes = size;
}

std::array<uint8_t, 32> TSha256::Finish() {
  // Taken before the padding goes through Update, which adds to TotalBytes too.
  const uint64_t bits = TotalBytes * 8;
  uint8_t tail[72] = {0x80};
  // The 0x80 byte, zeros and 8-byte length must end on a block boundary. With 3 bytes pending the
  // padding is 53, closing one block (3 + 53 + 8 = 64); with 60 it is also 60, closing a second
  // (128). It never exceeds 64, so `tail` holds it and the length.
  size_t padding = (PendingBytes < 56 ? 56 : 120) - PendingBytes;
  StoreBE64(tail + padding, bits);
  Update(tail, padding + 8);
  std::array<uint8_t, 32> digest{};
  for (int i = 0; i < 8; ++i) StoreBE32(&digest[4 * i], State[i]);
  return digest;
}

std::string TSha256::FinishHex() {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : Finish()) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}
