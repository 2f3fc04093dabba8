// The devices of the machine (and the image files the user named) and the FAT
// drives on them: captions, partition tables and whole-medium volumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diskfs/Drive.h"
#include "diskio/Device.h"

class TStatusDialog;

/// Owns every `TDevice`, in the order found: floppies, whole disks, image files,
/// then the mounted FAT volumes (logical devices numbered 1, 2, ...).
class TDeviceList {
 public:
  TDeviceList() = default;
  virtual ~TDeviceList();
  TDeviceList(const TDeviceList&) = delete;
  TDeviceList& operator=(const TDeviceList&) = delete;

  /// Frees every device. The image files named with `AddImageFile` are kept and
  /// come back with the next `DetectDevices`; `Messages` is kept too.
  void Clear();
  int Count() const { return static_cast<int>(Devices.size()); }
  /// nullptr when `index` is out of range.
  TDevice* Get(int index) const;
  /// Position of `device`, or -1 when it is not in the list.
  int IndexOf(const TDevice* device) const;

  /// "fixed disk #2   (37.27 GB)": kind text by `MediaType`, index + 1, and the
  /// size (sectors taken as 512 bytes) when `withSize`. A source the user named
  /// reads "fixed disk #2: PATH"; a mounted volume "mounted drive MOUNT (DEVICE)".
  /// Empty for an index out of range.
  std::string DeviceCaption(int index, bool withSize) const;

  /// Appends the floppies, the whole disks, the image files named so far and the
  /// mounted FAT volumes, measuring each one's read-ahead; then sets every
  /// device's `Caption`. Does not clear the list first. `dialog` may be null.
  /// A source that cannot be opened is no device; its reason goes to `Messages`.
  void DetectDevices(TStatusDialog* dialog);

  /// Opens an image file (or a block device the user named) now and appends it
  /// as a physical device numbered after the disks, with its `Caption` set. The
  /// path is remembered for later `DetectDevices` runs. nullptr with `error` set
  /// (also added to `Messages`) when it cannot be opened.
  TDevice* AddImageFile(const std::string& path, std::string& error);
  /// Takes ownership of a device made elsewhere (tests, front ends) and appends it;
  /// `userNamed` makes its caption name its `Path`. The caption is not set here.
  TDevice* Append(std::unique_ptr<TDevice> device, bool userNamed = false);
  /// Paths named with `AddImageFile`, in the order named.
  const std::vector<std::string>& ImageFiles() const { return ImageFilePaths; }
  void ForgetImageFiles() { ImageFilePaths.clear(); }

  /// Why sources were not devices ("cannot open /dev/sda: Permission denied ..."),
  /// oldest first; front ends show them, the log has them too.
  std::vector<std::string> Messages;

 private:
  TDevice* AddPhysical(const std::string& path, uint8_t number, bool userNamed, std::string& error);
  TDevice* AddMounted(const std::string& devicePath, const std::string& mountPoint, uint8_t number,
                      std::string& error);
  uint8_t NextImageNumber() const;

  std::vector<std::unique_ptr<TDevice>> Devices;
  std::vector<std::string> ImageFilePaths;
  /// Devices opened from a path the user gave; their captions name the path.
  std::set<const TDevice*> UserNamed;
};

/// Partition types that are FAT drives: 0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E.
bool IsFatPartitionType(uint8_t type);
/// Partition types that are extended partitions: 0x05, 0x0F.
bool IsExtendedPartitionType(uint8_t type);

/// True when `sector0` (at least 512 bytes) is a FAT boot sector that describes a
/// volume by itself: jump 0xEB or 0xE9, 0x55 0xAA at 510, 512 to 8192 bytes per
/// sector, and a layout that adds up (sectors per cluster a power of two, at least
/// one reserved sector and one FAT, data area inside the volume, one cluster or more).
bool IsWholeMediumBootSector(const uint8_t* sector0);

