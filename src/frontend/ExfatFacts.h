// What an exFAT drive's boot region and root tables say, as rows of a label
// and a value (the rows and words of the command line's info), and what an
// exFAT entry set adds to a file's properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TFATdrive;
class TFATFile;
class TFATDirectory;
struct TExfatBoot;
struct TExfatTime;

struct TDriveFact {
  std::string Label;  ///< "Volume serial number:"
  std::string Value;  ///< "1A2B-3C4D"
};

/// The facts of an open exFAT drive (`TFATdrive::IsExfat`), in the order they
/// are shown; empty for other drives. Sector counts are in the volume's own
/// sectors, as its boot sector keeps them. Reads the root directory once for
/// where the allocation bitmap and the up-case table lie.
std::vector<TDriveFact> ExfatDriveFacts(TFATdrive& drive);

/// "1A2B-3C4D", as the volume serial number is usually written.
std::string ExfatSerialText(uint32_t serial);
/// "FAT 1 active, dirty": what the volume flags say.
std::string ExfatVolumeFlagsText(const TExfatBoot& boot);

/// "2026-05-17 14:03:27.45": the moment in this machine's local time (the
/// writer's offset taken off where the set keeps one) with its hundredths;
/// "none" for a zero stamp.
std::string ExfatTimeText(const TExfatTime& time);

/// What an exFAT file's or folder's entry set adds to its properties, one line
/// each: how its clusters are read, the valid length, the three times, the set's
/// damage. Empty for FAT entries.
std::vector<std::string> ExfatEntryNotes(const TFATFile& file);
std::vector<std::string> ExfatEntryNotes(const TFATDirectory& folder);
