// A volume whose boot sector is damaged but whose FAT copies and root directory
// survive: its layout rebuilt from what the first sectors show, helped by what
// the damaged boot sector still gives where it is sane.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "diskfs/Drive.h"

class TDevice;

/// True when the parameter block of `bootSector` (512 bytes) describes a layout
/// that adds up: 512 to 8192 bytes per sector, sectors per cluster a power of
/// two, at least one reserved sector and one FAT, a FAT size and a total, and a
/// data area inside the volume holding a cluster or more. The jump and the
/// signature are not looked at.
bool BootRecordIsSane(const uint8_t* bootSector);

/// Caption mark of a drive whose damaged boot sector was rebuilt.
inline constexpr const char* RebuiltCaptionMark = " (rebuilt)";

/// Rebuilds the volume whose boot sector should be at the absolute `start` of
/// `device`, within `sectors` sectors (a partition's size, or the medium's).
/// The first FAT is looked for where the boot sector's reserved count puts it,
/// else in the first sectors; its further copies give the FAT size and count;
/// the root directory follows the FATs (or is the boot sector's root cluster);
/// the cluster size is the boot sector's when sane and checked against the
/// sub-folders the root names, else found from them or from what the FAT can
/// hold. `fatSearchLimit` bounds the sectors examined for the first FAT (a
/// partition that starts there ends the search).
/// Returns the drive with flag rebuilt, layout computed and top folders made,
/// or nullptr with `reason` saying what was missing.
std::unique_ptr<TFATdrive> RebuildDamagedVolume(TDevice& device, uint32_t start, uint32_t sectors,
                                                std::string& reason,
                                                uint32_t fatSearchLimit = 8192);
