// The facts of an exFAT drive.
#include "frontend/ExfatFacts.h"

#include <ctime>
#include <string>

#include "common/Format.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Exfat.h"
#include "exfat/Directory.h"
#include "exfat/Format.h"
#include "exfat/Volume.h"

namespace {

// Turns parsed exFAT structures into display text: rows of label and value for a drive, and
// sentences for the entry set of one file or folder. The drive rows combine the boot record with a
// walk of the root directory and with the bitmap and up-case objects already held by the volume.
// The walk tells where a table lies, while those objects tell whether it could be used. The notes
// need no walk, as they come from the entry info attached to the file or folder.
std::string Number(uint64_t value) {
  return std::to_string(value);
}

/// "cluster 5, 2048 bytes": where a root table's set puts it.
std::string TableText(const TExfatEntrySet& set) {
  return "cluster " + Number(set.FirstCluster) + ", " + Number(set.DataLength) + " bytes";
}

// The first cluster comes from the file or folder object, not from `info`. `folder` suppresses the
// valid-length note and changes nothing else.
std::vector<std::string> NotesOf(const TExfatEntryInfo& info, uint32_t firstCluster, bool folder) {
  std::vector<std::string> notes;
  if (info.NoFatChain)
    notes.push_back("Contiguous clusters from cluster " + Number(firstCluster) +
                    " (no FAT chain): read as that run whatever the FAT choice.");
  else
    notes.push_back("Clusters chained in the FAT from cluster " + Number(firstCluster) + ".");
  // With 1000 valid bytes of 4096, the note tells that the last 3096 read as zeros. Equal lengths
  // add no note.
  if (!folder && info.ValidDataLength < info.DataLength)
    notes.push_back("Valid data length " + Number(info.ValidDataLength) + " of " +
                    Number(info.DataLength) + " bytes: the rest reads as zeros.");
  notes.push_back("Created " + ExfatTimeText(info.Created) + ", modified " +
                  ExfatTimeText(info.Modified) + ", accessed " + ExfatTimeText(info.Accessed) +
                  ".");
  // Either sign of damage is enough. A problem text takes precedence over the checksum phrase,
  // which stands in when the checksum fails and no text was recorded.
  if (!info.ChecksumOk || !info.Problem.empty())
    notes.push_back(
        "Entry set damaged: " +
        (info.Problem.empty() ? std::string("its checksum does not agree") : info.Problem) + ".");
  return notes;
}

}  // namespace

