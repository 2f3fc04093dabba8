// Sector sources over files, block devices and memory; the physical and logical
// read layers; TDevice's read path with the four-slot read-ahead cache.
#include "diskio/Device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/Log.h"
#include "common/Platform.h"
#include "diskio/ImageSources.h"

bool UseINT13 = true;
bool UseINT13EXT = true;
bool UseINT25 = true;
bool EnableCache = false;
const bool IsWindowsNT = true;

namespace {

constexpr uint32_t PhysicalSectorBytes = 512;
constexpr size_t TransferBytes = 65536;
constexpr uint32_t FallbackHeads = 255;
constexpr uint32_t FallbackSectorsPerTrack = 63;

// Transfer buffer of the logical layer, static as the read path allocates nothing.
uint8_t LogicalBuffer[TransferBytes];

void FillSizeGeometry(TDiskGeometry& geometry, uint64_t totalSectors64) {
  if (geometry.Heads == 0 || geometry.SectorsPerTrack == 0) {
    geometry.Heads = FallbackHeads;
    geometry.SectorsPerTrack = FallbackSectorsPerTrack;
  }
  geometry.TotalSectors = static_cast<uint32_t>(std::min<uint64_t>(totalSectors64, UINT32_MAX));
  uint64_t perCylinder = uint64_t{geometry.Heads} * geometry.SectorsPerTrack;
  geometry.Cylinders =
      static_cast<uint32_t>(std::min<uint64_t>(totalSectors64 / perCylinder, UINT32_MAX));
}

std::string ReadSysText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The /sys/block entry of a block device node; for a partition its disk, which
// carries the "removable" flag.
std::string SysBlockDir(dev_t rdev) {
  std::string link =
      "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  char resolved[PATH_MAX];
  if (!realpath(link.c_str(), resolved)) return {};
  std::string dir = resolved;
  if (access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.rfind('/'));
  return dir;
}

class TFileSource : public TSectorSource {
 public:
  TFileSource(int fd, std::string path, bool imageFile)
      : Fd(fd), Path(std::move(path)), ImageFile(imageFile) {}
  ~TFileSource() override { close(Fd); }

  std::string Name() const override { return Path; }
  int ImageFileDescriptor() const override { return ImageFile ? Fd : -1; }

  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override {
    if (offset > static_cast<uint64_t>(INT64_MAX) - byteCount) return EINVAL;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < byteCount) {
      ssize_t got = pread(Fd, out + done, byteCount - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno ? errno : EIO;
      }
      // End of file or device before the whole request: never passed on as data.
      if (got == 0) return EIO;
      done += static_cast<size_t>(got);
    }
    return 0;
  }

  // pread keeps no file position.
  bool ReadsConcurrently() const override { return true; }

  bool GetGeometry(TDiskGeometry& geometry) override {
    geometry = TDiskGeometry{};
    struct stat st {};
    if (fstat(Fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
      // Image files: fixed disks of 512-byte sectors; a partial last sector is not counted.
      if (st.st_size < static_cast<off_t>(PhysicalSectorBytes)) return false;
      geometry.MediaKind = 3;
      geometry.Removable = 0;
      geometry.BytesPerSector = PhysicalSectorBytes;
      FillSizeGeometry(geometry, static_cast<uint64_t>(st.st_size) / PhysicalSectorBytes);
      return true;
    }
    if (!S_ISBLK(st.st_mode)) return false;
    uint64_t bytes = 0;
    if (ioctl(Fd, BLKGETSIZE64, &bytes) != 0 || bytes < PhysicalSectorBytes) return false;
    // The device's own sector size: partition tables count in it (4Kn disks,
    // losetup --sector-size). The read path still reads 512-byte units with
    // pread, which reaches any byte of a block device.
    int logicalBlock = 0;
    geometry.BytesPerSector = PhysicalSectorBytes;
    if (ioctl(Fd, BLKSSZGET, &logicalBlock) == 0 &&
        IsReadableSectorSize(static_cast<uint32_t>(logicalBlock))) {
      geometry.BytesPerSector = static_cast<uint32_t>(logicalBlock);
    } else if (logicalBlock != int(PhysicalSectorBytes)) {
      LogMessage(Path + ": logical block size " + std::to_string(logicalBlock) +
                     ", read as 512-byte sectors",
                 3);
    }
    if (bytes < geometry.BytesPerSector) return false;
    struct hd_geometry hd {};
    if (ioctl(Fd, HDIO_GETGEO, &hd) == 0) {
      geometry.Heads = hd.heads;
      geometry.SectorsPerTrack = hd.sectors;
    }
    FillSizeGeometry(geometry, bytes / geometry.BytesPerSector);

    std::string sysDir = SysBlockDir(st.st_rdev);
    std::string disk = sysDir.substr(sysDir.rfind('/') + 1);
    if (disk.rfind("fd", 0) == 0 || major(st.st_rdev) == 2) {
      geometry.MediaKind = 1;
      geometry.Removable = 1;
    } else if (!sysDir.empty() && ReadSysText(sysDir + "/removable") == "1") {
      geometry.MediaKind = 2;
      geometry.Removable = 1;
    } else {
      geometry.MediaKind = 3;
      geometry.Removable = 0;
    }
    return true;
  }

 private:
  int Fd;
  std::string Path;
  bool ImageFile;
};

class TMemorySource : public TSectorSource {
 public:
  TMemorySource(const void* data, size_t size, std::string name)
      : Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
        SourceName(std::move(name)) {}

