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
#include "diskio/ReadFaults.h"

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

namespace {

// Reads whole 64 KiB chunks straight into the caller's buffer (a bounce through
// a transfer buffer would copy every byte once more on the hot path of the scans
// and of Save). 0 or the errno of the first chunk that fails.
int ReadPhysicalChunks(TSectorSource& source, uint32_t sector, uint32_t count, uint8_t* out) {
  uint64_t offset = uint64_t{sector} * PhysicalSectorBytes;
  size_t remaining = size_t{count} * PhysicalSectorBytes;
  while (remaining > 0) {
    const size_t chunk = std::min(remaining, TransferBytes);
    if (int error = source.ReadAt(offset, out, chunk); error != 0) {
      LogMessage("read error " + std::to_string(error) + " on " + source.Name() + " at byte " +
                     std::to_string(offset) + ", " + std::to_string(chunk) + " bytes",
                 3);
      return error;
    }
    out += chunk;
    offset += chunk;
    remaining -= chunk;
  }
  return 0;
}

}  // namespace

bool ReadPhysicalSectors(TSectorSource& source, uint32_t sector, uint16_t count, bool showErrors,
                         void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  constexpr uint32_t ChunkSectors = TransferBytes / PhysicalSectorBytes;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(count - done, ChunkSectors);
    uint8_t* chunk = out + size_t{done} * PhysicalSectorBytes;
    if (ReadPhysicalChunks(source, sector + done, n, chunk) != 0) {
      if (!showErrors) return false;
      // The failing chunk again sector by sector: only the sectors that fail are decided.
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* at = chunk + size_t{i} * PhysicalSectorBytes;
        const uint32_t s = sector + done + i;
        for (int error; (error = ReadPhysicalChunks(source, s, 1, at)) != 0;) {
          const TReadFaultDecision decision = DecideReadFault(source.Name(), s, error);
          if (decision == TReadFaultDecision::Fail) return false;
          if (decision == TReadFaultDecision::Skip) {
            std::memset(at, 0, PhysicalSectorBytes);
            break;
          }
        }
      }
    }
    done += n;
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

