// How file data reaches the destination file: runs of clusters of a plain
// image file copied in the kernel, everything else written from the chunk
// buffer, both by position.
#pragma once

#include <cstddef>
#include <cstdint>

class TDevice;
struct TSaveSession;

/// The most one kernel copy moves: a run costs few calls, and Cancel and the
/// progress bar still follow a large file.
inline constexpr uint32_t KernelCopyBytes = 16 * 1024 * 1024;

/// The read-ahead while file data is copied in the kernel: the cache then serves
/// only folders and the FAT, and a full 2 MiB fill at each folder would mostly
/// copy file data that is never used.
inline constexpr uint32_t KernelCopyReadAheadSectors = 128;

/// The image file whose bytes the kernel may copy straight into the destination
/// file: a plain image file read in the drive's own 512-byte sectors, while no
/// report needs the bytes for its hash. -1: the data goes through the chunk buffer.
int KernelCopySource(const TDevice* device, const TSaveSession* session);

/// The device's whole sectors hold `bytes` from `sector`.
bool InsideDevice(const TDevice& device, uint64_t sector, uint32_t bytes);

/// Copies `bytes` from `offset` of the image file (open read-only) to `position`
/// of the new destination file, in the kernel. 0 when all arrived, else the error
/// (EIO when the image ended first); the caller then reads the piece instead,
/// writing over whatever part arrived.
int KernelCopy(int image, uint64_t offset, int destination, uint64_t position, uint32_t bytes);

/// Writes at `position`: kernel copies place their bytes by position too.
bool WriteAll(int fd, const uint8_t* data, size_t count, uint64_t position);
