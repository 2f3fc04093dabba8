// Sector access: the sources a device reads from (block devices, image files,
// memory in tests), the physical and logical layers over them, and TDevice with
// its read path through the read-ahead cache. Nothing here ever writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/SectorSize.h"

struct TDiskGeometry {
  uint16_t MediaKind = 0;  // 0 not determined, 1 floppy, 2 removable, 3 fixed disk, 4 CD-ROM
  uint16_t Removable = 0;  // 1 if the medium can be removed
  uint32_t Heads = 0;
  uint32_t Cylinders = 0;
  uint32_t SectorsPerTrack = 0;
  uint32_t BytesPerSector = 0;
  uint32_t TotalSectors = 0;
};

/// One opened medium. Implementations read only; there is no write operation.
class TSectorSource {
 public:
  virtual ~TSectorSource() = default;
  /// Path or description for captions and messages.
  virtual std::string Name() const = 0;
  /// Reads exactly `byteCount` bytes at `offset`. Returns 0, or an errno value
  /// (a short read counts as failure, EIO when the system gave no error).
  virtual int ReadAt(uint64_t offset, void* buffer, size_t byteCount) = 0;
  /// Queried anew at each call.
  virtual bool GetGeometry(TDiskGeometry& geometry) = 0;
  /// Whether `ReadAt` may run on two threads at once.
  virtual bool ReadsConcurrently() const { return false; }
  /// A plain image file, whose byte n is the medium's byte n: its read-only
  /// descriptor, from which the kernel may copy data without a pass through this
  /// process (still owned by the source). -1 for every other source.
  virtual int ImageFileDescriptor() const { return -1; }
  /// Byte ranges (first, count) known unreadable without a read: an image's
  /// rescue map lists what its copy could not read.
  virtual std::vector<std::pair<uint64_t, uint64_t>> UnreadableBytes() const { return {}; }
};

/// Opens a block device or an image file read-only; nullptr with `error` set
/// (e.g. "cannot open /dev/sda: Permission denied (run as root or join the disk group)").
/// Directories, character devices, pipes, empty media and files shorter than one
/// 512-byte sector are refused. The descriptor stays open for the source's life.
std::unique_ptr<TSectorSource> OpenSectorSource(const std::string& path, std::string& error);

/// A source over a descriptor that is already open (for example one handed out
/// by a privileged service), owned from now on and closed on failure. It must be
/// open read-only and name a block device or an image file; `path` names it in
/// captions and messages.
std::unique_ptr<TSectorSource> OpenSectorSourceFromFd(int fd, const std::string& path,
                                                      std::string& error);

/// A source over bytes in memory (tests, fuzzing). The bytes are copied.
std::unique_ptr<TSectorSource> MakeMemorySource(const void* data, size_t size,
                                                const std::string& name = "memory");

// Switches of the layer, set from the options when they are applied.
extern bool UseINT13;
extern bool UseINT13EXT;
extern bool UseINT25;
extern bool EnableCache;
/// Always true here: the platform counts as the NT family.
extern const bool IsWindowsNT;

class TDevice {
 public:
  TDevice();
  virtual ~TDevice();  // calls ForgetCachedSectors
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  /// Reads `count` sectors of the read path (512-byte units, `SectorBytes`)
  /// starting at the absolute `sector` into `buffer`, through the cache (whose
  /// fills ask nothing) when it is on. A failing read with `showErrors` is
  /// narrowed to the device's own sectors: each one that fails goes to
  /// `DecideReadFault` (Skip: zeros, Retry: read again, Fail: the call fails), so
  /// the good ones keep their bytes. A read without it that touches a sector
  /// known unreadable fails without reading (`LastReadError` says why).
  /// Sectors at or past `TotalSectors` (when known) are not read and asked about:
  /// they come back as zeros and the call answers false.
  bool ReadSectors(uint32_t sector, uint16_t count, bool showErrors, void* buffer);
  /// Reads them even where known unreadable, past the cache (a Retry answer);
  /// sectors that read well are no longer known unreadable.
  bool ReadSectorsAgain(uint32_t sector, uint16_t count, void* buffer);
  /// The errno of the last read that failed.
  int LastReadError = 0;
  /// Whether a 512-byte unit in [sector, sector + count) is known unreadable:
  /// listed by the source (an image's map) or failed alone in this run.
  bool KnownUnreadable(uint32_t sector, uint32_t count) {
    if (!UnreadableLoaded) LoadUnreadable();
    return !Unreadable.empty() && TouchesUnreadable(sector, count);
  }
  /// Whether any sector is known unreadable (the common case answers at once).
  bool HasKnownUnreadable() {
    if (!UnreadableLoaded) LoadUnreadable();
    return !Unreadable.empty();
  }
  /// 512-byte units known unreadable so far.
  uint64_t KnownUnreadableUnits();
  /// The device's own sectors (as the user counts them) known unreadable, in
  /// order, as (first, count) runs.
  std::vector<std::pair<uint64_t, uint64_t>> KnownUnreadableSectors();
  void MarkUnreadable(uint32_t sector, uint32_t count, int error);
  /// The device as messages name it: its path, else its source's name.
  std::string PathName() const;
  void SetCacheable(bool flag) { Cacheable = flag; }
  void MeasureReadAhead();
  void ForgetCachedSectors();
  /// Bytes per sector of the read path: 512 on every kind of device. pread
  /// reaches any byte of a medium whatever its logical sector size, and the FAT
  /// layer above counts 512-byte units.
  uint32_t SectorBytes() const { return 512u; }
  /// 512-byte units in one of the device's own sectors: 1, or 2 .. 8 for
  /// `BytesPerSector` of 1024 .. 4096.
  uint32_t UnitsPerSector() const {
    return IsReadableSectorSize(BytesPerSector) ? BytesPerSector / 512u : 1u;
  }
  /// The size in the device's own sectors, as the user counts them.
  uint32_t DeviceSectors() const { return TotalSectors / UnitsPerSector(); }
  /// Takes the size and the sector size from a geometry answer: `TotalSectors`
  /// in 512-byte units (clamped to 32 bits), `BytesPerSector` the medium's own.
  void SetGeometry(const TDiskGeometry& geometry);

