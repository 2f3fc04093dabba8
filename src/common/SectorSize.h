// The sector sizes that devices and volumes are read in.
#pragma once

#include <cstdint>

/// 512 to 4096 bytes, powers of two.
inline bool IsReadableSectorSize(uint32_t bytes) {
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}
