/*
 * Feeds a made-up mountinfo table to ParseMountInfo and checks which mounts come back as FAT
 * volumes, in table order, with and without a callback that judges fuseblk devices.
 */
#include <gtest/gtest.h>

#include "devices/MountedVolumes.h"

TEST(LinuxDevices, MountedFatVolumesFromMountInfo) {
  // The fields before the lone dash vary from none to two, so the type's column is not fixed.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/usb\\040stick rw,nosuid shared:5 master:2 - vfat /dev/sdb1 "
      "rw,fmask=0022\n"
      "41 22 8:18 / /mnt/old rw - msdos /dev/sdb2 rw\n"
      "42 22 8:17 / /mnt/again rw - vfat /dev/sdb1 rw\n"
      "43 22 7:0 / /mnt/img rw - fat /dev/loop0 rw\n"
      "44 22 0:50 / /mnt/n rw - ntfs3 /dev/sdc1 rw\n"
      "45 22 0:51 / /mnt/fuse rw - fuseblk /dev/sdc2 rw\n"
      "broken line\n"
      "46 22 0:52 / /mnt/x rw - vfat\n"
      "47 22 8:33 / /media/card rw - exfat /dev/sdd1 rw\n"
      "48 22 0:53 / /media/fused rw - fuseblk /dev/sde1 rw\n";
  // Of the fuseblk mounts only the one over exFAT.
  std::vector<TMountedFatVolume> volumes =
      ParseMountInfo(text, [](const std::string& device) { return device == "/dev/sde1"; });
  // Mounts 40, 41, 43, 47 and 48 remain: 42 repeats /dev/sdb1, and 46 ends before its device.
  ASSERT_EQ(5u, volumes.size());
  // The table writes a space as octal \040, which must come back decoded.
  EXPECT_EQ("/media/usb stick", volumes[0].MountPoint);
  EXPECT_EQ("/dev/sdb1", volumes[0].DevicePath);
  EXPECT_EQ("vfat", volumes[0].FsType);
  EXPECT_EQ("/mnt/old", volumes[1].MountPoint);
  EXPECT_EQ("msdos", volumes[1].FsType);
  EXPECT_EQ("/dev/loop0", volumes[2].DevicePath);
  EXPECT_EQ("fat", volumes[2].FsType);
  EXPECT_EQ("/media/card", volumes[3].MountPoint);
  EXPECT_EQ("exfat", volumes[3].FsType);
  EXPECT_EQ("/dev/sde1", volumes[4].DevicePath);
  // Without the callback no fuseblk mount counts, so /dev/sde1 drops out.
  EXPECT_EQ(4u, ParseMountInfo(text).size());
  // The real table parses without trouble, whatever it holds.
  ListMountedFatVolumes();
}