  bool Cacheable = false;
  std::string Caption;
  uint8_t DeviceKind = 0;  // 0 physical, 1 logical (a mounted volume)
  uint8_t MediaType = 0;
  uint16_t Removable = 0;
  /// Size in the read path's 512-byte units.
  uint32_t TotalSectors = 0;
  /// The medium's logical sector size: BLKSSZGET for block devices; for image
  /// files what their first sectors show (the device list detects it). Partition
  /// tables and the sector numbers shown to the user count in these sectors.
  uint16_t BytesPerSector = 0;
  uint16_t Partitioned = 0;
  uint8_t DeviceNumber = 0;
  uint32_t ReadAheadSectors = 0;
  /// A read past the medium's end was logged; later ones are not.
  bool PastEndLogged = false;

  /// Where the sectors come from; owned.
  std::unique_ptr<TSectorSource> Source;
  /// Path of the block device or image file.
  std::string Path;
  bool IsImageFile = false;
  /// For logical devices: the mount point.
  std::string MountPoint;

 private:
  void LoadUnreadable();
  bool TouchesUnreadable(uint32_t sector, uint32_t count) const;
  int UnreadableError(uint32_t sector) const;
  /// Unreadable 512-byte units: first -> (end, errno); disjoint, not touching.
  std::map<uint32_t, std::pair<uint32_t, int>> Unreadable;
  bool UnreadableLoaded = false;
  bool DirectRead(uint32_t sector, uint32_t count, bool showErrors, uint8_t* destination);
};

/// Physical layer: 512-byte sectors of `source`, in 64 KiB chunks. With
/// `showErrors` a failing chunk is read again sector by sector and each sector
/// that fails goes to `DecideReadFault` under the source's name.
bool ReadPhysicalSectors(TSectorSource& source, uint32_t sector, uint16_t count, bool showErrors,
                         void* buffer);
/// Logical layer: sectors of `bytesPerSector`, no question.
bool ReadLogicalSectors(TSectorSource& source, uint32_t sector, uint16_t count,
                        uint16_t bytesPerSector, void* buffer);

/// Geometry of a physical device or a logical drive: the source's own answer
/// (block devices in their logical sectors, image files in 512-byte sectors).
/// False when the medium cannot be measured or holds no whole sector.
bool GetPhysicalGeometry(TSectorSource& source, TDiskGeometry& geometry);
bool GetLogicalGeometry(TSectorSource& source, TDiskGeometry& geometry);
/// The geometry of `device` asked anew from its source, in the device's own
/// sectors (an image file of 4096-byte sectors counts those).
bool GetDeviceGeometry(TDevice& device, TDiskGeometry& geometry);

/// Size of one read-ahead slot in bytes; a fill never reads more.
inline constexpr uint32_t CacheSlotBytes = 0x200000;
inline constexpr int CacheSlotCount = 4;

/// A read-ahead slot as the cache holds it now (tests, the debug log).
struct TCacheSlotInfo {
  const TDevice* Owner = nullptr;
  uint8_t Usage = 0;
  uint32_t FirstSector = 0;
  uint32_t LastSector = 0;
};
TCacheSlotInfo CacheSlotInfo(int index);

/// The device's read-ahead cache switched for a scope and back to what it was
/// on every way out; a null device is left alone.
class TCacheableScope {
 public:
  TCacheableScope(TDevice* device, bool during)
      : Device(device), Before(device && device->Cacheable) {
    if (Device) Device->SetCacheable(during);
  }
  ~TCacheableScope() {
    if (Device) Device->SetCacheable(Before);
  }
  TCacheableScope(const TCacheableScope&) = delete;
  TCacheableScope& operator=(const TCacheableScope&) = delete;

 private:
  TDevice* Device;
  bool Before;
};