  std::string Name() const override { return SourceName; }

  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override {
    if (offset >= Bytes.size() || byteCount > Bytes.size() - offset) {
      if (offset < Bytes.size()) std::memcpy(buffer, Bytes.data() + offset, Bytes.size() - offset);
      return EIO;
    }
    std::memcpy(buffer, Bytes.data() + offset, byteCount);
    return 0;
  }

  bool ReadsConcurrently() const override { return true; }

  bool GetGeometry(TDiskGeometry& geometry) override {
    geometry = TDiskGeometry{};
    if (Bytes.size() < PhysicalSectorBytes) return false;
    geometry.MediaKind = 3;
    geometry.BytesPerSector = PhysicalSectorBytes;
    FillSizeGeometry(geometry, Bytes.size() / PhysicalSectorBytes);
    return true;
  }

 private:
  std::vector<uint8_t> Bytes;
  std::string SourceName;
};

std::string OpenError(const std::string& path, int error, bool isDevice) {
  std::string text = "cannot open " + path + ": " + std::strerror(error);
  // Root refused by the system (a container, a locked device) gains nothing from the hint.
  if (isDevice && (error == EACCES || error == EPERM) && geteuid() != 0)
    text += " (run as root or join the disk group)";
  return text;
}

// The read-ahead cache: four slots of 2 MiB each, for the whole run.
struct TCacheSlot {
  const TDevice* Owner = nullptr;
  uint8_t Usage = 0;
  uint32_t FirstSector = 0;
  uint32_t LastSector = 0;
};
TCacheSlot CacheSlots[CacheSlotCount];
uint8_t CacheData[CacheSlotCount][CacheSlotBytes];

// Ranges whose fill failed lately: they are read directly, sector by sector
// where needed, instead of being filled again for every good sector in them.
struct TFailedFill {
  const TDevice* Owner = nullptr;
  uint32_t FirstSector = 0;
  uint32_t LastSector = 0;
};
constexpr int FailedFillCount = 4;
TFailedFill FailedFills[FailedFillCount];
int NextFailedFill = 0;

}  // namespace

std::unique_ptr<TSectorSource> OpenSectorSource(const std::string& path, std::string& error) {
  // EWF images and split raw images are read through their own sources.
  if (std::unique_ptr<TSectorSource> container = OpenImageContainer(path, error)) return container;
  if (!error.empty()) return nullptr;
  struct stat before {};
  bool isDevice =
      path.rfind("/dev/", 0) == 0 || (stat(path.c_str(), &before) == 0 && S_ISBLK(before.st_mode));
  // O_NONBLOCK keeps a FIFO from blocking the open; it is dropped once the
  // kind is known. O_NOATIME spares an image's access time where we own it.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), flags);
  if (fd < 0) {
    error = OpenError(path, errno, isDevice);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = OpenError(path, errno, isDevice);
    close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = OpenError(path, EISDIR, false);
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = "cannot open " + path + ": not a disk image file or block device";
  } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
    error = "cannot open " + path + ": the file is empty";
  } else if (S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(PhysicalSectorBytes)) {
    error = "cannot open " + path + ": the file is shorter than one sector (" +
            std::to_string(st.st_size) + " bytes)";
  }
  if (error.empty()) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!error.empty()) {
    close(fd);
    return nullptr;
  }
  return OpenSectorSourceFromFd(fd, path, error);
}

