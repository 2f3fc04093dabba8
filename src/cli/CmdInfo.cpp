// tolvane-cli info: the boot sector facts of a drive and the geometry of its device.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/Source.h"
#include "common/Format.h"
#include "common/Text.h"
#include "diskfs/Exfat.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "exfat/Directory.h"
#include "exfat/Format.h"
#include "frontend/ExfatFacts.h"
#include "settings/Options.h"

namespace {

/// Boot record bytes as text that ends early at a zero byte, decoded from the
/// DOS code page.
std::string BootText(const TFATdrive& drive, size_t offset, size_t length) {
  // Counts the bytes before the first zero, at most length of them. The test against the record's
  // size comes before the access, so a short boot record is not read past its end.
  size_t count = 0;
  while (count < length && offset + count < drive.BootRecord.size() &&
         drive.BootRecord[offset + count] != 0)
    ++count;
  // Leaves before the address of BootRecord[offset] is taken, which would be invalid for an offset
  // outside the record.
  if (count == 0) return "";
  return CodePageToUtf8(&drive.BootRecord[offset], count, AppOptions().CodePage);
}

/// Where the root entries put one of exFAT's tables.
struct TExfatTable {
  // Tells a missing table from one whose entry gives cluster 0 and length 0.
  bool Found = false;
  uint32_t FirstCluster = 0;
  uint64_t Length = 0;
};

/// The facts of an exFAT volume that its boot sector and root entries give.
struct TExfatFacts {
  // Null when the volume is not exFAT, which RunInfo and ExfatJson use as their test. It points
  // into the drive, so these facts must not outlive it.
  const TExfatVolume* Volume = nullptr;
  TExfatTable Bitmap;  ///< the active FAT's
  TExfatTable Upcase;
};

// Walks the root's entry sets once and notes where the allocation bitmap and the up-case table
// lie. Other volumes give empty facts, with Volume null.
TExfatFacts ExfatFactsOf(const TFATdrive& drive) {
  TExfatFacts facts;
  if (!drive.IsExfat()) return facts;
  const TExfatVolume& volume = *drive.Exfat;
  facts.Volume = &volume;
  TExfatDirectory root(volume);
  TExfatEntrySet set;
  while (root.Next(set)) {
    // An entry that is no longer in use could name clusters that now hold something else.
    if (!set.InUse) continue;
    // The first bitmap is taken as a fallback and a later one replaces it only when its low flag
    // bit names the active FAT. With active FAT 1 and bitmaps flagged 0 and 1, the first is taken
    // and then replaced; with active FAT 0 the second is passed over.
    const TExfatTable table{true, set.FirstCluster, set.DataLength};
    // The opening took the active FAT's bitmap, else the first.
    if (set.Kind == TExfatSetKind::Bitmap &&
        (!facts.Bitmap.Found || (set.BitmapFlags & 1) == volume.Boot.ActiveFat()))
      facts.Bitmap = table;
    // Here the first table found stays; later ones are ignored.
    if (set.Kind == TExfatSetKind::Upcase && !facts.Upcase.Found) facts.Upcase = table;
  }
  return facts;
}

// The high byte is the major number and the low byte the minor one, padded to two digits: 0x0100
// gives "1.00" and 0x0105 gives "1.05".
std::string ExfatRevisionText(uint16_t revision) {
  return Printf("%u.%02u", revision >> 8, revision & 0xFF);
}

/// The exFAT fields of `info --json`, null on other volumes.
nlohmann::ordered_json ExfatJson(const TExfatFacts& facts) {
  if (!facts.Volume) return nullptr;
  const TExfatVolume& volume = *facts.Volume;
  const TExfatBoot& boot = volume.Boot;
  // Builds the object for one table; a table that was not found becomes null, whatever extra
  // fields were passed.
  auto table = [](const TExfatTable& t, nlohmann::ordered_json more) {
    if (!t.Found) return nlohmann::ordered_json();
    nlohmann::ordered_json value = {{"first_cluster", t.FirstCluster}, {"length", t.Length}};
    // The keys of an ordered_json stay in the order they were added, so the extra fields follow
    // first_cluster and length.
    value.update(more);
    return value;
  };
  // A value that is not known is written as null rather than left out, so the keys stay the same
  // for every exFAT volume: percent_in_use above 100, free_clusters without a loaded bitmap, an
  // empty note. FATs are counted from 1 here, so an active FAT of 0 shows as 1. The two shifts are
  // printed as stored; a bytes_per_sector_shift of 9 means 512 bytes.
  return {{"volume_serial_number", ExfatSerialText(boot.VolumeSerialNumber)},
          {"file_system_revision", ExfatRevisionText(boot.FileSystemRevision)},
          {"volume_flags",
           {{"active_fat", boot.ActiveFat() + 1},
            {"volume_dirty", (boot.VolumeFlags & ExfatVolumeDirty) != 0},
            {"media_failure", (boot.VolumeFlags & ExfatMediaFailure) != 0}}},
          {"bytes_per_sector_shift", boot.BytesPerSectorShift},
          {"sectors_per_cluster_shift", boot.SectorsPerClusterShift},
          {"volume_length", boot.VolumeLength},
          {"fat_offset", boot.FatOffset},
          {"fat_length", boot.FatLength},
          {"cluster_heap_offset", boot.ClusterHeapOffset},
          {"cluster_count", boot.ClusterCount},
          {"root_directory_cluster", boot.FirstClusterOfRootDirectory},
          {"percent_in_use", boot.PercentInUse <= 100 ? nlohmann::ordered_json(boot.PercentInUse)
                                                      : nlohmann::ordered_json()},
          {"allocation_bitmap",
           table(facts.Bitmap,
                 {{"free_clusters", volume.Bitmap.Loaded()
                                        ? nlohmann::ordered_json(volume.Bitmap.FreeCount())
                                        : nlohmann::ordered_json()}})},
          {"upcase_table", table(facts.Upcase, {{"checksum_ok", volume.Upcase.FromVolume()}})},
          {"boot_region",
           {{"used", volume.Region.UsedBackup ? "backup" : "main"},
            {"checksum_ok", volume.Region.ChecksumOk},
            {"note", volume.Region.Note.empty() ? nlohmann::ordered_json()
                                                : nlohmann::ordered_json(volume.Region.Note)}}}};
}

// Opens the source, gathers the facts that both outputs share, then prints them either as one JSON
// document or as a table of labels and values. A label or number that needs correcting must be
// settled before the two part, or they would disagree.
int RunInfo(const std::string& sourceText) {
  TSource source;
  // The boot sector's facts are shown even where its layout is refused.
  if (int code = OpenSource(sourceText, source, false); code != ExitDone) return code;
  // Both references point into source, which therefore has to live until the output is done.
  const TDevice& device = *source.Device;
  const TFATdrive& drive = *source.Drive;

  // The geometry is asked anew, as the drive information does.
  TDiskGeometry geometry;
  GetDeviceGeometry(*source.Device, geometry);
  // FAT32 has its label at another offset of the boot sector than FAT12 and FAT16. The fields have
  // fixed sizes, 11 bytes for the label and 8 for the OEM name.
  std::string label = BootText(drive, drive.FATType == FatType32 ? BS_VolLab32 : BS_VolLab16, 11);
  std::string oem = BootText(drive, BS_OEMName, 8);
  const std::string fatChoice = FatChoiceText(drive.FatChoice);
  // This choice is a way of reading and not the number of a FAT, so the JSON gives fat_choice as
  // null and leaves it to read_mode to name it.
  const bool freeClusters = drive.FatChoice == FatChoiceFreeClusters;
  // The source's drive list holds this device's drives only.
  const TFATdrive* same = source.Drives.SameVolumeAs(drive);
  // Drives are shown counted from 1, which leaves 0 free to mean that no other drive has the same
  // volume: index 0 becomes 1, and no match stays 0.
  const int sameNumber = same ? source.Drives.IndexOf(same) + 1 : 0;
  // exFAT keeps its label in the root and has no OEM name or root entry count.
  const TExfatFacts exfat = ExfatFactsOf(drive);
  if (exfat.Volume) {
    // On exFAT the bytes that BootText read above are neither a label nor an OEM name, so both are
    // replaced before either output uses them.
    label = exfat.Volume->Label;
    oem.clear();
  }

  if (CliOptions().Json) {
    // Places on the device go through InDeviceSectors and the volume's own layout through
    // InVolumeSectors; a new field has to use the one that fits what it measures. Fields that
    // exFAT does not have are null there, so the keys do not depend on the file system.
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
          {"fat_type", FatTypeName(drive.FATType)},
          {"oem_name", exfat.Volume ? nlohmann::ordered_json() : nlohmann::ordered_json(oem)},
          {"volume_label", label},
          {"bytes_per_sector", drive.BytesPerSector()},
          {"sectors_per_cluster", drive.InVolumeSectors(drive.SectorsPerCluster())},
          {"reserved_sectors", drive.InVolumeSectors(drive.ReservedSectors())},
          {"fat_copies", drive.NumberOfFATs()},
          {"root_entries",
           exfat.Volume ? nlohmann::ordered_json() : nlohmann::ordered_json(drive.RootEntries())},
          {"media_descriptor", exfat.Volume ? nlohmann::ordered_json()
                                            : nlohmann::ordered_json(drive.MediaDescriptor())},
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
          {"no_fat_links", (drive.DriveFlags & DriveFlagNoFatLinks) != 0},
          {"exfat", ExfatJson(exfat)}}}};
    // Captions and labels can hold bytes that are not valid UTF-8. By default dump throws on them;
    // with this handler it writes a replacement character instead.
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
    return ExitDone;
  }

  // Takes all numbers as 64 bits, so that fields of different widths print the same way; signed
  // values are cast by the caller.
  auto number = [](uint64_t value) { return std::to_string(value); };
  // Each row is a label and its value; the pair of empty strings sets the device's rows apart from
  // those of the drive.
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
  };
  // Only the middle of the table depends on the file system; the rows before and after this choice
  // are common to both.
  if (exfat.Volume) {
    // The drive dialog shows the same facts.
    for (const TDriveFact& fact : ExfatDriveFacts(*source.Drive))
      rows.push_back({fact.Label, Printable(fact.Value)});
  } else {
    rows.insert(
        rows.end(),
        {
            {"Total sectors:", number(drive.InVolumeSectors(drive.VolumeSectors))},
            {"Sectors per cluster:", number(drive.InVolumeSectors(drive.SectorsPerCluster()))},
            {"FAT type detected:", FatTypeName(drive.FATType)},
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
        });
  }
  rows.push_back({"FAT followed:", fatChoice});
  // Such a drive gets this far because OpenSource was called with false above. The reason comes
  // from LayoutProblem, or is a general one when that is empty.
  if (!drive.LayoutValid)
    rows.push_back({"Layout:", "not usable (" +
                                   Printable(drive.LayoutProblem.empty()
                                                 ? std::string("boot sector parameters refused")
                                                 : drive.LayoutProblem) +
                                   ")"});
  // The two flags are tested separately, so a drive that has both gets both rows.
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
                                    // The option writes to this string while parsing, after this
                                    // function has returned. It is shared so that the returned
                                    // function keeps it alive.
                                    auto source = std::make_shared<std::string>();
                                    command
                                        .add_option(
                                            "SOURCE", *source,
                                            "Image file or block device, optionally @N for drive N")
                                        ->required();
                                    return [source] { return RunInfo(*source); };
                                  });

}  // namespace
