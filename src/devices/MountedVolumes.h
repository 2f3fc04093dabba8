// The mounted FAT and exFAT volumes of the machine, from /proc/self/mountinfo:
// the drive list shows them as the machine's own drives.
#pragma once

#include <functional>
#include <string>
#include <vector>

/// A mounted FAT or exFAT volume (file system type vfat, msdos, fat or exfat, or
/// fuseblk over a device that holds exFAT).
struct TMountedFatVolume {
  std::string MountPoint;  // e.g. "/media/usb", escapes such as \040 decoded
  std::string DevicePath;  // the mount source, e.g. "/dev/sdb1"
  std::string FsType;      // "vfat", "msdos", "fat", "exfat" or "fuseblk"
};

/// The FAT and exFAT volumes of /proc/self/mountinfo in the order listed there.
/// A device mounted at several places is listed once, at its first mount point.
std::vector<TMountedFatVolume> ListMountedFatVolumes(
    const std::string& mountInfoPath = "/proc/self/mountinfo");
/// The same, from mountinfo text (tests). A fuseblk mount (exfat-fuse, but also
/// NTFS-3G) counts when `holdsExfat` says its source starts with an exFAT boot
/// sector; without it, never.
std::vector<TMountedFatVolume> ParseMountInfo(
    const std::string& text, const std::function<bool(const std::string&)>& holdsExfat = {});