std::unique_ptr<TSectorSource> OpenSectorSourceFromFd(int fd, const std::string& path,
                                                      std::string& error) {
  error.clear();
  struct stat st {};
  // A descriptor that could write is never used: sources only ever read.
  const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
  if (fd < 0 || flags < 0 || fstat(fd, &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(fd < 0 ? EBADF : errno);
  } else if ((flags & O_ACCMODE) != O_RDONLY) {
    error = "cannot open " + path + ": the descriptor is not read-only";
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = "cannot open " + path + ": not a disk image file or block device";
  } else if (S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(PhysicalSectorBytes)) {
    error = "cannot open " + path + ": the file is shorter than one sector (" +
            std::to_string(st.st_size) + " bytes)";
  }
  if (!error.empty()) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  auto source = std::make_unique<TFileSource>(fd, path, S_ISREG(st.st_mode));
  if (S_ISBLK(st.st_mode)) {
    TDiskGeometry geometry;
    if (!source->GetGeometry(geometry)) {
      error = "cannot open " + path + ": no medium or empty device";
      return nullptr;
    }
  }
  return source;
}

std::unique_ptr<TSectorSource> MakeMemorySource(const void* data, size_t size,
                                                const std::string& name) {
  return std::make_unique<TMemorySource>(data, size, name);
}

bool ReadPhysicalSectors(TSectorSource& source, uint8_t device, uint32_t sector, uint16_t count,
                         bool showErrors, void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t offset = uint64_t{sector} * PhysicalSectorBytes;
  size_t remaining = size_t{count} * PhysicalSectorBytes;
  while (remaining > 0) {
    size_t chunk = std::min(remaining, TransferBytes);
    for (;;) {
      // Straight into the caller's buffer: a bounce through a transfer buffer
      // would copy every byte once more on the hot path of the scans and of Save.
      int error = source.ReadAt(offset, out, chunk);
      if (error == 0) break;
      LogMessage("read error " + std::to_string(error) + " on " + source.Name() + " at byte " +
                     std::to_string(offset) + ", " + std::to_string(chunk) + " bytes",
                 3);
      if (!showErrors) return false;
      std::string text = "error no." + std::to_string(static_cast<unsigned>(error)) + "\r\n" +
                         "drv:" + std::to_string(device) + " LBA:" + std::to_string(sector) +
                         " blocks:" + std::to_string(count) + "\r\n\r\n" +
                         "Abort, Retry or Ignore?";
      TMsgResult answer =
          ShowMessageBox(TMsgKind::Warning, TMsgButtons::AbortRetryIgnore, "NT_read error", text);
      if (answer == TMsgResult::Retry) continue;
      if (answer == TMsgResult::Ignore) {
        // An ignored chunk delivers zeros, not what an earlier read left in the buffer.
        std::memset(out, 0, chunk);
        break;
      }
      return false;
    }
    out += chunk;
    offset += chunk;
    remaining -= chunk;
  }
  return true;
}

bool ReadLogicalSectors(TSectorSource& source, uint32_t sector, uint16_t count,
                        uint16_t bytesPerSector, void* buffer) {
  if (bytesPerSector == 0) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t offset = uint64_t{sector} * bytesPerSector;
  size_t remaining = size_t{count} * bytesPerSector;
  while (remaining > 0) {
    size_t chunk = std::min(remaining, TransferBytes);
    int error = source.ReadAt(offset, LogicalBuffer, chunk);
    if (error != 0) {
      LogMessage("read error " + std::to_string(error) + " on " + source.Name() + " at byte " +
                     std::to_string(offset) + ", " + std::to_string(chunk) + " bytes",
                 3);
      return false;
    }
    std::memcpy(out, LogicalBuffer, chunk);
    out += chunk;
    offset += chunk;
    remaining -= chunk;
  }
  return true;
}

bool GetPhysicalGeometry(TSectorSource& source, TDiskGeometry& geometry) {
  return source.GetGeometry(geometry);
}

bool GetLogicalGeometry(TSectorSource& source, TDiskGeometry& geometry) {
  return source.GetGeometry(geometry);
}

bool GetDeviceGeometry(TDevice& device, TDiskGeometry& geometry) {
  geometry = TDiskGeometry{};
  if (!device.Source) return false;
  const bool ok = device.DeviceKind == 0 ? GetPhysicalGeometry(*device.Source, geometry)
                                         : GetLogicalGeometry(*device.Source, geometry);
  if (!ok || geometry.BytesPerSector == 0) return ok;
  const uint32_t wanted = 512u * device.UnitsPerSector();
  if (geometry.BytesPerSector != wanted) {
    // An image file reports 512-byte sectors; its detected sector size counts.
    const uint64_t bytes = uint64_t{geometry.TotalSectors} * geometry.BytesPerSector;
    geometry.BytesPerSector = wanted;
    FillSizeGeometry(geometry, bytes / wanted);
  }
  return true;
}

TCacheSlotInfo CacheSlotInfo(int index) {
  if (index < 0 || index >= CacheSlotCount) return {};
  const TCacheSlot& slot = CacheSlots[index];
  return {slot.Owner, slot.Usage, slot.FirstSector, slot.LastSector};
}

TDevice::TDevice() = default;

void TDevice::SetGeometry(const TDiskGeometry& geometry) {
  const uint32_t bytes = geometry.BytesPerSector;
  BytesPerSector = static_cast<uint16_t>(IsReadableSectorSize(bytes) ? bytes : 512);
  TotalSectors = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{geometry.TotalSectors} * UnitsPerSector(), UINT32_MAX));
}