std::string ExfatTimeText(const TExfatTime& time) {
  // Tested before the conversion, so that an unset stamp reads "none" and not as an invalid one.
  if (time.Raw == 0) return "none";
  int64_t seconds = 0;
  int hundredths = 0;
  std::tm local{};
  // The raw stamp is shown in hex, so that a value that does not convert can still be examined.
  if (!ExfatTimeAsUnix(time, seconds, hundredths)) return Printf("invalid (0x%08X)", time.Raw);
  const auto when = static_cast<std::time_t>(seconds);
  if (localtime_r(&when, &local) == nullptr) return Printf("invalid (0x%08X)", time.Raw);
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 126 and 4 print as 2026-05.
  std::string text = Printf("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Two digits keep 5 hundredths as ".05", where ".5" would read as fifty.
  if (hundredths != 0) text += Printf(".%02d", hundredths);
  return text;
}

std::vector<std::string> ExfatEntryNotes(const TFATFile& file) {
  if (!file.Exfat) return {};
  return NotesOf(*file.Exfat, file.FirstCluster, false);
}

std::vector<std::string> ExfatEntryNotes(const TFATDirectory& folder) {
  if (!folder.Exfat) return {};
  return NotesOf(*folder.Exfat, folder.FirstCluster, true);
}

// 0x1A2B3C4D splits into 1A2B and 3C4D. The padding keeps leading zeros, so 0x0000000F gives
// "0000-000F".
std::string ExfatSerialText(uint32_t serial) {
  return Printf("%04X-%04X", serial >> 16, serial & 0xFFFF);
}

std::string ExfatVolumeFlagsText(const TExfatBoot& boot) {
  // `ActiveFat` counts from 0 and the text from 1.
  std::string text = "FAT " + Number(boot.ActiveFat() + 1u) + " active";
  text += (boot.VolumeFlags & ExfatVolumeDirty) != 0 ? ", dirty" : ", clean";
  if ((boot.VolumeFlags & ExfatMediaFailure) != 0) text += ", media failure";
  return text;
}

std::vector<TDriveFact> ExfatDriveFacts(TFATdrive& drive) {
  std::vector<TDriveFact> facts;
  if (!drive.IsExfat()) return facts;
  const TExfatVolume& volume = *drive.Exfat;
  const TExfatBoot& boot = volume.Boot;

  // The root's own tables: the active FAT's bitmap (a two-FAT volume keeps two),
  // as the opening took it.
  TExfatEntrySet bitmap, upcase;
  bool haveBitmap = false, haveUpcase = false;
  TExfatDirectory root(volume);
  TExfatEntrySet set;
  while (root.Next(set)) {
    if (!set.InUse) continue;
    // The first bitmap in use is taken whichever FAT it serves, as a fallback, and one whose low
    // flag bit equals the active FAT then replaces it. With FAT index 1 active, a set with bit 0
    // is held until the set with bit 1 arrives. Once a matching set is held, one for the other FAT
    // cannot displace it.
    if (set.Kind == TExfatSetKind::Bitmap &&
        (!haveBitmap || (set.BitmapFlags & 1) == boot.ActiveFat())) {
      bitmap = set;
      haveBitmap = true;
    }
    // Here the first table in use wins and later ones are ignored.
    if (set.Kind == TExfatSetKind::Upcase && !haveUpcase) {
      upcase = set;
      haveUpcase = true;
    }
  }

  auto add = [&facts](const char* label, std::string value) {
    facts.push_back({label, std::move(value)});
  };
  // The drive's own counts are converted to volume sectors here. The FAT and heap figures further
  // down are printed as the boot record holds them.
  add("Total sectors:", Number(drive.InVolumeSectors(drive.VolumeSectors)));
  add("Sectors per cluster:", Number(drive.InVolumeSectors(drive.SectorsPerCluster())));
  add("FAT type detected:", FatTypeName(drive.FATType));
  add("Volume label:", volume.Label);
  add("Volume serial number:", ExfatSerialText(boot.VolumeSerialNumber));
  // The high byte is the major number and the low byte the minor: 0x0100 gives "1.00".
  add("File system revision:", Printf("%u.%02u", boot.FileSystemRevision >> 8u,
                                      static_cast<unsigned>(boot.FileSystemRevision & 0xFF)));
  add("Volume flags:", ExfatVolumeFlagsText(boot));
  std::string region = volume.Region.UsedBackup ? "backup, sectors 12-23" : "main";
  // The note says what was wrong with the main region, and with the backup.
  if (!volume.Region.Note.empty()) region += " (" + volume.Region.Note + ")";
  add("Boot region:", region);
  add("Bytes per sector:",
      Number(boot.BytesPerSector()) + " (shift " + Number(boot.BytesPerSectorShift) + ")");
  add("FAT offset:", Number(boot.FatOffset));
  add("FAT copies:", Number(boot.NumberOfFats));
  add("FAT length:", Number(boot.FatLength));
  add("Cluster heap offset:", Number(boot.ClusterHeapOffset));
  add("Root cluster:", Number(boot.FirstClusterOfRootDirectory));
  add("Clusters:", Number(boot.ClusterCount));
  add("Bytes per cluster:",
      Number(boot.BytesPerCluster()) + " (shift " + Number(boot.SectorsPerClusterShift) + ")");
  // exFAT stores 0xFF when the percentage is not available, so values above 100 are not shown as a
  // figure.
  add("Percent in use:",
      boot.PercentInUse <= 100 ? Number(boot.PercentInUse) + "%" : std::string("not kept"));
  // Three outcomes are kept apart: no entry in the root, an entry whose bitmap did not load, and a
  // loaded bitmap with its free count.
  std::string bitmapText = "none found";
  if (haveBitmap)
    bitmapText =
        TableText(bitmap) + (volume.Bitmap.Loaded()
                                 ? ", " + Number(volume.Bitmap.FreeCount()) + " free clusters"
                                 : std::string(", unreadable"));
  add("Allocation bitmap:", bitmapText);
  std::string upcaseText = "none found (names compare by ASCII case)";
  if (haveUpcase)
    upcaseText =
        TableText(upcase) +
        (volume.Upcase.FromVolume() ? ", checksum ok" : ", refused (names compare by ASCII case)");
  add("Up-case table:", upcaseText);
  return facts;
}
