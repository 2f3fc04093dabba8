// Where the medium ends inside a volume, in bytes, clusters and words.
#include "diskfs/MediumEnd.h"

#include <algorithm>

#include "diskfs/Drive.h"
#include "diskio/Device.h"

namespace {

uint64_t VolumeBytes(const TFATdrive& drive) {
  return uint64_t{drive.VolumeSectors} * FatSectorSize;
}

/// `bytes` in whole units of `unit` bytes ("MiB", "KiB" or "bytes"); `roundUp`
/// so that a missing part never shows as 0.
std::string SizeText(uint64_t bytes, uint64_t unit, bool roundUp) {
  const uint64_t count = (bytes + (roundUp ? unit - 1 : 0)) / unit;
  return std::to_string(count) + (unit == (uint64_t{1} << 20) ? " MiB"
                                  : unit == 1024              ? " KiB"
                                                              : " bytes");
}

}  // namespace

uint64_t VolumeBytesOnMedium(const TFATdrive& drive) {
  const uint64_t volume = VolumeBytes(drive);
  const TDevice* device = drive.Device;
  if (device == nullptr || device->TotalSectors == 0) return volume;
  // The drive's sectors are the device's read units, counted from its start.
  const uint64_t unit = device->SectorBytes();
  const uint64_t medium = uint64_t{device->TotalSectors} * unit;
  const uint64_t start = uint64_t{drive.StartSector} * unit;
  return std::min(volume, medium > start ? medium - start : 0);
}

bool VolumePassesMediumEnd(const TFATdrive& drive) {
  return drive.LayoutValid && VolumeBytesOnMedium(drive) < VolumeBytes(drive);
}

uint32_t LastClusterOnMedium(const TFATdrive& drive) {
  const uint32_t last = drive.ClusterCount + 1;
  if (!VolumePassesMediumEnd(drive) || drive.SectorsPerCluster() == 0) return last;
  const uint64_t sectors = VolumeBytesOnMedium(drive) / FatSectorSize;
  if (sectors < uint64_t{drive.FirstDataSector} + drive.SectorsPerCluster()) return 1;
  const uint64_t whole = (sectors - drive.FirstDataSector) / drive.SectorsPerCluster();
  return static_cast<uint32_t>(std::min<uint64_t>(last, whole + 1));
}

std::string MissingVolumeText(const TFATdrive& drive) {
  if (!VolumePassesMediumEnd(drive)) return {};
  const uint64_t volume = VolumeBytes(drive);
  const uint64_t onMedium = VolumeBytesOnMedium(drive);
  // One unit for all three, chosen by the volume's size, so that they add up.
  const uint64_t unit = volume >= (uint64_t{10} << 20) ? uint64_t{1} << 20
                        : volume >= (10 << 10)         ? 1024
                                                       : 1;
  return "The volume is " + SizeText(volume, unit, false) + " but the medium ends after " +
         SizeText(onMedium, unit, false) + ": " + SizeText(volume - onMedium, unit, true) +
         " are missing";
}