TDevice::~TDevice() {
  ForgetCachedSectors();
}

namespace {

bool RawRead(TDevice& device, uint32_t sector, uint16_t count, bool showErrors, void* buffer) {
  if (!device.Source) return false;
  if (device.DeviceKind == 0)
    return ReadPhysicalSectors(*device.Source, device.DeviceNumber, sector, count, showErrors,
                               buffer);
  return ReadLogicalSectors(*device.Source, sector, count,
                            static_cast<uint16_t>(device.SectorBytes()), buffer);
}

// One pass over the slots: serves what the first slot holding `sector` has,
// advances the request past it and ages every other slot. True when the
// request is now complete.
bool CacheLookup(const TDevice& device, uint32_t sectorBytes, uint32_t& sector, uint32_t& remaining,
                 uint8_t*& destination) {
  bool used = false;
  bool complete = false;
  // Indexed: over a range-for GCC 12 at -O3 finds the ageing below writing past
  // the array (-Wstringop-overflow), which it never does.
  for (int slotIndex = 0; slotIndex < CacheSlotCount; ++slotIndex) {
    TCacheSlot& slot = CacheSlots[slotIndex];
    if (!used && slot.Owner == &device && slot.FirstSector <= sector && sector <= slot.LastSector) {
      used = true;
      if (slot.Usage < 15) ++slot.Usage;
      uint32_t available = slot.LastSector - sector + 1;
      uint32_t n = std::min(remaining, available);
      std::memcpy(destination,
                  CacheData[slotIndex] + size_t{sector - slot.FirstSector} * sectorBytes,
                  size_t{n} * sectorBytes);
      complete = n == remaining;
      sector += n;
      remaining -= n;
      destination += size_t{n} * sectorBytes;
    } else if (slot.Usage > 0) {
      --slot.Usage;
    }
  }
  return complete;
}

}  // namespace

namespace {

bool InFailedFill(const TDevice& device, uint32_t sector) {
  for (const TFailedFill& range : FailedFills)
    if (range.Owner == &device && range.FirstSector <= sector && sector <= range.LastSector)
      return true;
  return false;
}

/// Cuts a fill of `n` sectors at `sector` so that it ends before any range
/// whose fill failed lately.
uint32_t FillBeforeFailedRanges(const TDevice& device, uint32_t sector, uint32_t n) {
  for (const TFailedFill& range : FailedFills)
    if (range.Owner == &device && range.FirstSector > sector && range.FirstSector - sector < n)
      n = range.FirstSector - sector;
  return n;
}

void RememberFailedFill(const TDevice& device, uint32_t first, uint32_t count) {
  FailedFills[NextFailedFill] = {&device, first, first + count - 1};
  NextFailedFill = (NextFailedFill + 1) % FailedFillCount;
}

/// Reads straight into the caller's buffer. When the whole request fails and
/// the caller asks about errors, its sectors are read one by one, so the
/// question names the sector that fails, Ignore zeros that sector only, and
/// the good sectors around it keep their bytes.
bool DirectRead(TDevice& device, uint32_t sector, uint32_t count, bool showErrors,
                uint8_t* destination, uint32_t sectorBytes) {
  if (RawRead(device, sector, static_cast<uint16_t>(count), false, destination)) return true;
  if (!showErrors || device.DeviceKind != 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!RawRead(device, sector + i, 1, true, destination + size_t{i} * sectorBytes)) return false;
  }
  return true;
}

}  // namespace

