// Mounted FAT and exFAT volumes from the mount table.
#include "devices/MountedVolumes.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "diskio/LinuxDevices.h"
#include "exfat/Boot.h"

std::vector<TMountedFatVolume> ParseMountInfo(
    const std::string& text, const std::function<bool(const std::string&)>& holdsExfat) {
  std::vector<TMountedFatVolume> volumes;
  std::set<std::string> seen;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream in(line);
    std::vector<std::string> fields;
    // Splitting at blanks is sound because the kernel writes a space inside a path as \040; the
    // paths are therefore decoded only after the split.
    for (std::string field; in >> field;) fields.push_back(field);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    // Optional fields vary in number, so type and source are counted from the dash. In "36 35 8:17
    // / /mnt rw - vfat /dev/sdb1 rw" it has index 6, the lowest accepted.
    if (fields.size() < 5 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 3)
      continue;
    const std::string& type = dash[1];
    if (type != "vfat" && type != "msdos" && type != "fat" && type != "exfat" && type != "fuseblk")
      continue;
    TMountedFatVolume volume{UnescapeMountField(fields[4]), UnescapeMountField(dash[2]), type};
    // Tested before the path enters `seen`, so a rejected fuseblk mount does not hide a later
    // accepted one of the same source.
    if (type == "fuseblk" && !(holdsExfat && holdsExfat(volume.DevicePath))) continue;
    if (!seen.insert(volume.DevicePath).second) continue;
    volumes.push_back(volume);
  }
  return volumes;
}

std::vector<TMountedFatVolume> ListMountedFatVolumes(const std::string& mountInfoPath) {
  std::ifstream in(mountInfoPath);
  std::stringstream text;
  // A file that cannot be opened leaves the text empty, which gives an empty list.
  text << in.rdbuf();
  // A mounted exFAT volume has its main boot sector: only that is looked at.
  return ParseMountInfo(text.str(), [](const std::string& device) {
    uint8_t sector[512] = {};
    std::ifstream source(device, std::ios::binary);
    // A source that cannot be opened or is shorter than 512 bytes fails the read and counts as not
    // exFAT.
    return source.read(reinterpret_cast<char*>(sector), sizeof sector) &&
           LooksLikeExfatBootSector(sector, sizeof sector);
  });
}
