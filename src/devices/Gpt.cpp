// GUID partition table reading with both checksums and the backup fallback.
#include "devices/Gpt.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "common/Checksums.h"
#include "common/Endian.h"
#include "common/Format.h"
#include "common/Log.h"
#include "devices/DriveList.h"
#include "devices/PartitionTable.h"
#include "diskfs/Names.h"
#include "diskio/Device.h"

namespace {

// Header fields.
constexpr size_t HdrSignature = 0;
constexpr size_t HdrSize = 12;
constexpr size_t HdrCrc = 16;
constexpr size_t HdrMyLba = 24;
constexpr size_t HdrAlternateLba = 32;
constexpr size_t HdrEntriesLba = 72;
constexpr size_t HdrEntryCount = 80;
constexpr size_t HdrEntrySize = 84;
constexpr size_t HdrEntriesCrc = 88;
// Ninety-two bytes reach just past the last field used here: the entry array checksum at 88 takes
// four bytes. A header that claims less could not hold every field read below.
constexpr uint32_t HdrMinSize = 92;

// Entry fields.
constexpr size_t EntType = 0;
constexpr size_t EntFirstLba = 32;
constexpr size_t EntLastLba = 40;
constexpr size_t EntName = 56;
constexpr size_t EntNameUnits = 36;
// The name at offset 56 takes 36 two-byte units, so it ends at exactly 128. An entry of at least
// this size can be read in full without running into the next one.
constexpr uint32_t EntMinSize = 128;

/// Reads `count` of the device's own sectors from `sector` (its LBAs).
bool ReadDeviceSectors(TDevice& device, uint64_t sector, uint32_t count, uint8_t* out) {
  const uint32_t units = device.UnitsPerSector();
  // Device sectors become 512-byte units here. On a disk with 4096-byte sectors, sector 1 becomes
  // unit 8 and one sector is read as 8 units.
  uint64_t unit = sector * units;
  uint64_t remaining = uint64_t{count} * units;
  while (remaining > 0) {
    if (unit > UINT32_MAX) return false;
    // At most 128 units, or 64 KiB, go into one read, so the count always fits the 16-bit variable
    // and a long entry array is fetched in several steps.
    uint16_t chunk = static_cast<uint16_t>(std::min<uint64_t>(remaining, 128));
    if (!device.ReadSectors(static_cast<uint32_t>(unit), chunk, false, out)) return false;
    unit += chunk;
    remaining -= chunk;
    out += size_t{chunk} * 512;
  }
  return true;
}

/// Reads and checks the header at `sector` and its entry array. False with
/// `why` set when anything does not hold; `alternate` is the header's own
/// pointer to the other copy when at least its checksum held.
bool ReadHeaderAndEntries(TDevice& device, uint64_t sector, TGptTable& table, std::string& why,
                          uint64_t& alternate) {
  // LBAs count in the device's own sectors (4096 bytes on 4Kn disks).
  const uint32_t sectorBytes = 512 * device.UnitsPerSector();
  const uint64_t deviceSectors = device.DeviceSectors();
  // The buffer holds a whole device sector because the header may declare any size up to that, and
  // its checksum runs over the declared size.
  std::vector<uint8_t> headerSector(sectorBytes, 0);
  uint8_t* header = headerSector.data();
  if (sector > UINT32_MAX || sector >= deviceSectors) {
    why = "beyond the device";
    return false;
  }
  if (!ReadDeviceSectors(device, sector, 1, header)) {
    why = "cannot be read";
    return false;
  }
  if (std::memcmp(header + HdrSignature, "EFI PART", 8) != 0) {
    why = "no \"EFI PART\" signature";
    return false;
  }
  uint32_t headerSize = LoadLE32(header + HdrSize);
  // This must come before the checksum: the size is taken from the disk and sets how many bytes
  // Crc32 reads from the one-sector buffer.
  if (headerSize < HdrMinSize || headerSize > sectorBytes) {
    why = Printf("header size %u out of range", headerSize);
    return false;
  }
  uint32_t storedCrc = LoadLE32(header + HdrCrc);
  // The header checksum is computed with its own field set to zero, so the stored value is saved
  // first and the field is then cleared in the buffer.
  StoreLE32(header + HdrCrc, 0);
  if (Crc32(header, headerSize) != storedCrc) {
    why = "header checksum wrong";
    return false;
  }
  // Set as soon as the checksum holds and before the remaining checks, so the caller can still
  // follow the pointer when the header's position or its entries turn out to be wrong.
  alternate = LoadLE64(header + HdrAlternateLba);
  if (LoadLE64(header + HdrMyLba) != sector) {
    why = Printf("header names sector %llu as its own",
                 static_cast<unsigned long long>(LoadLE64(header + HdrMyLba)));
    return false;
  }
  const uint64_t entriesLba = LoadLE64(header + HdrEntriesLba);
  const uint32_t entryCount = LoadLE32(header + HdrEntryCount);
  const uint32_t entrySize = LoadLE32(header + HdrEntrySize);
  if (entrySize < EntMinSize || entrySize > GptMaxEntrySize || entrySize % 8 != 0) {
    why = Printf("entry size %u out of range", entrySize);
    return false;
  }
  // The product is taken in 64 bits and limited separately, since both factors can be within range
  // and still ask for too much: 16384 entries of 128 bytes make 2 MiB and pass, while 16384 of 512
  // bytes make 8 MiB and fail.
  if (entryCount == 0 || entryCount > GptMaxEntries ||
      uint64_t{entryCount} * entrySize > GptMaxArrayBytes) {
    why = Printf("entry count %u out of range", entryCount);
    return false;
  }
  const uint64_t arrayBytes = uint64_t{entryCount} * entrySize;
  // Rounds up to whole sectors. The 16384 bytes of 128 entries of 128 bytes take 32 sectors of 512
  // bytes or 4 sectors of 4096.
  const uint32_t arraySectors = static_cast<uint32_t>((arrayBytes + sectorBytes - 1) / sectorBytes);
  // The order of the tests matters. Once the start is known to lie inside the device, the
  // subtraction cannot wrap, and once the array fits, the sum in the last test cannot overflow.
  // That last test refuses an array that would cover the header's own sector.
  if (entriesLba < 1 || entriesLba >= deviceSectors || deviceSectors - entriesLba < arraySectors ||
      (entriesLba <= sector && sector < entriesLba + arraySectors)) {
    why = Printf("entry array at sector %llu does not fit the device",
                 static_cast<unsigned long long>(entriesLba));
    return false;
  }
  std::vector<uint8_t> entries(size_t{arraySectors} * sectorBytes);
  if (!ReadDeviceSectors(device, entriesLba, arraySectors, entries.data())) {
    why = "entry array cannot be read";
    return false;
  }
  // The checksum covers only the bytes of the entries, not the padding that fills the last sector
  // read.
  if (Crc32(entries.data(), arrayBytes) != LoadLE32(header + HdrEntriesCrc)) {
    why = "entry array checksum wrong";
    return false;
  }

  // The table is written only after every check has passed, so a failed attempt leaves nothing
  // behind for the next candidate header.
  table.HeaderSector = sector;
  table.Partitions.clear();
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint8_t* e = entries.data() + size_t{i} * entrySize;
    TGptPartition partition;
    std::copy(e + EntType, e + EntType + 16, partition.TypeGuid.begin());
    if (std::all_of(partition.TypeGuid.begin(), partition.TypeGuid.end(),
                    [](uint8_t b) { return b == 0; }))
      continue;
    partition.FirstSector = LoadLE64(e + EntFirstLba);
    partition.LastSector = LoadLE64(e + EntLastLba);
    partition.Name = Utf16LeToUtf8(e + EntName, EntNameUnits);
    // The slot number is kept because unused slots are left out of the list, so a partition's
    // place in the vector can differ from its place on disk.
    partition.Index = i;
    table.Partitions.push_back(std::move(partition));
  }
  return true;
}

