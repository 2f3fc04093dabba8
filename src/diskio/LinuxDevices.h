// The machine's own media on Linux: whole disks from /sys/block, the floppy
// drives, and the fields of /proc/self/mountinfo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskio/Device.h"

/// The first line of a small file such as a sysfs attribute; "" when it cannot be read.
std::string FirstLine(const std::string& path);

/// A path field of /proc/self/mountinfo with its escapes (blanks, tabs, newlines and
/// backslashes as three octal digits) decoded.
std::string UnescapeMountField(const std::string& field);

/// Whole disks of the machine as "/dev/NAME": sd*, vd*, nvme*n*, mmcblk*, xvd*,
/// hd*, and loop* that have a backing file. Grouped by kind in that order, then
/// in natural order within a kind (sdb before sdaa, loop2 before loop10).
/// Hidden multipath paths and mmc boot/rpmb areas are left out. `sysBlock` is for tests.
std::vector<std::string> ListWholeDisks(const std::string& sysBlock = "/sys/block");

/// "/dev/fd0" and "/dev/fd1", those of them that exist as block devices.
std::vector<std::string> ListFloppies(const std::string& devDir = "/dev");

/// The path that a physical device number stands for: 0 and 1 are "/dev/fd0" and
/// "/dev/fd1", 0x80 + n is the n-th entry of `ListWholeDisks()`; empty otherwise.
/// Image files opened by the user are numbered by the device list, not here.
std::string PhysicalDevicePath(uint8_t device);

/// Opens a device or image for the device list. A source that cannot be opened
/// is not a device: returns nullptr, writes the reason to the log (level 1) and
/// returns it in `error`, e.g. "cannot open /dev/sda: Permission denied (run as
/// root or join the disk group)".
std::unique_ptr<TSectorSource> OpenDeviceSource(const std::string& path, std::string& error);
