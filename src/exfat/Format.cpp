// The rotating checksums of the exFAT format.
#include "exfat/Format.h"

uint32_t ExfatBootChecksum(const uint8_t* region, uint32_t bytesPerSector) {
  uint32_t sum = 0;
  // The checksum sector itself stays out: with 512-byte sectors the sum covers bytes 0 to 5631.
  const size_t size = size_t{bytesPerSector} * ExfatChecksumSector;
  for (size_t i = 0; i < size; ++i) {
    if (i == Exfat_VolumeFlags || i == Exfat_VolumeFlags + 1 || i == Exfat_PercentInUse) continue;
    sum = ExfatRotate32(sum, region[i]);
  }
  return sum;
}

uint16_t ExfatSetChecksum(const uint8_t* entries, size_t count) {
  uint16_t sum = 0;
  const size_t size = count * ExfatEntrySize;
  for (size_t i = 0; i < size; ++i) {
    // `i` counts from the start of the set, so bytes 2 and 3 of later entries are summed.
    if (i == ExfatE_SetChecksum || i == ExfatE_SetChecksum + 1) continue;
    sum = ExfatRotate16(sum, entries[i]);
  }
  return sum;
}

uint32_t ExfatTableChecksum(const uint8_t* table, size_t size) {
  uint32_t sum = 0;
  // Every byte counts here, and an empty table sums to 0.
  for (size_t i = 0; i < size; ++i) sum = ExfatRotate32(sum, table[i]);
  return sum;
}