// One quiet read; a failure leaves its errno in `LastReadError`.
bool RawRead(TDevice& device, uint32_t sector, uint32_t count, void* buffer) {
  if (!device.Source) return false;
  const int error =
      ReadPhysicalChunks(*device.Source, sector, count, static_cast<uint8_t*>(buffer));
  if (error == 0) return true;
  device.LastReadError = error;
  return false;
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
    if (sector < TotalSectors && !InFailedFill(*this, sector) && !KnownUnreadable(sector, 1)) {
      int victim = 0;
      for (int i = 1; i < CacheSlotCount; ++i)
        if (CacheSlots[i].Usage < CacheSlots[victim].Usage) victim = i;
      uint32_t n =
          static_cast<uint32_t>(std::min<uint64_t>(slotSectors, uint64_t{TotalSectors} - sector));
      n = FillBeforeFailedRanges(*this, sector, n);
      // A fill never reads a sector known unreadable; it stops before the first.
      if (!Unreadable.empty()) {
        const auto bad = Unreadable.lower_bound(sector);
        if (bad != Unreadable.end() && bad->first - sector < n) n = bad->first - sector;
      }
      TCacheSlot& slot = CacheSlots[victim];
      // A fill asks nothing: a question about a sector the caller did not ask
      // for would name the wrong sector, and Ignore would put zeros in the
      // cache for good sectors. The caller's own sectors are read below.
      if (RawRead(*this, sector, n, CacheData[victim])) {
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
  return DirectRead(sector, remaining, showErrors, destination);
}

bool TDevice::DirectRead(uint32_t sector, uint32_t count, bool showErrors, uint8_t* destination) {
  // A sector known unreadable is not read again: on a dying disk every read of
  // a bad sector costs the drive's retries. Only a Retry answer reads it again.
  const bool known = KnownUnreadable(sector, count);
  if (!known && RawRead(*this, sector, count, destination)) return true;
  const uint32_t units = UnitsPerSector();
  // A read within one of the device's sectors that fails names that sector.
  if (!known && sector / units == (sector + count - 1) / units)
    MarkUnreadable(sector / units * units, units, LastReadError);
  if (!showErrors) {
    if (known) LastReadError = UnreadableError(sector);
    return false;
  }
  // Narrowed to the device's own sectors: the good ones keep their bytes and
  // each one that fails is decided alone.
  for (uint32_t at = sector; at < sector + count;) {
    const uint32_t end = std::min(sector + count, (at / units + 1) * units);
    uint8_t* out = destination + size_t{at - sector} * SectorBytes();
    bool read = !TouchesUnreadable(at, end - at) && RawRead(*this, at, end - at, out);
    int error = read ? 0 : TouchesUnreadable(at, end - at) ? UnreadableError(at) : LastReadError;
    if (!read && !TouchesUnreadable(at, end - at)) MarkUnreadable(at / units * units, units, error);
    while (!read) {
      const TReadFaultDecision decision = DecideReadFault(PathName(), at / units, error);
      if (decision == TReadFaultDecision::Fail) {
        LastReadError = error;
        return false;
      }
      if (decision == TReadFaultDecision::Skip) {
        std::memset(out, 0, size_t{end - at} * SectorBytes());
        break;
      }
      read = ReadSectorsAgain(at, end - at, out);
      error = LastReadError;
    }
    at = end;
  }
  return true;
}

bool TDevice::ReadSectorsAgain(uint32_t sector, uint16_t count, void* buffer) {
  if (!RawRead(*this, sector, count, buffer)) return false;
  if (!Unreadable.empty()) {
    // Known unreadable no longer: cut [sector, sector + count) out of the record.
    const uint32_t end = sector + count;
    auto it = Unreadable.upper_bound(sector);
    if (it != Unreadable.begin()) --it;
    while (it != Unreadable.end() && it->first < end) {
      const uint32_t first = it->first;
      const auto [last, error] = it->second;
      if (last <= sector) {
        ++it;
        continue;
      }
      it = Unreadable.erase(it);
      if (first < sector) Unreadable[first] = {sector, error};
      if (last > end) Unreadable[end] = {last, error};
    }
  }
  return true;
}

void TDevice::LoadUnreadable() {
  UnreadableLoaded = true;
  if (!Source) return;
  for (const auto& [first, bytes] : Source->UnreadableBytes()) {
    if (bytes == 0) continue;
    const uint64_t from = first / PhysicalSectorBytes;
    const uint64_t to = std::min<uint64_t>(
        (first + bytes + PhysicalSectorBytes - 1) / PhysicalSectorBytes, UINT32_MAX);
    if (from < to)
      MarkUnreadable(static_cast<uint32_t>(from), static_cast<uint32_t>(to - from), EIO);
  }
}

bool TDevice::TouchesUnreadable(uint32_t sector, uint32_t count) const {
  if (Unreadable.empty() || count == 0) return false;
  auto it = Unreadable.upper_bound(sector);
  if (it != Unreadable.end() && it->first < uint64_t{sector} + count) return true;
  return it != Unreadable.begin() && std::prev(it)->second.first > sector;
}

int TDevice::UnreadableError(uint32_t sector) const {
  auto it = Unreadable.upper_bound(sector);
  if (it != Unreadable.begin() && std::prev(it)->second.first > sector)
    return std::prev(it)->second.second;
  return it != Unreadable.end() ? it->second.second : EIO;
}

void TDevice::MarkUnreadable(uint32_t sector, uint32_t count, int error) {
  if (!UnreadableLoaded) LoadUnreadable();
  if (count == 0) return;
  uint32_t first = sector;
  uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{sector} + count, UINT32_MAX));
  if (error == 0) error = EIO;
  // Joined with every range it overlaps or touches.
  auto it = Unreadable.upper_bound(first);
  if (it != Unreadable.begin() && std::prev(it)->second.first >= first) --it;
  while (it != Unreadable.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second.first);
    error = it->second.second;
    it = Unreadable.erase(it);
  }
  Unreadable[first] = {end, error};
}

uint64_t TDevice::KnownUnreadableUnits() {
  if (!UnreadableLoaded) LoadUnreadable();
  uint64_t units = 0;
  for (const auto& [first, range] : Unreadable) units += range.first - first;
  return units;
}

std::vector<std::pair<uint64_t, uint64_t>> TDevice::KnownUnreadableSectors() {
  if (!UnreadableLoaded) LoadUnreadable();
  std::vector<std::pair<uint64_t, uint64_t>> sectors;
  const uint32_t units = UnitsPerSector();
  for (const auto& [first, range] : Unreadable) {
    const uint64_t from = first / units;
    const uint64_t to = (uint64_t{range.first} + units - 1) / units;
    if (!sectors.empty() && sectors.back().first + sectors.back().second >= from)
      sectors.back().second = std::max(sectors.back().second, to - sectors.back().first);
    else
      sectors.emplace_back(from, to - from);
  }
  return sectors;
}

std::string TDevice::PathName() const {
  if (!Path.empty()) return Path;
  return Source ? Source->Name() : std::string("the device");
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
