// Lost drive search: finds FAT and exFAT volumes on a device whose partition
// table no longer describes them, from surviving boot sectors or from their FAT traces.
#pragma once

#include <cstdint>

class TDevice;
class TDriveList;
class TStatusDialog;

/// Reads sectors `first` .. `last` (absolute, inclusive, in the device's own
/// sectors) of `device` in order, with the device's read-ahead cache on. Each
/// boot sector that is not yet the start of a drive of this device (rebuilt
/// drives aside) becomes a lost drive (`TDriveList::AddLostDrive`); an exFAT
/// backup boot sector becomes a drive that starts 12 sectors before it, at its
/// volume's start, and reads its boot sector from the backup; every
/// 512-byte unit also feeds the analyser, which may rebuild a drive without a
/// boot sector and append it. Reads ask nothing: a block that cannot be read
/// is skipped with a growing stretch after it, and the skipped sectors are read
/// one by one once the rest is done (for boot sectors only), so that no sector
/// is tried more than twice; the count of those that fail shows in the progress
/// and the log. Cancel in `dialog` (may be null) ends the search after the
/// current sector. Drives found stay in `drives`. Returns how many were added.
int FindLostDrives(TDevice& device, TDriveList& drives, uint32_t first, uint32_t last,
                   TStatusDialog* dialog);
