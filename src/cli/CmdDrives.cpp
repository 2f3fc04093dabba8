// tolvane-cli drives: every device with its drives (the machine's own, or the sources named).
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/Services.h"
#include "cli/Source.h"
#include "common/Platform.h"

namespace {

/// Number (from 1, as listed) among its device's drives of the drive that `drive`
/// is the same volume as; 0 when it is a volume of its own.
int SameVolumeNumber(const TDriveList& drives, const TFATdrive& drive,
                     const std::vector<TFATdrive*>& deviceDrives) {
  // SameVolumeAs may give no drive; the loop condition then ends the loop before its first pass
  // and the answer is 0. A match that is not among deviceDrives also gives 0.
  const TFATdrive* same = drives.SameVolumeAs(drive);
  for (size_t i = 0; same && i < deviceDrives.size(); ++i)
    if (deviceDrives[i] == same) return static_cast<int>(i) + 1;
  return 0;
}

// sameVolume is handed in because the JSON output also needs it for same_volume_as, so each caller
// works it out once per drive. The order of the tests is the order of the flags in the output.
std::vector<std::string> DriveFlagsOf(const TFATdrive& drive, int sameVolume) {
  std::vector<std::string> flags;
  if (drive.DriveFlags & DriveFlagLost) flags.push_back("lost");
  if (drive.DriveFlags & DriveFlagRebuilt) flags.push_back("rebuilt");
  if (drive.DriveFlags & DriveFlagNoFatLinks) flags.push_back("no-fat-links");
  // A missing root folder is tested first, so a drive gets at most one of these two flags, even
  // when its layout is invalid too.
  if (!drive.RootFolder)
    flags.push_back("unreadable");
  else if (!drive.LayoutValid)
    flags.push_back("bad-layout");
  // 0 adds nothing; 2 adds "same-volume-as-2", the number shown in the same device's list.
  if (sameVolume != 0) flags.push_back("same-volume-as-" + std::to_string(sameVolume));
  return flags;
}

/// Sectors of the drive: as its finder knew them, else as its boot sector says.
uint32_t DriveSize(const TFATdrive& drive) {
  // A count of 0 means the finder left none. The result is in the drive's own sectors, so callers
  // pass it through InDeviceSectors before showing it.
  return drive.SectorCount != 0 ? drive.SectorCount : drive.VolumeSectors;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  // The comma goes before a part once there is text, so {"lost", "rebuilt"} becomes "lost,rebuilt"
  // and an empty list stays empty.
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

// Bad arguments end the run with ExitUsage before any list is printed. A source that cannot be
// opened or holds no drive only sets failed: the rest is still listed and the exit code becomes
// ExitNoSource.
int RunDrives(const std::vector<std::string>& sources) {
  PrepareCli();
  const TCliOptions& options = CliOptions();
  TDeviceList devices;
  TDriveList drives;
  bool failed = false;

  if (sources.empty()) {
    TCliStatusDialog& progress = CliProgress();
    progress.Setup("Scanning drives", "", "Please wait...", "", "", false, false);
    progress.Show();
    devices.DetectDevices(&progress);
    progress.Hide();
    // Written to stderr, which keeps stdout a single JSON document under --json; that document
    // repeats them as "messages".
    for (const std::string& message : devices.Messages)
      std::cerr << "tolvane-cli: " << message << "\n";
    if (devices.Count() == 0) {
      std::cerr << "tolvane-cli: no device could be opened\n";
      failed = true;
    }
  } else {
    for (const std::string& text : sources) {
      std::string path, error;
      int number = 1;
      // Text that cannot be parsed stops the run, while a file that cannot be opened is reported
      // and skipped. The parsed number does not narrow the list: all drives found on the device
      // are shown.
      if (!ParseSourceText(text, path, number, error)) {
        std::cerr << "tolvane-cli: " << error << "\n";
        return ExitUsage;
      }
      if (!devices.AddImageFile(path, error)) {
        std::cerr << "tolvane-cli: " << error << "\n";
        failed = true;
      }
    }
  }

  // Drives of each device, with the drive numbers that SOURCE@N uses.
  std::vector<std::vector<TFATdrive*>> perDevice(static_cast<size_t>(devices.Count()));
  for (int i = 0; i < devices.Count(); ++i) {
    TDevice& device = *devices.Get(i);
    ProcessMessages();
    if (Interrupted()) return ExitInterrupted;
    // One list holds the drives of all devices, so the old count marks where this device's begin:
    // with 3 held before and 2 found, entries 3 and 4 are its own. This relies on new drives being
    // added at the end. The optional scan runs before the entries are shared out, so its finds are
    // included.
    int before = drives.Count();
    drives.DetectDrives(device);
    if (!options.ScanDrives.empty() && !RunDriveScan(device, drives, options.ScanDrives))
      return ExitUsage;
    for (int d = before; d < drives.Count(); ++d)
      perDevice[static_cast<size_t>(i)].push_back(drives.Get(d));
    // Only a source named by the user counts as failed when it has no drives; a device found by
    // detection is merely listed without any.
    if (!sources.empty() && perDevice[static_cast<size_t>(i)].empty()) {
      const std::string reason = drives.NoDrivesReason(device);
      std::cerr << "tolvane-cli: " << device.Path << " holds no FAT or exFAT drive"
                << (reason.empty() ? "" : ": " + reason) << "\n";
      failed = true;
    }
  }

  if (options.Json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < devices.Count(); ++i) {
      const TDevice& device = *devices.Get(i);
      nlohmann::ordered_json driveList = nlohmann::ordered_json::array();
      // Counts from 1 over the same vector that SameVolumeNumber searches, so "same_volume_as"
      // refers to these index values. That key is null for a volume of its own.
      int index = 0;
      for (const TFATdrive* drive : perDevice[static_cast<size_t>(i)]) {
        const int same = SameVolumeNumber(drives, *drive, perDevice[static_cast<size_t>(i)]);
        driveList.push_back({{"index", ++index},
                             {"caption", DriveName(*drive)},
                             {"boot_sector", drive->InDeviceSectors(drive->BootSector)},
                             {"start", drive->InDeviceSectors(drive->StartSector)},
                             {"size", drive->InDeviceSectors(DriveSize(*drive))},
                             {"fat_type", FatTypeName(drive->FATType)},
                             {"clusters", drive->ClusterCount},
                             {"lost", (drive->DriveFlags & DriveFlagLost) != 0},
                             {"rebuilt", (drive->DriveFlags & DriveFlagRebuilt) != 0},
                             {"same_volume_as",
                              same != 0 ? nlohmann::ordered_json(same) : nlohmann::ordered_json()},
                             {"flags", DriveFlagsOf(*drive, same)}});
      }
      list.push_back({{"number", device.DeviceNumber},
                      {"caption", device.Caption},
                      {"kind", device.DeviceKind == 0 ? "physical" : "logical"},
                      {"path", device.Path},
                      {"sectors", device.DeviceSectors()},
                      {"bytes_per_sector", device.BytesPerSector},
                      {"drives", driveList}});
      const std::string reason = drives.NoDrivesReason(device);
      // The key is present only when there is a reason. It must follow the push_back, since back()
      // is the entry just added.
      if (!reason.empty()) list.back()["no_drives_reason"] = reason;
    }
    nlohmann::ordered_json document = {{"devices", list}, {"messages", devices.Messages}};
    // Captions and paths may hold bytes that are not valid UTF-8. The default handler would throw
    // on them; this one puts a replacement character in their place.
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  } else {
    for (int i = 0; i < devices.Count(); ++i) {
      const TDevice& device = *devices.Get(i);
      if (i) std::cout << "\n";
      std::cout << Printable(device.Caption) << "\n";
      if (!device.IsImageFile && device.DeviceKind == 0)
        std::cout << "  " << Printable(device.Path) << "\n";
      if (perDevice[static_cast<size_t>(i)].empty()) {
        const std::string reason = drives.NoDrivesReason(device);
        std::cout << "  (no drives" << (reason.empty() ? "" : ": " + Printable(reason)) << ")\n";
        continue;
      }
      std::vector<std::vector<std::string>> rows = {
          {"  #", "Caption", "Start", "Size", "FAT", "Clusters", "Flags"}};
      // Restarts for each device, so the numbers match those in the JSON output.
      int index = 0;
      for (const TFATdrive* drive : perDevice[static_cast<size_t>(i)]) {
        const int same = SameVolumeNumber(drives, *drive, perDevice[static_cast<size_t>(i)]);
        rows.push_back({"  " + std::to_string(++index), Printable(DriveName(*drive)),
                        std::to_string(drive->InDeviceSectors(drive->StartSector)),
                        std::to_string(drive->InDeviceSectors(DriveSize(*drive))),
                        FatTypeName(drive->FATType), std::to_string(drive->ClusterCount),
                        Join(DriveFlagsOf(*drive, same))});
      }
      // One value for each of the seven columns, true for the numeric ones (#, Start, Size,
      // Clusters). A new column needs a change in the header, in the row and here.
      PrintTable(rows, {true, false, true, true, false, true, false});
    }
  }
  // Ctrl-C during the last device's detection is not seen by the loop above, which tests before
  // each device. The list is out by now, but the interruption still decides the exit code, ahead
  // of failed.
  if (Interrupted()) return ExitInterrupted;
  return failed ? ExitNoSource : ExitDone;
}

TCommandRegistration registration(
    "drives", "List every device with its drives (no SOURCE: the machine's own devices)",
    [](CLI::App& command) -> std::function<int()> {
      // Shared, because CLI11 fills the vector after this function has returned and the returned
      // function reads it later still. SOURCE is not required: an empty vector selects the
      // machine's own devices.
      auto sources = std::make_shared<std::vector<std::string>>();
      command.add_option("SOURCE", *sources, "Disk image files or block devices");
      return [sources] { return RunDrives(*sources); };
    });

}  // namespace
