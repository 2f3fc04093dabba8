// Fuzz target: the JPEG decode check over arbitrary bytes, whole and cut at
// half, and the cheap scan-continuation test.
#include <cstddef>
#include <cstdint>

#include "jpeg/Decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TJpegCheck whole = CheckJpeg(data, size);
  if (whole.At > size) __builtin_trap();
  TJpegMemoryBytes bytes(data, size);
  const TJpegCheck half = CheckJpeg(bytes, size / 2);
  if (half.At > size / 2) __builtin_trap();
  size_t end = 0;
  MayContinueScan(data, size, &end);
  if (end > size) __builtin_trap();
  return 0;
}
