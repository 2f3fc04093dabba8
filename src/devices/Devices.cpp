// Device detection and captions, partition table walks, and the drive list.
#include "devices/Devices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "devices/Gpt.h"
#include "devices/MountedVolumes.h"
#include "diskio/LinuxDevices.h"
#include "recovery/Rebuild.h"

namespace {

// Partition table layout (master and extended boot records alike).
constexpr size_t PartitionTableOffset = 0x1BE;
constexpr size_t PartitionEntrySize = 16;
constexpr size_t PartitionEntryType = 4;
constexpr size_t PartitionEntryStart = 8;
constexpr size_t PartitionEntrySectors = 12;

/// Room for one sector of `device`; the partition layout needs 512 bytes at least.
std::vector<uint8_t> SectorBuffer(const TDevice& device) {
  return std::vector<uint8_t>(std::max<size_t>(512, device.SectorBytes()), 0);
}

uint8_t MediaTypeOfKind(uint16_t mediaKind) {
  return mediaKind <= 3 ? static_cast<uint8_t>(mediaKind) : 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void ShowProgress(TStatusDialog* dialog, const std::string& line1) {
  if (dialog) dialog->SetLines("Scanning drives", line1, "Please wait...", "", "");
}

}  // namespace

// ---------------------------------------------------------------- TDeviceList

TDeviceList::~TDeviceList() {
  Clear();
}

void TDeviceList::Clear() {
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
  device->Partitioned = geometry.MediaKind == 1 ? 0 : 1;
  device->MediaType = MediaTypeOfKind(geometry.MediaKind);
  device->Removable = geometry.Removable & 1;
  device->Source = std::move(source);
  device->Path = path;
  device->IsImageFile = IsRegularFile(path);
  // A block device says its sector size; an image file shows it.
  if (device->IsImageFile) device->BytesPerSector = DetectImageSectorSize(*device);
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

uint8_t TDeviceList::NextImageNumber() const {
  unsigned next = 0x80;
  for (const auto& device : Devices)
    if (device->DeviceKind == 0 && device->DeviceNumber >= 0x80)
      next = std::max<unsigned>(next, device->DeviceNumber + 1u);
  return static_cast<uint8_t>(std::min(next, 0xFFu));
}

void TDeviceList::DetectDevices(TStatusDialog* dialog) {
  LogMessage("detect devices...", 1);
  std::string error;
  auto keep = [&](TDevice* device) {
    if (!device) Messages.push_back(error);
  };

  for (const std::string& path : ListFloppies()) {
    ShowProgress(dialog, "Checking floppy drive " + path);
    ProcessMessages();
    uint8_t number = path.back() == '1' ? 1 : 0;
    keep(AddPhysical(path, number, false, error));
  }

  std::vector<std::string> disks = ListWholeDisks();
  for (size_t n = 0; n < disks.size() && n < 0x80; ++n) {
    ShowProgress(dialog, "Checking disk " + disks[n]);
    ProcessMessages();
    keep(AddPhysical(disks[n], static_cast<uint8_t>(0x80 + n), false, error));
  }

  for (const std::string& path : ImageFilePaths) {
    ShowProgress(dialog, "Checking image file " + path);
    ProcessMessages();
    keep(AddPhysical(path, NextImageNumber(), true, error));
  }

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
  if (std::find(ImageFilePaths.begin(), ImageFilePaths.end(), path) == ImageFilePaths.end())
    ImageFilePaths.push_back(path);
  return device;
}

// ----------------------------------------------------------- partition types

bool IsFatPartitionType(uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

bool IsExtendedPartitionType(uint8_t type) {
  return type == 0x05 || type == 0x0F;
}

bool IsWholeMediumBootSector(const uint8_t* b) {
  if (b[0] != 0xEB && b[0] != 0xE9) return false;
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  return BootRecordIsSane(b);
}

uint16_t DetectImageSectorSize(TDevice& device) {
  constexpr uint16_t sizes[] = {512, 4096, 2048, 1024};
  std::vector<uint8_t> sector(512, 0);
  if (!device.ReadSectors(0, 1, false, sector.data())) return 512;
  const auto holdsBootSector = [&](uint64_t unit) {
    std::vector<uint8_t> boot(512, 0);
    return unit != 0 && unit < device.TotalSectors &&
           device.ReadSectors(static_cast<uint32_t>(unit), 1, false, boot.data()) &&
           IsWholeMediumBootSector(boot.data());
  };
  if (IsWholeMediumBootSector(sector.data())) {
    const uint16_t own = LoadLE16(sector.data() + 0x0B);
    return IsReadableSectorSize(own) ? own : 512;
  }
  if (HasProtectiveEntry(sector.data())) {
    // The primary GUID header sits in sector 1 of the disk's own sector size.
    std::vector<uint8_t> header(512, 0);
    for (uint16_t size : sizes)
      if (uint64_t{size} / 512 < device.TotalSectors &&
          device.ReadSectors(size / 512, 1, false, header.data()) &&
          std::memcmp(header.data(), "EFI PART", 8) == 0)
        return size;
    return 512;
  }
  // A master boot record counts in the size at which its first partition's
  // start holds a FAT boot sector.
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = sector.data() + PartitionTableOffset + i * PartitionEntrySize;
    const uint32_t start = LoadLE32(e + PartitionEntryStart);
    if (e[PartitionEntryType] == 0 || IsExtendedPartitionType(e[PartitionEntryType]) || start == 0)
      continue;
    for (uint16_t size : sizes)
      if (holdsBootSector(uint64_t{start} * (size / 512))) return size;
    break;
  }
  return 512;
}

// ----------------------------------------------------------------- TDriveList

TDriveList::~TDriveList() {
  Clear();
}

void TDriveList::Clear() {
  while (!Drives.empty()) Drives.pop_back();
  NoDriveReasons.clear();
  SameVolumes.clear();
}

std::string TDriveList::NoDrivesReason(const TDevice& device) const {
  auto found = NoDriveReasons.find(&device);
  return found == NoDriveReasons.end() ? std::string() : found->second;
}

TFATdrive* TDriveList::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Drives[static_cast<size_t>(index)].get();
}

int TDriveList::IndexOf(const TFATdrive* drive) const {
  for (size_t i = 0; i < Drives.size(); ++i)
    if (Drives[i].get() == drive) return static_cast<int>(i);
  return -1;
}

TFATdrive* TDriveList::Append(std::unique_ptr<TFATdrive> drive) {
  Drives.push_back(std::move(drive));
  return Drives.back().get();
}

TFATdrive* TDriveList::AddFoundDrive(TDevice& device, uint32_t start, uint32_t size) {
  // A boot sector whose parameters do not add up: rebuild the volume from its
  // FATs and root before falling back to the damaged parameters (and their message).
  std::vector<uint8_t> boot = SectorBuffer(device);
  if (device.ReadSectors(start, 1, false, boot.data()) && !BootRecordIsSane(boot.data())) {
    std::string reason;
    const uint32_t limit = size != 0 ? size : device.TotalSectors;
    if (auto rebuilt = RebuildDamagedVolume(device, start, limit, reason)) {
      LogMessage(Printf("damaged boot sector at sector %u: volume rebuilt", start), 1);
      return Append(std::move(rebuilt));
    }
    LogMessage("damaged boot sector at sector " + std::to_string(start) + ": " + reason, 1);
  }
  auto drive = std::make_unique<TFATdrive>();
  drive->Device = &device;
  drive->DriveFlags = 0;
  drive->BootSector = start;
  drive->StartSector = start;
  drive->SectorCount = size;
  TFATdrive* added = Append(std::move(drive));
  added->ReadBootSector(false);
  return added;
}

void TDriveList::DetectDrives(TDevice& device) {
  LogMessage(Printf("detect drives on device %s...", device.Caption.c_str()), 1);
  std::vector<uint8_t> sector = SectorBuffer(device);
  // Removable media are read silently, so an empty drive stays quiet.
  if (!device.ReadSectors(0, 1, device.Removable != 1, sector.data())) return;
  // A medium formatted without a partition table (USB sticks, most images)
  // starts with the volume's own boot sector.
  if (device.Partitioned == 1 && !IsWholeMediumBootSector(sector.data())) {
    // A protective entry announces a GUID partition table; in a hybrid record
    // the GUID table wins over the entries beside it.
    if (HasProtectiveEntry(sector.data())) {
      if (ReadGuidPartitionTable(*this, device)) return;
      LogMessage(
          "protective entry without a usable GUID partition table; reading the master boot record",
          1);
    }
    const int before = Count();
    ReadPartitionTable(device, 0, 0);
    if (Count() > before) return;
    // Neither a partition table with a FAT entry nor a usable boot sector: a
    // volume whose boot sector is damaged, if its FATs and root say so. The
    // search for its first FAT stops where a partition entry starts.
    uint32_t limit = 8192;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = sector.data() + PartitionTableOffset + i * PartitionEntrySize;
      const uint64_t entryStart =
          uint64_t{LoadLE32(e + PartitionEntryStart)} * device.UnitsPerSector();
      if (e[PartitionEntryType] != 0 && entryStart != 0 && entryStart < device.TotalSectors)
        limit = std::min(limit, static_cast<uint32_t>(entryStart));
    }
    std::string reason;
    if (auto rebuilt = RebuildDamagedVolume(device, 0, device.TotalSectors, reason, limit)) {
      LogMessage("sector 0 is a damaged boot sector: volume rebuilt", 1);
      Append(std::move(rebuilt));
      return;
    }
    NoDriveReasons[&device] =
        "sector 0 is neither a partition table with a FAT entry nor a FAT boot sector (" + reason +
        ")";
    LogMessage(device.Caption + ": " + NoDriveReasons[&device], 1);
    return;
  }
  if (device.Partitioned == 1)
    LogMessage("sector 0 is a boot sector: one drive on the whole medium", 1);
  AddFoundDrive(device, 0, device.TotalSectors);
}

