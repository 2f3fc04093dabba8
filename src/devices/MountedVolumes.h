// The mounted FAT volumes of the machine, from /proc/self/mountinfo: the
// drive list shows them as the machine's own drives.
#pragma once

#include <string>
#include <vector>

/// A mounted FAT volume (file system type vfat, msdos or fat).
struct TMountedFatVolume {
  std::string MountPoint;  // e.g. "/media/usb", escapes such as \040 decoded
  std::string DevicePath;  // the mount source, e.g. "/dev/sdb1"
  std::string FsType;      // "vfat", "msdos" or "fat"
};

/// The FAT volumes of /proc/self/mountinfo in the order listed there. A device
/// mounted at several places is listed once, at its first mount point.
std::vector<TMountedFatVolume> ListMountedFatVolumes(
    const std::string& mountInfoPath = "/proc/self/mountinfo");
/// The same, from mountinfo text (tests).
std::vector<TMountedFatVolume> ParseMountInfo(const std::string& text);