/// The logical sector size of an image file, from what it holds: a FAT boot
/// sector at sector 0 gives its own bytes per sector; a protective entry the
/// size whose sector 1 holds the GUID partition header ("EFI PART" at byte 512,
/// 1024, 2048 or 4096); a master boot record the size at which its first
/// partition's start holds a FAT boot sector. 512 otherwise.
uint16_t DetectImageSectorSize(TDevice& device);

/// Most extended boot records one walk follows (a chain deeper than this is damaged).
inline constexpr int MaxExtendedDepth = 255;
/// Most partition table sectors one walk reads, branches included.
inline constexpr int MaxPartitionTables = 4096;

/// Owns every drive, in the order found: the drives of each device as
/// `DetectDrives` finds them, then lost and rebuilt drives as the searches add them.
class TDriveList {
 public:
  TDriveList() = default;
  virtual ~TDriveList();
  TDriveList(const TDriveList&) = delete;
  TDriveList& operator=(const TDriveList&) = delete;

  void Clear();
  int Count() const { return static_cast<int>(Drives.size()); }
  /// nullptr when `index` is out of range.
  TFATdrive* Get(int index) const;
  /// Position of `drive`, or -1.
  int IndexOf(const TFATdrive* drive) const;
  /// Takes ownership and appends; returns the drive.
  TFATdrive* Append(std::unique_ptr<TFATdrive> drive);

  /// Appends the drives of `device`: nothing when sector 0 cannot be read; one
  /// whole-medium drive when the device is not partitioned or sector 0 is itself
  /// a FAT boot sector; otherwise the drives of its partition tables.
  /// A partition entry or a whole medium whose boot sector is damaged becomes a
  /// drive rebuilt from its FATs and root when they allow it. A device that
  /// gives no drive has its reason in `NoDrivesReason`.
  void DetectDrives(TDevice& device);
  /// Why `DetectDrives` found no drive on `device`; empty when it found some or
  /// could not read sector 0.
  std::string NoDrivesReason(const TDevice& device) const;

  /// Appends the FAT drives of the table in `tableSector` and, recursively, of the
  /// extended boot records it links to: first the FAT entries of a table, then
  /// its links. `extendedStart` is 0 for the master boot record, else the start
  /// of the outermost extended partition. Both, like the entries, count in the
  /// device's own sectors; the drives get 512-byte units. A record already read in this walk,
  /// a chain deeper than `MaxExtendedDepth` and entries whose sectors do not fit
  /// 32 bits are skipped (logged).
  void ReadPartitionTable(TDevice& device, uint32_t tableSector, uint32_t extendedStart);

  // --- Lost drive search (defined with the search in LostDrives.cpp) ---

  /// Appends a drive found by the lost drive search: lost flag set, boot sector
  /// read (quietly when `silent`), " (lost)" appended to its caption.
  TFATdrive* AddLostDrive(TDevice& device, uint32_t bootSector, uint32_t start, uint32_t size,
                          bool silent);

  /// The drive that `drive` is the same volume as, or nullptr. Every drive stays
  /// in the list; this only says which of them show one volume.
  const TFATdrive* SameVolumeAs(const TFATdrive& drive) const;
  /// Compares `drive`, just added by the lost drive search, with the earlier
  /// drives of its device that are volumes of their own: a copy of a drive's
  /// boot sector inside its reserved sectors with the same layout, and a rebuilt
  /// drive whose FATs and data area begin where a drive's do, are marked as the
  /// same volume as that drive. A drive rebuilt before its volume's boot sector
  /// was found is marked as the same volume as the boot sector's drive.
  void MarkSameVolume(const TFATdrive& drive);

 private:
  struct TWalk {
    std::set<uint32_t> Visited;
    int Tables = 0;
  };
  void ReadTable(TDevice& device, uint32_t tableSector, uint32_t extendedStart, int depth,
                 TWalk& walk);
  /// Creates, appends and reads one drive found by the partition tables.
  TFATdrive* AddFoundDrive(TDevice& device, uint32_t start, uint32_t size);

  std::vector<std::unique_ptr<TFATdrive>> Drives;
  std::map<const TDevice*, std::string> NoDriveReasons;
  std::map<const TFATdrive*, const TFATdrive*> SameVolumes;
};