bool TDevice::ReadSectors(uint32_t sector, uint16_t count, bool showErrors, void* buffer) {
  if (!Source) return false;
  if (count == 0) return true;
  uint32_t sectorBytes = SectorBytes();
  if (sectorBytes == 0) return false;
  if (TotalSectors != 0 && uint64_t{sector} + count > TotalSectors) {
    // Past the medium's end no read can succeed and no answer can help: a scan
    // over a volume larger than its medium would ask once for every sector.
    if (!PastEndLogged) {
      PastEndLogged = true;
      LogMessage(Source->Name() + " ends after sector " + std::to_string(TotalSectors - 1) +
                     "; sector " + std::to_string(std::max<uint64_t>(sector, TotalSectors)) +
                     " and the ones after it are not read",
                 1);
    }
    const uint32_t inside = sector < TotalSectors ? TotalSectors - sector : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out + size_t{inside} * sectorBytes, 0, size_t{count - inside} * sectorBytes);
    if (inside != 0) ReadSectors(sector, static_cast<uint16_t>(inside), showErrors, out);
    return false;
  }
  auto* destination = static_cast<uint8_t*>(buffer);
  uint32_t remaining = count;

  // A slot holds at most 2 MiB and one raw call reads at most 0xFFFF sectors,
  // whatever ReadAheadSectors was set to.
  uint32_t slotSectors =
      std::min({ReadAheadSectors, CacheSlotBytes / sectorBytes, uint32_t{UINT16_MAX}});
  if (EnableCache && Cacheable && slotSectors > 0) {
    if (CacheLookup(*this, sectorBytes, sector, remaining, destination)) return true;
    if (sector < TotalSectors && !InFailedFill(*this, sector)) {
      int victim = 0;
      for (int i = 1; i < CacheSlotCount; ++i)
        if (CacheSlots[i].Usage < CacheSlots[victim].Usage) victim = i;
      uint32_t n =
          static_cast<uint32_t>(std::min<uint64_t>(slotSectors, uint64_t{TotalSectors} - sector));
      n = FillBeforeFailedRanges(*this, sector, n);
      TCacheSlot& slot = CacheSlots[victim];
      // A fill asks nothing: a question about a sector the caller did not ask
      // for would name the wrong sector, and Ignore would put zeros in the
      // cache for good sectors. The caller's own sectors are read below.
      if (RawRead(*this, sector, static_cast<uint16_t>(n), false, CacheData[victim])) {
        slot.Owner = this;
        slot.Usage = 15;
        slot.FirstSector = sector;
        slot.LastSector = sector + n - 1;
        if (CacheLookup(*this, sectorBytes, sector, remaining, destination)) return true;
      } else {
        // The failed fill overwrote part of the victim's data; it holds nothing now.
        slot.Owner = nullptr;
        slot.Usage = 0;
        RememberFailedFill(*this, sector, n);
        LogMessage("read-ahead of " + std::to_string(n) + " sectors at sector " +
                       std::to_string(sector) + " failed; read directly",
                   3);
      }
    }
  }
  return DirectRead(*this, sector, remaining, showErrors, destination, sectorBytes);
}

void TDevice::MeasureReadAhead() {
  if (TotalSectors < 2048) {
    ReadAheadSectors = 0;
    return;
  }
  Cacheable = false;
  uint32_t sectorBytes = SectorBytes();
  if (sectorBytes == 0) {
    ReadAheadSectors = 0;
    return;
  }
  std::vector<uint8_t> buffer(std::max<uint32_t>(2048, sectorBytes));
  bool ok = ReadSectors(0, 1, false, buffer.data());
  uint32_t reads = 0;
  if (ok) {
    uint32_t start = GetTickCount();
    // A medium read whole within the time is fast enough; reading on past its
    // end would only fail and switch the cache off. Once the count gives the
    // largest fill, reading on changes nothing: every command on a fast medium
    // would otherwise wait the whole 100 ms.
    const uint64_t enough =
        (CacheSlotBytes + uint64_t{10} * sectorBytes - 1) / (uint64_t{10} * sectorBytes);
    while (ok && GetTickCount() - start < 100 && reads < TotalSectors && reads < enough) {
      ok = ReadSectors(reads, 1, false, buffer.data());
      ++reads;
    }
  }
  if (!ok) {
    ReadAheadSectors = 0;
    return;
  }
  uint64_t sectors = reads < 2 ? 1 : uint64_t{reads} * 10;
  if (sectors * sectorBytes > CacheSlotBytes) sectors = CacheSlotBytes / sectorBytes;
  ReadAheadSectors = static_cast<uint32_t>(sectors);
}

void TDevice::ForgetCachedSectors() {
  for (TCacheSlot& slot : CacheSlots) {
    if (slot.Owner == this) {
      slot.Owner = nullptr;
      slot.Usage = 0;
    }
  }
  for (TFailedFill& range : FailedFills)
    if (range.Owner == this) range = TFailedFill{};
}
