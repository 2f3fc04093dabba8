// Where the medium ends inside a volume: a boot sector may claim more than the
// device or image holds (an image cut short, a partition that runs past its disk).
#pragma once

#include <cstdint>
#include <string>

class TFATdrive;

/// Bytes from the drive's start to the medium's end, at most the volume's own
/// size; the volume's size when the device's size is unknown.
uint64_t VolumeBytesOnMedium(const TFATdrive& drive);
/// Whether the medium ends before the volume does.
bool VolumePassesMediumEnd(const TFATdrive& drive);
/// The last data cluster whose sectors all lie on the medium: `ClusterCount` + 1
/// when the medium holds the whole data area, 1 when it holds none of it.
uint32_t LastClusterOnMedium(const TFATdrive& drive);
/// "The volume is 100 MiB but the medium ends after 20 MiB: 80 MiB are missing",
/// or "" when the medium holds the whole volume (or the layout is not known).
std::string MissingVolumeText(const TFATdrive& drive);
