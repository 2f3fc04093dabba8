import re
root='/work/wt-disk/'
def patch(path, old, new, count=1):
    p=root+path
    s=open(p).read()
    assert old in s, (path, old[:60])
    s=s.replace(old,new,count)
    open(p,'w').write(s)

# Devices.h
patch('src/devices/Devices.h','''  TFATdrive* AddLostDrive(TDevice& device, uint32_t bootSector, uint32_t start, uint32_t size,
                          bool silent);
''','''  TFATdrive* AddLostDrive(TDevice& device, uint32_t bootSector, uint32_t start, uint32_t size,
                          bool silent);

  /// The drive that `drive` is the same volume as, or nullptr: a backup boot
  /// sector inside a drive's reserved sectors with the same parameters, or a
  /// rebuilt drive whose FATs and data start where a drive's do. Every drive
  /// stays in the list; this only says which of them are one volume.
  const TFATdrive* SameVolumeAs(const TFATdrive& drive) const;
  /// Compares `drive`, just added by the lost drive search, with the drives of
  /// its device before it (those not marked themselves) and marks it.
  void MarkSameVolume(const TFATdrive& drive);
''')
patch('src/devices/Devices.h','''  std::map<const TDevice*, std::string> NoDriveReasons;
''','''  std::map<const TDevice*, std::string> NoDriveReasons;
  std::map<const TFATdrive*, const TFATdrive*> SameVolumes;
''')
patch('src/devices/Devices.cpp','''  NoDriveReasons.clear();
''','''  NoDriveReasons.clear();
  SameVolumes.clear();
''')
# LostDrives.cpp
patch('src/devices/LostDrives.cpp','''  TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) override {
    return Drives.Append(std::move(drive));
  }''','''  TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) override {
    TFATdrive* added = Drives.Append(std::move(drive));
    Drives.MarkSameVolume(*added);
    return added;
  }''')
patch('src/devices/LostDrives.cpp','''}  // namespace

TFATdrive* TDriveList::AddLostDrive(''','''/// A backup of `drive`'s boot sector: inside its reserved sectors, with the same parameters.
bool IsBootSectorCopyOf(const TFATdrive& copy, const TFATdrive& drive) {
  if (!drive.LayoutValid || copy.StartSector <= drive.StartSector) return false;
  if (copy.StartSector - drive.StartSector >= drive.ReservedSectors()) return false;
  return std::equal(copy.BootRecord.begin() + BPB_BytsPerSec, copy.BootRecord.end(),
                    drive.BootRecord.begin() + BPB_BytsPerSec);
}

/// The FATs and the data area of both drives start at the same sectors.
bool HasSameAreas(const TFATdrive& rebuilt, const TFATdrive& drive) {
  if (!drive.LayoutValid || !rebuilt.LayoutValid) return false;
  return uint64_t{rebuilt.StartSector} + rebuilt.ReservedSectors() ==
             uint64_t{drive.StartSector} + drive.ReservedSectors() &&
         uint64_t{rebuilt.StartSector} + rebuilt.FirstDataSector ==
             uint64_t{drive.StartSector} + drive.FirstDataSector;
}

}  // namespace

const TFATdrive* TDriveList::SameVolumeAs(const TFATdrive& drive) const {
  auto found = SameVolumes.find(&drive);
  return found == SameVolumes.end() ? nullptr : found->second;
}

void TDriveList::MarkSameVolume(const TFATdrive& drive) {
  const bool rebuilt = (drive.DriveFlags & DriveFlagRebuilt) != 0;
  for (int i = 0; i < Count(); ++i) {
    const TFATdrive* other = Get(i);
    if (other == &drive) break;
    if (other->Device != drive.Device || SameVolumes.count(other) != 0) continue;
    if (rebuilt ? HasSameAreas(drive, *other) : IsBootSectorCopyOf(drive, *other)) {
      SameVolumes[&drive] = other;
      LogMessage("drive at sector " + std::to_string(drive.StartSector) +
                     " is the same volume as the drive at sector " + std::to_string(other->StartSector),
                 1);
      return;
    }
  }
}

TFATdrive* TDriveList::AddLostDrive(''')
patch('src/devices/LostDrives.cpp','''  drive->Caption += " (lost)";
  return drive;''','''  drive->Caption += " (lost)";
  MarkSameVolume(*drive);
  return drive;''')

