// Moving file data into the destination file, in the kernel or from a buffer.
#include "save/KernelCopy.h"

#include <unistd.h>

#include <cerrno>

#include "diskfs/Drive.h"
#include "diskio/Device.h"
#include "save/Save.h"

// Chooses between two ways of moving file data and carries out both. A descriptor from the source
// check permits kernel copies, provided the run also lies inside the device; otherwise the caller
// reads into a buffer and writes that. Both writers loop over short transfers and retry when
// interrupted.
int KernelCopySource(const TDevice* device, const TSaveSession* session) {
  if (session && session->RecordItems) return -1;
  if (!device || !device->Source || device->SectorBytes() != FatSectorSize) return -1;
  return device->Source->ImageFileDescriptor();
}

bool InsideDevice(const TDevice& device, uint64_t sector, uint32_t bytes) {
  // Rounds up to whole sectors, so 513 bytes need two; widening first keeps the sum from wrapping
  // at 32 bits.
  return sector + (uint64_t{bytes} + FatSectorSize - 1) / FatSectorSize <= device.TotalSectors;
}

int KernelCopy(int image, uint64_t offset, int destination, uint64_t position, uint32_t bytes) {
  auto in = static_cast<off_t>(offset);
  auto out = static_cast<off_t>(position);
  uint32_t done = 0;
  while (done < bytes) {
    // The call advances in and out itself, so a short copy resumes where it stopped.
    const ssize_t n = ::copy_file_range(image, &in, destination, &out, bytes - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno ? errno : EIO;
    if (n == 0) return EIO;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

bool WriteAll(int fd, const uint8_t* data, size_t count, uint64_t position) {
  while (count > 0) {
    ssize_t done = ::pwrite(fd, data, count, static_cast<off_t>(position));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A zero-byte write sets no errno, yet callers report one.
      if (done == 0) errno = ENOSPC;
      return false;
    }
    data += done;
    position += static_cast<uint64_t>(done);
    count -= static_cast<size_t>(done);
  }
  return true;
}
