// Device detection and captions.
#include "devices/Devices.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "devices/MountedVolumes.h"
#include "diskio/LinuxDevices.h"

namespace {

// Finds floppies, whole disks, image files and mounted FAT volumes and turns each into a `TDevice`
// with a caption. `DetectDevices` and `AddImageFile` go through `AddPhysical` or `AddMounted`,
// which open the source, read its geometry and append the filled-in device; a source that fails
// leaves its reason in `Messages`. Order matters: captions show the position in the list, and
// image numbers continue from the physical devices already there.
uint8_t MediaTypeOfKind(uint16_t mediaKind) {
  return mediaKind <= 3 ? static_cast<uint8_t>(mediaKind) : 0;
}

// `stat` follows symbolic links, so a link to an image file counts as one; a path that cannot be
// examined does not.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// `SetLines` skips empty texts, so the last two lines keep what they showed.
void ShowProgress(TStatusDialog* dialog, const std::string& line1) {
  if (dialog) dialog->SetLines("Scanning drives", line1, "Please wait...", "", "");
}

}  // namespace

TDeviceList::~TDeviceList() {
  Clear();
}

void TDeviceList::Clear() {
  // The set holds bare pointers to the devices; left filled, it could take a later device at a
  // reused address for one the user named.
  UserNamed.clear();
  // Later devices first, so that nothing outlives what it was found after.
  while (!Devices.empty()) Devices.pop_back();
}

TDevice* TDeviceList::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Devices[static_cast<size_t>(index)].get();
}

int TDeviceList::IndexOf(const TDevice* device) const {
  for (size_t i = 0; i < Devices.size(); ++i)
    if (Devices[i].get() == device) return static_cast<int>(i);
  return -1;
}

std::string TDeviceList::DeviceCaption(int index, bool withSize) const {
  const TDevice* device = Get(index);
  if (!device) return std::string();
  std::string caption;
  if (device->DeviceKind == 0) {
    switch (device->MediaType) {
      case 1:
        caption = "floppy disk #";
        break;
      case 2:
        caption = "removable disk #";
        break;
      case 3:
        caption = "fixed disk #";
        break;
      case 5:
        caption = "CD-ROM #";
        break;
      default:
        caption = "unknown disk #";
        break;
    }
    caption += std::to_string(index + 1);
    if (UserNamed.count(device)) caption += ": " + device->Path;
  } else {
    // Mounted volumes have no letter; the mount point and the device name them.
    caption = "mounted drive " + device->MountPoint + " (" + device->Path + ")";
  }
  if (withSize) {
    // Sectors count as 512 bytes here whatever the device's sector size.
    double megabytes = static_cast<double>(device->TotalSectors) / 2048.0;
    // 2048 sectors of 512 bytes make one megabyte: 2097152 sectors give 1024.0.
    caption += "   (" + MegabytesToText(megabytes, 1000.0) + ")";
  }
  return caption;
}

TDevice* TDeviceList::AddPhysical(const std::string& path, uint8_t number, bool userNamed,
                                  std::string& error) {
  std::unique_ptr<TSectorSource> source = OpenDeviceSource(path, error);
  if (!source) return nullptr;
  TDiskGeometry geometry;
  if (!GetPhysicalGeometry(*source, geometry)) {
    error = "cannot read the size of " + path;
    LogMessage(error, 1);
    return nullptr;
  }
  auto device = std::make_unique<TDevice>();
  device->DeviceKind = 0;
  device->DeviceNumber = number;
  device->SetGeometry(geometry);
  // Media kind 1, the floppy, has no partition table; with 0 `DetectDrives` takes sector 0 as the
  // start of a volume at once.
  device->Partitioned = geometry.MediaKind == 1 ? 0 : 1;
  device->MediaType = MediaTypeOfKind(geometry.MediaKind);
  device->Removable = geometry.Removable & 1;
  device->Source = std::move(source);
  device->Path = path;
  device->IsImageFile = IsRegularFile(path);
  // A block device says its sector size; an image file shows it.
  if (device->IsImageFile) device->BytesPerSector = DetectImageSectorSize(*device);
  // Taken before the move empties `device`. It stays valid as the vector grows, because only the
  // owning pointers move.
  TDevice* added = device.get();
  Devices.push_back(std::move(device));
  if (userNamed) UserNamed.insert(added);
  added->MeasureReadAhead();
  return added;
}

