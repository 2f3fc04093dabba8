// A read-only byte stream over one file of a FAT drive, for the viewer and the
// hex dump: every read goes through the drive's chunked file read.
#pragma once

#include <cstdint>

#include "diskfs/Drive.h"

class TFATStream {
 public:
  // Origins of `Seek`.
  static constexpr int FromBeginning = 0;
  static constexpr int FromCurrent = 1;
  static constexpr int FromEnd = 2;

  /// `fatChoice`: 0 consecutive clusters from `firstCluster`, k the chain in FAT copy k,
  /// `FatChoiceFreeClusters` the free clusters of FAT copy 1 after the first.
  TFATStream(TFATdrive& drive, uint8_t fatChoice, uint64_t size, uint32_t firstCluster);
  /// Over `file`, with what its exFAT entry set adds (contiguous clusters, the
  /// valid length).
  TFATStream(TFATdrive& drive, uint8_t fatChoice, const TFATFile& file);

  /// Reads up to `count` bytes at `Position`; returns the bytes read (0 at or past
  /// the end, before the start, or when the drive cannot read the file). Fewer than
  /// asked after a failed sector read; read again for the rest.
  int32_t Read(void* buffer, int32_t count);
  /// Sets `Position` from the origin (other origins leave it) and moves the read
  /// state there; returns the new position.
  int64_t Seek(int64_t offset, int origin);
  /// The file size, found as the base stream does it (seek to the end and back).
  int64_t GetSize();

  int64_t Position = 0;
  uint64_t Size = 0;  ///< at most INT64_MAX, so that positions from the end hold
  uint32_t FirstCluster = 0;
  TFATdrive* Drive = nullptr;  ///< not owned
  uint8_t FatChoice = 0;
  TFileReadState ReadState;
};