// Appends one code point in one to four bytes; U+00E9, for example, becomes C3 A9. The value is
// not checked here: the caller has already joined or replaced surrogates.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

const TGuid GptEfiSystemType = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const TGuid GptBasicDataType = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

bool HasProtectiveEntry(const uint8_t* sector0) {
  // The four 16-byte entries start at 0x1BE with the type in their fifth byte, so the bytes tested
  // are at 0x1C2, 0x1D2, 0x1E2 and 0x1F2.
  for (int i = 0; i < 4; ++i)
    if (sector0[0x1BE + i * 16 + 4] == GptProtectiveType) return true;
  return false;
}

std::string Utf16LeToUtf8(const uint8_t* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = LoadLE16(units + 2 * i);
    if (c == 0) break;
    // The bound on the next index keeps a high surrogate in the last unit from reading past the
    // field. A valid pair is joined and uses up two units: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200, which is U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      uint32_t low = LoadLE16(units + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only the unpaired unit itself is replaced. The unit after it has not been consumed and is
    // decoded on its own in the next round.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

std::string GuidText(const TGuid& g) {
  return Printf("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
}

bool ReadGpt(TDevice& device, TGptTable& table) {
  table = TGptTable{};
  // With at least three sectors the last one is sector 2 or higher, so the backup position can
  // never be the primary header's sector.
  if (device.DeviceSectors() < 3) return false;
  std::string why;
  uint64_t alternate = 0;
  if (ReadHeaderAndEntries(device, 1, table, why, alternate)) {
    LogMessage(Printf("GPT: primary header at sector 1, %zu partition entries in use",
                      table.Partitions.size()),
               1);
    return true;
  }
  // The backup header sits at the disk's last sector; a primary header whose
  // checksum held may name another place (a disk that was grown).
  const uint64_t last = device.DeviceSectors() - 1u;
  std::vector<uint64_t> candidates = {last};
  // The value is still 0 when the primary's checksum failed, which leaves the last sector as the
  // only candidate. The other tests drop the primary's own sector, a repeat of the last sector and
  // places outside the device.
  if (alternate > 1 && alternate != last && alternate < device.DeviceSectors())
    candidates.push_back(alternate);
  for (uint64_t sector : candidates) {
    std::string backupWhy;
    uint64_t ignored = 0;
    if (ReadHeaderAndEntries(device, sector, table, backupWhy, ignored)) {
      table.UsedBackup = true;
      LogMessage("GPT: primary header or its entries damaged (" + why +
                     "); using the backup header at sector " + std::to_string(sector),
                 1);
      return true;
    }
    LogMessage(Printf("GPT: backup header at sector %llu unusable (%s)",
                      static_cast<unsigned long long>(sector), backupWhy.c_str()),
               1);
  }
  LogMessage("GPT: primary header unusable (" + why + ") and no sound backup", 1);
  return false;
}

// ------------------------------------------------------ drives of the table

namespace {

/// Partition names by "device path@start sector", refreshed at each table read.
std::map<std::string, std::string>& PartitionNames() {
  static std::map<std::string, std::string> names;
  return names;
}

// The start counts in 512-byte units, not device sectors, so that it matches the StartSector by
// which DriveLabel looks the name up.
std::string NameKey(const std::string& devicePath, uint32_t startSector) {
  return devicePath + "@" + std::to_string(startSector);
}

}  // namespace

std::string GptPartitionName(const std::string& devicePath, uint32_t startSector) {
  auto it = PartitionNames().find(NameKey(devicePath, startSector));
  return it == PartitionNames().end() ? std::string() : it->second;
}

std::string DriveLabel(const TCustomDrive& drive) {
  std::string label = drive.Caption;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  // Trailing blanks are already gone here, so a padded "NO NAME" compares equal. If no partition
  // name is found either, "NO NAME" itself is returned.
  if ((label.empty() || label == "NO NAME") && drive.Device) {
    std::string name = GptPartitionName(drive.Device->Path, drive.StartSector);
    if (!name.empty()) return name;
  }
  return label;
}

bool ReadGuidPartitionTable(TDriveList& drives, TDevice& device) {
  TGptTable table;
  if (!ReadGpt(device, table)) return false;
  std::vector<uint8_t> first(std::max<size_t>(512, device.SectorBytes()), 0);
  for (const TGptPartition& p : table.Partitions) {
    const std::string where =
        "GPT entry " + std::to_string(p.Index + 1) + " (" + GuidText(p.TypeGuid) + ")";
    // The last sector is inclusive, so it must be below the sector count. These tests also keep
    // the length computed below from wrapping and refuse a partition that would start at sector 0.
    if (p.LastSector < p.FirstSector || p.FirstSector == 0 ||
        p.LastSector >= device.DeviceSectors()) {
      LogMessage(where + ": sectors " + std::to_string(p.FirstSector) + "-" +
                     std::to_string(p.LastSector) + " outside the device; skipped",
                 1);
      continue;
    }
    // The FAT layer addresses 32-bit 512-byte units (TotalSectors is clamped likewise).
    const uint64_t units = device.UnitsPerSector();
    // With 4096-byte sectors, units is 8: a partition at sector 536870911 starts at unit
    // 4294967288 and is kept, while one at the next sector would need unit 4294967296 and is
    // skipped.
    if (p.FirstSector * units > UINT32_MAX) {
      LogMessage(where + ": starts beyond 32-bit sectors; skipped", 1);
      continue;
    }
    const uint32_t start = static_cast<uint32_t>(p.FirstSector * units);
    // The added 1 accounts for the inclusive end: sectors 2048 to 4095 are 2048 sectors, or 16384
    // units when each holds 4096 bytes. A longer partition than 32 bits can count is cut to the
    // maximum rather than skipped.
    const uint32_t size = static_cast<uint32_t>(
        std::min<uint64_t>((p.LastSector - p.FirstSector + 1) * units, UINT32_MAX));
    const bool known = p.TypeGuid == GptEfiSystemType || p.TypeGuid == GptBasicDataType;
    // An exFAT volume counts by its backup boot region too, its main one gone.
    const bool fatBoot = (device.ReadSectors(start, 1, false, first.data()) &&
                          IsWholeMediumBootSector(first.data())) ||
                         HoldsExfatVolume(device, start);
    if (!fatBoot) {
      if (!known) continue;
      // Basic data partitions often hold NTFS, which is no drive of ours.
      if (std::memcmp(first.data() + 3, "NTFS    ", 8) == 0) {
        LogMessage(where + ": holds NTFS; skipped", 1);
        continue;
      }
    }
    LogMessage(where + ": drive at sector " + std::to_string(p.FirstSector) + ", " +
                   std::to_string(p.LastSector - p.FirstSector + 1) + " sectors",
               1);
    // An unnamed partition is stored too, with an empty name that replaces an older one at the
    // same start; DriveLabel treats it as no name.
    PartitionNames()[NameKey(device.Path, start)] = p.Name;
    // A damaged boot sector in an EFI or basic data partition is still a drive to
    // recover from; what is wrong with it goes to the log only.
    drives.AddDrive(device, start, start, size, 0, !fatBoot);
  }
  // True means that a sound table was read, even when none of its partitions became a drive.
  return true;
}
