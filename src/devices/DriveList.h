// The drive list: every FAT and exFAT drive found on the devices, from their
// partition tables, the whole medium, the lost drive search and the rebuilt volumes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diskfs/Drive.h"
#include "diskio/Device.h"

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
  /// Appends a drive of `device` with these sectors and flags and reads its boot
  /// sector (quietly when `quiet`); returns the drive.
  TFATdrive* AddDrive(TDevice& device, uint32_t bootSector, uint32_t start, uint32_t size,
                      uint8_t flags, bool quiet);

  /// Appends the drives of `device`: nothing when sector 0 cannot be read; one
  /// whole-medium drive when the device is not partitioned or sector 0 is itself
  /// a FAT or exFAT boot sector; otherwise the drives of its partition tables,
  /// and failing those one whole-medium drive when an exFAT backup boot region
  /// follows a zeroed sector 0. A partition entry or a whole medium whose FAT
  /// boot sector is damaged becomes a drive rebuilt from its FATs and root when
  /// they allow it. A device that gives no drive has its reason in `NoDrivesReason`.
  void DetectDrives(TDevice& device);
  /// Why `DetectDrives` found no drive on `device`; empty when it found some or
  /// could not read sector 0.
  std::string NoDrivesReason(const TDevice& device) const;

  /// Appends the FAT and exFAT drives of the table in `tableSector` and,
  /// recursively, of the extended boot records it links to: first the FAT entries
  /// of a table and its type 0x07 entries that hold exFAT (`HoldsExfatVolume`;
  /// NTFS ones are left out), then its links. `extendedStart` is 0 for the master boot record, else
  /// the start of the outermost extended partition. Both, like the entries, count in the device's
  /// own sectors; the drives get 512-byte units. A record already read in this walk, a chain deeper
  /// than `MaxExtendedDepth` and entries whose sectors do not fit 32 bits are skipped (logged).
  void ReadPartitionTable(TDevice& device, uint32_t tableSector, uint32_t extendedStart);

  // --- Drives of the lost drive search ---

  /// Appends a drive found by the lost drive search: lost flag set, boot sector
  /// read (quietly when `silent`), " (lost)" appended to its caption (to
  /// "NONAME" when the volume has no label).
  TFATdrive* AddLostDrive(TDevice& device, uint32_t bootSector, uint32_t start, uint32_t size,
                          bool silent);

  /// The drive that `drive` is the same volume as, or nullptr. Every drive stays
  /// in the list; this only says which of them show one volume.
  const TFATdrive* SameVolumeAs(const TFATdrive& drive) const;
  /// Compares `drive`, just added by the lost drive search, with the earlier
  /// drives of its device that are volumes of their own: a copy of a drive's
  /// boot sector inside its reserved sectors with the same layout (an exFAT
  /// backup's drive, which starts where its volume does, alike), and a rebuilt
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