# CLI
patch('src/cli/CmdDrives.cpp','''std::vector<std::string> DriveFlagsOf(const TFATdrive& drive) {
  std::vector<std::string> flags;''','''/// Position (from 1) of the drive that `drive` is the same volume as, among its
/// device's drives; 0 when it is a volume of its own.
int SameVolumeIndex(const TDriveList& drives, const TFATdrive& drive,
                    const std::vector<TFATdrive*>& deviceDrives) {
  const TFATdrive* same = drives.SameVolumeAs(drive);
  for (size_t i = 0; same && i < deviceDrives.size(); ++i)
    if (deviceDrives[i] == same) return static_cast<int>(i) + 1;
  return 0;
}

std::vector<std::string> DriveFlagsOf(const TFATdrive& drive, int sameVolume = 0) {
  std::vector<std::string> flags;''')
patch('src/cli/CmdDrives.cpp','''    flags.push_back("bad-layout");
  return flags;''','''    flags.push_back("bad-layout");
  if (sameVolume != 0) flags.push_back("same-volume-as-" + std::to_string(sameVolume));
  return flags;''')
patch('src/cli/CmdDrives.cpp','''      for (const TFATdrive* drive : perDevice[static_cast<size_t>(i)]) {
        driveList.push_back({{"index", ++index},''','''      for (const TFATdrive* drive : perDevice[static_cast<size_t>(i)]) {
        const int same = SameVolumeIndex(drives, *drive, perDevice[static_cast<size_t>(i)]);
        driveList.push_back({{"index", ++index},''')
patch('src/cli/CmdDrives.cpp','''                             {"rebuilt", (drive->DriveFlags & DriveFlagRebuilt) != 0},
                             {"flags", DriveFlagsOf(*drive)}});''','''                             {"rebuilt", (drive->DriveFlags & DriveFlagRebuilt) != 0},
                             {"same_volume_as", same != 0 ? nlohmann::ordered_json(same) : nlohmann::ordered_json()},
                             {"flags", DriveFlagsOf(*drive, same)}});''')
patch('src/cli/CmdDrives.cpp','''      for (const TFATdrive* drive : perDevice[static_cast<size_t>(i)]) {
        rows.push_back({"  " + std::to_string(++index), Printable(DriveName(*drive)),''','''      for (const TFATdrive* drive : perDevice[static_cast<size_t>(i)]) {
        const int same = SameVolumeIndex(drives, *drive, perDevice[static_cast<size_t>(i)]);
        rows.push_back({"  " + std::to_string(++index), Printable(DriveName(*drive)),''')
patch('src/cli/CmdDrives.cpp','''                        Join(DriveFlagsOf(*drive))});''','''                        Join(DriveFlagsOf(*drive, same))});''')

# GUI drive dialog: tooltip on the caption; devices without drives say why.
patch('src/ui/DriveDlg.cpp','''    auto* item = new QTreeWidgetItem(ListView1, {caption});
    item->setIcon(0, Icons::DriveImage(DriveImageOf(drive->Device)));''','''    auto* item = new QTreeWidgetItem(ListView1, {caption});
    item->setIcon(0, Icons::DriveImage(DriveImageOf(drive->Device)));
    if (const TFATdrive* same = drives.SameVolumeAs(*drive)) {
      const QString other = same->Caption.empty() ? QStringLiteral("NONAME")
                                                  : QString::fromStdString(ToUtf8(same->Caption));
      item->setToolTip(0, tr("Same volume as drive %1 (%2, sector %3)")
                              .arg(drives.IndexOf(same) + 1)
                              .arg(other)
                              .arg(same->StartSector));
    }''')
patch('src/ui/DriveDlg.cpp','''    item->setToolTip(0, QString::fromStdString(device->Path));''','''    const std::string reason = drives.NoDrivesReason(*device);
    item->setToolTip(0, QString::fromStdString(device->Path + (reason.empty() ? "" : "\\n" + reason)));''')
patch('src/ui/DriveDlg.cpp','''    for (const std::string& message : devices.Messages) {''','''    for (int i = 0; i < devices.Count(); ++i) {
      const std::string reason = drives.NoDrivesReason(*devices.Get(i));
      if (!reason.empty()) reasons.append(QString::fromStdString(devices.Get(i)->Caption + ": " + reason));
    }
    for (const std::string& message : devices.Messages) {''')
