// tolvane-cli info: the boot sector facts of a drive and the geometry of its device.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/Source.h"
#include "common/Text.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "settings/Options.h"

namespace {

/// Boot record bytes as text that ends early at a zero byte, decoded from the
/// DOS code page.
std::string BootText(const TFATdrive& drive, size_t offset, size_t length) {
  size_t count = 0;
  while (count < length && offset + count < drive.BootRecord.size() &&
         drive.BootRecord[offset + count] != 0)
    ++count;
  if (count == 0) return "";
  return CodePageToUtf8(&drive.BootRecord[offset], count, AppOptions().CodePage);
}

int RunInfo(const std::string& sourceText) {
  TSource source;
  // The boot sector's facts are shown even where its layout is refused.
  if (int code = OpenSource(sourceText, source, false); code != ExitDone) return code;
  const TDevice& device = *source.Device;
  const TFATdrive& drive = *source.Drive;

  // The geometry is asked anew, as the drive information does.
  TDiskGeometry geometry;
  GetDeviceGeometry(*source.Device, geometry);
  std::string label = BootText(drive, drive.FATType == FatType32 ? BS_VolLab32 : BS_VolLab16, 11);
  std::string oem = BootText(drive, BS_OEMName, 8);
  const std::string fatChoice = FatChoiceText(drive.FatChoice);
  const bool freeClusters = drive.FatChoice == FatChoiceFreeClusters;
  // The source's drive list holds this device's drives only.
  const TFATdrive* same = source.Drives.SameVolumeAs(drive);
  const int sameNumber = same ? source.Drives.IndexOf(same) + 1 : 0;

  if (CliOptions().Json) {
    nlohmann::ordered_json document = {
        {"device",
         {{"caption", device.Caption},
          {"path", device.Path},
          {"number", device.DeviceNumber},
          {"kind", device.DeviceKind == 0 ? "physical" : "logical"},
          {"cylinders", geometry.Cylinders},
          {"heads", geometry.Heads},
          {"sectors_per_track", geometry.SectorsPerTrack},
          {"sectors", geometry.TotalSectors},
          {"bytes_per_sector", geometry.BytesPerSector}}},
        {"drive",
         {{"index", source.DriveNumber},
          {"caption", DriveName(drive)},
          {"boot_sector", drive.InDeviceSectors(drive.BootSector)},
          {"start", drive.InDeviceSectors(drive.StartSector)},
          {"size", drive.InDeviceSectors(drive.SectorCount)},
          {"fat_type", FatTypeText(drive.FATType)},
          {"oem_name", oem},
          {"volume_label", label},
          {"bytes_per_sector", drive.BytesPerSector()},
          {"sectors_per_cluster", drive.InVolumeSectors(drive.SectorsPerCluster())},
          {"reserved_sectors", drive.InVolumeSectors(drive.ReservedSectors())},
          {"fat_copies", drive.NumberOfFATs()},
          {"root_entries", drive.RootEntries()},
          {"media_descriptor", drive.MediaDescriptor()},
          {"total_sectors", drive.InVolumeSectors(drive.VolumeSectors)},
          {"sectors_per_fat", drive.InVolumeSectors(drive.SectorsPerFAT)},
          {"root_cluster", drive.RootCluster},
          {"root_dir_sector", drive.InVolumeSectors(drive.RootDirSector)},
          {"first_data_sector", drive.InVolumeSectors(drive.FirstDataSector)},
          {"data_sectors", drive.InVolumeSectors(drive.DataSectors)},
          {"clusters", drive.ClusterCount},
          {"bytes_per_cluster", drive.BytesPerCluster},
          {"fat_choice", freeClusters ? nlohmann::ordered_json(nullptr)
                                      : nlohmann::ordered_json(drive.FatChoice)},
          {"read_mode", fatChoice},
          {"layout_valid", drive.LayoutValid},
          {"lost", (drive.DriveFlags & DriveFlagLost) != 0},
          {"rebuilt", (drive.DriveFlags & DriveFlagRebuilt) != 0},
          {"same_volume_as",
           sameNumber != 0 ? nlohmann::ordered_json(sameNumber) : nlohmann::ordered_json()},
          {"no_fat_links", (drive.DriveFlags & DriveFlagNoFatLinks) != 0}}}};
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
    return ExitDone;
  }

  auto number = [](uint64_t value) { return std::to_string(value); };
  std::vector<std::vector<std::string>> rows = {
      {"Drive:", Printable(device.Caption)},
      {"Path:", Printable(device.Path)},
      {"Physical cylinders:", number(geometry.Cylinders)},
      {"Physical heads:", number(geometry.Heads)},
      {"Physical sectors per track:", number(geometry.SectorsPerTrack)},
      {"Physical sectors:", number(geometry.TotalSectors)},
      {"Bytes in a sector:", number(geometry.BytesPerSector)},
      {"", ""},
      {"Logical drive:", number(static_cast<uint64_t>(source.DriveNumber)) + " of " +
                             number(static_cast<uint64_t>(source.Drives.Count()))},
      {"Physical sector:", number(drive.InDeviceSectors(drive.StartSector))},
      {"Boot sector:", number(drive.InDeviceSectors(drive.BootSector))},
      {"Total sectors:", number(drive.InVolumeSectors(drive.VolumeSectors))},
      {"Sectors per cluster:", number(drive.InVolumeSectors(drive.SectorsPerCluster()))},
      {"FAT type detected:", FatTypeText(drive.FATType)},
      {"OEM name:", Printable(oem)},
      {"Volume label:", Printable(label)},
      {"Bytes per sector:", number(drive.BytesPerSector())},
      {"Reserved sectors:", number(drive.InVolumeSectors(drive.ReservedSectors()))},
      {"FAT copies:", number(drive.NumberOfFATs())},
      {"Sectors per FAT:", number(drive.InVolumeSectors(drive.SectorsPerFAT))},
      {"Root entries:", number(drive.RootEntries())},
      {"Root cluster:", number(drive.RootCluster)},
      {"Root directory sector:", number(drive.InVolumeSectors(drive.RootDirSector))},
      {"First data sector:", number(drive.InVolumeSectors(drive.FirstDataSector))},
      {"Clusters:", number(drive.ClusterCount)},
      {"Bytes per cluster:", number(drive.BytesPerCluster)},
      {"FAT followed:", fatChoice},
  };
  if (!drive.LayoutValid)
    rows.push_back({"Layout:", "not usable (" +
                                   Printable(drive.LayoutProblem.empty()
                                                 ? std::string("boot sector parameters refused")
                                                 : drive.LayoutProblem) +
                                   ")"});
  if (drive.DriveFlags & DriveFlagLost) rows.push_back({"Found by:", "lost drive search"});
  if (drive.DriveFlags & DriveFlagRebuilt) rows.push_back({"Boot sector:", "rebuilt"});
  if (sameNumber != 0)
    rows.push_back({"Same volume as:", "drive " + number(static_cast<uint64_t>(sameNumber))});
  PrintTable(rows, {});
  return ExitDone;
}

TCommandRegistration registration("info",
                                  "Boot sector facts of a drive and the geometry of its device",
                                  [](CLI::App& command) -> std::function<int()> {
                                    auto source = std::make_shared<std::string>();
                                    command
                                        .add_option(
                                            "SOURCE", *source,
                                            "Image file or block device, optionally @N for drive N")
                                        ->required();
                                    return [source] { return RunInfo(*source); };
                                  });

}  // namespace
