// The devices of the machine (and the image files the user named) and their
// captions. The drives on them are in DriveList.h, the master boot record in
// PartitionTable.h; both come with this header for its users.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/DriveList.h"
#include "devices/PartitionTable.h"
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