void TDriveList::ReadPartitionTable(TDevice& device, uint32_t tableSector, uint32_t extendedStart) {
  TWalk walk;
  ReadTable(device, tableSector, extendedStart, 0, walk);
}

void TDriveList::ReadTable(TDevice& device, uint32_t tableSector, uint32_t extendedStart, int depth,
                           TWalk& walk) {
  if (depth > MaxExtendedDepth) {
    LogMessage(Printf("partition chain deeper than 255 records, stopped at sector %u", tableSector),
               1);
    return;
  }
  if (!walk.Visited.insert(tableSector).second) {
    LogMessage(Printf("partition table at sector %u was read before; link ignored", tableSector),
               1);
    return;
  }
  if (++walk.Tables > MaxPartitionTables) {
    LogMessage("too many partition tables; walk stopped", 1);
    return;
  }
  // The table counts in the device's own sectors; the drives in 512-byte units.
  const uint64_t units = device.UnitsPerSector();
  std::vector<uint8_t> sector = SectorBuffer(device);
  if (uint64_t{tableSector} * units > UINT32_MAX ||
      !device.ReadSectors(static_cast<uint32_t>(tableSector * units), 1, false, sector.data()))
    return;

  auto entry = [&](int i) { return sector.data() + PartitionTableOffset + i * PartitionEntrySize; };

  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = entry(i);
    if (!IsFatPartitionType(e[PartitionEntryType])) continue;
    uint64_t start = (uint64_t{tableSector} + LoadLE32(e + PartitionEntryStart)) * units;
    if (start > UINT32_MAX) {
      LogMessage(Printf("partition entry beyond 32-bit sectors skipped (table at %u)", tableSector),
                 1);
      continue;
    }
    const uint64_t size = uint64_t{LoadLE32(e + PartitionEntrySectors)} * units;
    AddFoundDrive(device, static_cast<uint32_t>(start),
                  static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
  }

  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = entry(i);
    if (!IsExtendedPartitionType(e[PartitionEntryType])) continue;
    uint32_t s = LoadLE32(e + PartitionEntryStart);
    // The master boot record's link starts the chain; later links count from
    // the start of the outermost extended partition.
    uint64_t next = extendedStart == 0 ? uint64_t{s} : uint64_t{extendedStart} + s;
    if (next > UINT32_MAX) continue;
    uint32_t nextExtended = extendedStart == 0 ? s : extendedStart;
    ReadTable(device, static_cast<uint32_t>(next), nextExtended, depth + 1, walk);
  }
}