TDevice* TDeviceList::AddMounted(const std::string& devicePath, const std::string& mountPoint,
                                 uint8_t number, std::string& error) {
  std::unique_ptr<TSectorSource> source = OpenDeviceSource(devicePath, error);
  if (!source) return nullptr;
  TDiskGeometry geometry;
  if (!GetLogicalGeometry(*source, geometry)) {
    error = "cannot read the size of " + devicePath;
    LogMessage(error, 1);
    return nullptr;
  }
  auto device = std::make_unique<TDevice>();
  device->DeviceKind = 1;
  device->DeviceNumber = number;
  // The drive-type answer: CD-ROM, removable or fixed.
  device->MediaType = geometry.MediaKind == 4 ? 5 : (geometry.Removable & 1) ? 2 : 3;
  device->SetGeometry(geometry);
  device->Removable = geometry.Removable & 1;
  // The source is the volume itself, so no partition table is looked for in its sector 0.
  device->Partitioned = 0;
  device->Source = std::move(source);
  device->Path = devicePath;
  device->MountPoint = mountPoint;
  TDevice* added = device.get();
  Devices.push_back(std::move(device));
  added->MeasureReadAhead();
  return added;
}

TDevice* TDeviceList::Append(std::unique_ptr<TDevice> device, bool userNamed) {
  TDevice* added = device.get();
  Devices.push_back(std::move(device));
  if (userNamed) UserNamed.insert(added);
  return added;
}

// One past the highest physical number from 0x80 up: disks 0x80 and 0x81 give 0x82, and an empty
// list gives 0x80.
uint8_t TDeviceList::NextImageNumber() const {
  unsigned next = 0x80;
  for (const auto& device : Devices)
    if (device->DeviceKind == 0 && device->DeviceNumber >= 0x80)
      next = std::max<unsigned>(next, device->DeviceNumber + 1u);
  // The sum is unsigned, so a device numbered 0xFF gives 0x100, which is held at 0xFF instead of
  // wrapping to 0.
  return static_cast<uint8_t>(std::min(next, 0xFFu));
}

void TDeviceList::DetectDevices(TStatusDialog* dialog) {
  LogMessage("detect devices...", 1);
  std::string error;
  // The add call passed as argument finishes before this body runs, so `error` already holds the
  // reason for a null device.
  auto keep = [&](TDevice* device) {
    if (!device) Messages.push_back(error);
  };

  for (const std::string& path : ListFloppies()) {
    ShowProgress(dialog, "Checking floppy drive " + path);
    ProcessMessages();
    // A path ending in 1, such as /dev/fd1, is floppy 1; other paths get 0.
    uint8_t number = path.back() == '1' ? 1 : 0;
    keep(AddPhysical(path, number, false, error));
  }

  std::vector<std::string> disks = ListWholeDisks();
  // The number follows the place in the list of disks, even past a failure: if the second of three
  // cannot be opened, the third is still 0x82. The bound keeps numbers within 0x80 to 0xFF.
  for (size_t n = 0; n < disks.size() && n < 0x80; ++n) {
    ShowProgress(dialog, "Checking disk " + disks[n]);
    ProcessMessages();
    keep(AddPhysical(disks[n], static_cast<uint8_t>(0x80 + n), false, error));
  }

  for (const std::string& path : ImageFilePaths) {
    ShowProgress(dialog, "Checking image file " + path);
    ProcessMessages();
    // The number is asked for anew each time, so it counts the image appended just before.
    keep(AddPhysical(path, NextImageNumber(), true, error));
  }

  // Unlike disk numbers, this one advances only on success, so the volumes added here are numbered
  // without gaps.
  unsigned volumeNumber = 1;
  for (const TMountedFatVolume& volume : ListMountedFatVolumes()) {
    if (volumeNumber > 0xFF) break;
    ShowProgress(dialog, "Checking mounted drive " + volume.MountPoint);
    ProcessMessages();
    if (AddMounted(volume.DevicePath, volume.MountPoint, static_cast<uint8_t>(volumeNumber), error))
      ++volumeNumber;
    else
      Messages.push_back(error);
  }

  for (int i = 0; i < Count(); ++i)
    Devices[static_cast<size_t>(i)]->Caption = DeviceCaption(i, true);
}

TDevice* TDeviceList::AddImageFile(const std::string& path, std::string& error) {
  TDevice* device = AddPhysical(path, NextImageNumber(), true, error);
  if (!device) {
    Messages.push_back(error);
    return nullptr;
  }
  device->Caption = DeviceCaption(IndexOf(device), true);
  // Remembered only after a successful open, and once: naming a path twice appends two devices
  // now, but the next detection opens it once.
  if (std::find(ImageFilePaths.begin(), ImageFilePaths.end(), path) == ImageFilePaths.end())
    ImageFilePaths.push_back(path);
  return device;
}
