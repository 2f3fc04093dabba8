// In-memory FAT image builder and the damaged images named after their fault.
#include "support/ImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/Endian.h"
#include "common/Text.h"

std::unique_ptr<TDevice> MakeMemoryDevice(const std::vector<uint8_t>& image) {
  auto device = std::make_unique<TDevice>();
  device->Source = MakeMemorySource(image.data(), image.size(), "memory");
  device->Caption = "memory";
  device->DeviceKind = 0;
  device->MediaType = 3;
  device->BytesPerSector = 512;
  // Only whole 512-byte sectors count; a shorter tail lies outside the device.
  device->TotalSectors = static_cast<uint32_t>(image.size() / 512);
  device->DeviceNumber = 0x80;
  return device;
}

// Treats the device as one volume that starts at sector 0, with no partition table in front. The
// drive keeps a plain pointer to `device`, which must therefore outlive it.
std::unique_ptr<TFATdrive> OpenWholeDrive(TDevice& device, bool quiet) {
  auto drive = std::make_unique<TFATdrive>();
  drive->Device = &device;
  drive->DriveFlags = 0;
  drive->BootSector = 0;
  drive->StartSector = 0;
  drive->SectorCount = device.TotalSectors;
  drive->ReadBootSector(quiet);
  return drive;
}

// A FAT32 root directory is a cluster chain, so it gets no fixed root entries. The other types get
// 512 entries, which fill 32 sectors of 512 bytes. The builder comes back formatted and ready for
// files.
TImageBuilder TImageBuilder::Make(uint8_t fatType, uint32_t clusters, uint8_t sectorsPerCluster) {
  TParams params;
  params.FatType = fatType;
  params.ClusterCount = clusters;
  params.SectorsPerCluster = sectorsPerCluster;
  params.RootEntries = fatType == FatType32 ? 0 : 512;
  params.ReservedSectors = fatType == FatType32 ? 32 : 1;
  TImageBuilder builder(params);
  builder.Format();
  return builder;
}

// Two entries are added because clusters 0 and 1 have FAT entries but no data. For FAT12, 1000
// clusters need 1002 entries of 12 bits, 1503 bytes, so 3 sectors of 512 bytes. For FAT16, 5000
// clusters need 10004 bytes, so 20 sectors.
uint32_t TImageBuilder::SectorsPerFATNeeded(uint32_t clusters) const {
  const uint64_t entries = uint64_t{clusters} + 2;
  uint64_t bytes = 0;
  switch (Params.FatType) {
    case FatType12:
      bytes = (entries * 3 + 1) / 2;
      break;
    case FatType16:
      bytes = entries * 2;
      break;
    default:
      bytes = entries * 4;
      break;
  }
  return static_cast<uint32_t>((bytes + Params.BytesPerSector - 1) / Params.BytesPerSector);
}

// Rounds up to whole sectors. With no root entries the result is 0, so FAT32 data starts right
// behind the FATs.
uint32_t TImageBuilder::RootDirSectors() const {
  return (Params.RootEntries * 32u + Params.BytesPerSector - 1) / Params.BytesPerSector;
}

uint32_t TImageBuilder::RootDirSector() const {
  return Params.ReservedSectors + Params.NumFATs * FatSectors;
}

uint32_t TImageBuilder::FirstDataSector() const {
  return RootDirSector() + RootDirSectors();
}

uint32_t TImageBuilder::ClusterCount() const {
  return Clusters;
}

// Data clusters are numbered from 2, so cluster 2 lies at the first data sector. A smaller number
// would wrap in the subtraction.
uint64_t TImageBuilder::ClusterOffset(uint32_t cluster) const {
  return (uint64_t{FirstDataSector()} + uint64_t{cluster - 2} * Params.SectorsPerCluster) *
         Params.BytesPerSector;
}

uint8_t* TImageBuilder::SectorData(uint32_t sector) {
  // The checked access throws when the sector starts beyond the image.
  return &Image.at(uint64_t{sector} * Params.BytesPerSector);
}

// Lays out an empty volume and discards whatever the image held. With TotalSectors at 0 the size
// follows from the wanted cluster count; otherwise the cluster count follows from the size. The
// first way also stores TotalSectors, so a second call on the same builder takes the other path.
void TImageBuilder::Format() {
  // Must precede RootDirSectors, which would otherwise reserve a fixed root area on FAT32.
  if (Params.FatType == FatType32) Params.RootEntries = 0;
  const uint32_t rootSectors = RootDirSectors();
  if (Params.TotalSectors == 0) {
    Clusters = Params.ClusterCount;
    FatSectors = Params.SectorsPerFAT != 0 ? Params.SectorsPerFAT : SectorsPerFATNeeded(Clusters);
    Params.TotalSectors = Params.ReservedSectors + Params.NumFATs * FatSectors + rootSectors +
                          Clusters * Params.SectorsPerCluster;
  } else {
    // The FAT size depends on the cluster count and the other way round; shrink
    // the estimate until both agree.
    const uint32_t fixed = Params.ReservedSectors + rootSectors;
    // The first estimate ignores the FATs and is therefore too high. Take FAT16 with 10000 sectors
    // of 512 bytes, 33 of them fixed, two FATs and one sector per cluster: 9967 clusters ask for
    // 39 sectors per FAT, which leaves 9889; these need 39 again, so the loop stops.
    uint32_t clusters = (Params.TotalSectors - fixed) / Params.SectorsPerCluster;
    for (int i = 0; i < 64; ++i) {
      FatSectors = Params.SectorsPerFAT != 0 ? Params.SectorsPerFAT : SectorsPerFATNeeded(clusters);
      const uint32_t next =
          (Params.TotalSectors - fixed - Params.NumFATs * FatSectors) / Params.SectorsPerCluster;
      if (next == clusters) break;
      clusters = next;
    }
    Clusters = clusters;
  }
  Image.assign(uint64_t{Params.TotalSectors} * Params.BytesPerSector, 0);
  // Allocation starts over at the first data cluster, and the slot counters and cluster lists of
  // earlier directories are dropped with the old image.
  NextFree = 2;
  NextSlot.clear();
  DirClusters.clear();

  uint8_t* boot = Image.data();
  boot[0] = 0xEB;
  boot[1] = 0x3C;
  boot[2] = 0x90;
  std::string oem = Params.OEMName;
  oem.resize(8, ' ');
  std::memcpy(boot + BS_OEMName, oem.data(), 8);
  StoreLE16(boot + BPB_BytsPerSec, Params.BytesPerSector);
  boot[BPB_SecPerClus] = Params.SectorsPerCluster;
  StoreLE16(boot + BPB_RsvdSecCnt, Params.ReservedSectors);
  boot[BPB_NumFATs] = Params.NumFATs;
  StoreLE16(boot + BPB_RootEntCnt, Params.RootEntries);
  // The 16-bit field holds at most 65535 sectors. When the 32-bit field is used instead, the short
  // one stays zero from the fill above.
  if (Params.TotalSectors < 65536 && Params.FatType != FatType32) {
    StoreLE16(boot + BPB_TotSec16, static_cast<uint16_t>(Params.TotalSectors));
  } else {
    StoreLE32(boot + BPB_TotSec32, Params.TotalSectors);
  }
  boot[BPB_Media] = Params.Media;
  StoreLE16(boot + 0x18, 63);
  StoreLE16(boot + 0x1A, 255);
  std::string label = Params.Label;
  label.resize(11, ' ');
  // The boot sector layouts part after the common fields, so the FAT size, serial number, label
  // and type text sit at different offsets on FAT32.
  if (Params.FatType == FatType32) {
    StoreLE32(boot + BPB_FATSz32, FatSectors);
    StoreLE32(boot + BPB_RootClus, Params.RootCluster);
    StoreLE16(boot + 0x30, 1);
    StoreLE16(boot + 0x32, 6);
    boot[0x40] = 0x80;
    boot[0x42] = 0x29;
    StoreLE32(boot + 0x43, 0x12345678);
    std::memcpy(boot + BS_VolLab32, label.data(), 11);
    std::memcpy(boot + 0x52, "FAT32   ", 8);
  } else {
    StoreLE16(boot + BPB_FATSz16, static_cast<uint16_t>(FatSectors));
    boot[0x24] = 0x80;
    boot[0x26] = 0x29;
    StoreLE32(boot + 0x27, 0x12345678);
    std::memcpy(boot + BS_VolLab16, label.data(), 11);
    std::memcpy(boot + 0x36, Params.FatType == FatType12 ? "FAT12   " : "FAT16   ", 8);
  }
  boot[510] = 0x55;
  boot[511] = 0xAA;

  // Entry 0 repeats the media byte with the bits above it set: media 0xF8 gives 0xFF8 on FAT12 and
  // 0xFFF8 on FAT16.
  const uint32_t mediaEntry = Params.FatType == FatType12   ? 0xF00u | Params.Media
                              : Params.FatType == FatType16 ? 0xFF00u | Params.Media
                                                            : 0x0FFFFF00u | Params.Media;
  for (uint32_t copy = 0; copy < Params.NumFATs; ++copy) {
    SetFATEntry(0, mediaEntry, copy);
    SetFATEntry(1, EndMark(), copy);
  }
  // The FAT32 root occupies an ordinary cluster. It needs an end mark in the FAT, a cluster list
  // for RecordOffset, and a reservation so that no file is placed on it. With root cluster 2,
  // allocation starts at 3.
  if (Params.FatType == FatType32) {
    SetFAT(Params.RootCluster, EndMark());
    DirClusters[Params.RootCluster] = {Params.RootCluster};
    ReserveUpTo(Params.RootCluster);
  }
}

void TImageBuilder::SetBoot8(size_t offset, uint8_t value) {
  Image.at(offset) = value;
}
void TImageBuilder::SetBoot16(size_t offset, uint16_t value) {
  // The checked access is made on the last byte of the value, so a write that would run over the
  // end of the image throws before anything is stored. The 32-bit setter and SetFATEntry use the
  // same form.
  StoreLE16(&Image.at(offset + 1) - 1, value);
}
void TImageBuilder::SetBoot32(size_t offset, uint32_t value) {
  StoreLE32(&Image.at(offset + 3) - 3, value);
}

// The highest value of each entry width, which ends a cluster chain.
uint32_t TImageBuilder::EndMark() const {
  switch (Params.FatType) {
    case FatType12:
      return 0xFFF;
    case FatType16:
      return 0xFFFF;
    default:
      return 0x0FFFFFFF;
  }
}

void StoreFatEntry(uint8_t* fat, uint8_t fatType, uint32_t index, uint32_t value) {
  switch (fatType) {
    case FatType32:
      StoreLE32(fat + size_t{index} * 4, value);
      break;
    case FatType16:
      StoreLE16(fat + size_t{index} * 2, static_cast<uint16_t>(value));
      break;
    default: {
      uint8_t* at = fat + index + index / 2;
      const uint16_t word = LoadLE16(at);
      StoreLE16(at, (index & 1) ? static_cast<uint16_t>((word & 0x000F) | (value << 4))
                                : static_cast<uint16_t>((word & 0xF000) | (value & 0xFFF)));
    }
  }
}

void TImageBuilder::SetFATEntry(uint32_t cluster, uint32_t value, uint32_t copy) {
  const uint64_t base =
      (uint64_t{Params.ReservedSectors} + uint64_t{copy} * FatSectors) * Params.BytesPerSector;
  switch (Params.FatType) {
    case FatType12: {
      const uint64_t at = base + cluster + cluster / 2;
      uint16_t word = LoadLE16(&Image.at(at + 1) - 1);
      if ((cluster & 1) != 0) {
        word = static_cast<uint16_t>((word & 0x000F) | ((value & 0xFFF) << 4));
      } else {
        word = static_cast<uint16_t>((word & 0xF000) | (value & 0xFFF));
      }
      StoreLE16(&Image[at], word);
      break;
    }
    case FatType16:
      StoreLE16(&Image.at(base + uint64_t{2} * cluster + 1) - 1, static_cast<uint16_t>(value));
      break;
    default: {
      uint8_t* p = &Image.at(base + uint64_t{4} * cluster + 3) - 3;
      StoreLE32(p, (LoadLE32(p) & 0xF0000000u) | (value & 0x0FFFFFFF));
      break;
    }
  }
}

// A negative `copy` writes the value to every FAT, while zero or more picks a single one.
void TImageBuilder::SetFAT(uint32_t cluster, uint32_t value, int copy) {
  if (copy >= 0) {
    SetFATEntry(cluster, value, static_cast<uint32_t>(copy));
    return;
  }
  for (uint32_t c = 0; c < Params.NumFATs; ++c) SetFATEntry(cluster, value, c);
}

uint32_t TImageBuilder::GetFAT(uint32_t cluster, int copy) const {
  const uint64_t base =
      (uint64_t{Params.ReservedSectors} + uint64_t(copy) * FatSectors) * Params.BytesPerSector;
  switch (Params.FatType) {
    case FatType12: {
      const uint64_t at = base + cluster + cluster / 2;
      const uint16_t word = LoadLE16(&Image.at(at + 1) - 1);
      return (cluster & 1) != 0 ? word >> 4 : word & 0xFFF;
    }
    case FatType16:
      return LoadLE16(&Image.at(base + uint64_t{2} * cluster));
    default:
      return LoadLE32(&Image.at(base + uint64_t{4} * cluster)) & 0x0FFFFFFF;
  }
}

// Links the clusters in the order given, in all FAT copies; they need not be adjacent. {5, 6, 9}
// stores 6 in entry 5, 9 in entry 6 and the end mark in entry 9. An empty list changes nothing.
void TImageBuilder::SetChain(const std::vector<uint32_t>& clusters) {
  for (size_t i = 0; i < clusters.size(); ++i) {
    SetFAT(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : EndMark());
  }
}

// Finds `count` adjacent free clusters from NextFree on, or throws. The FAT is only read here: the
// caller writes the chain, and until then just NextFree keeps the run from being handed out again.
std::vector<uint32_t> TImageBuilder::AllocateClusters(uint32_t count) {
  std::vector<uint32_t> run;
  // The last valid number is Clusters + 1, because numbering starts at 2.
  for (uint32_t c = NextFree; c <= Clusters + 1 && run.size() < count; ++c) {
    if (GetFAT(c) != 0) {
      // A used cluster breaks the run. If 3 is taken, a request for two clusters starting at 2
      // gives up 2 and returns 4 and 5.
      run.clear();
      continue;
    }
    run.push_back(c);
  }
  if (run.size() < count) throw std::runtime_error("image builder: no room for the clusters");
  // Skipped gaps are not revisited. A request for no clusters leaves the position alone.
  NextFree = run.empty() ? NextFree : run.back() + 1;
  return run;
}

void TImageBuilder::ReserveUpTo(uint32_t cluster) {
  // Moves forward only, so reserving a low cluster cannot reopen ones already handed out.
  NextFree = std::max(NextFree, cluster + 1);
}

// Fills the clusters in list order and leaves the FAT alone. The rest of a partly filled last
// cluster keeps its old bytes. The length is checked at the end, so data that is too long has
// filled all the clusters by the time it throws.
void TImageBuilder::WriteData(const std::vector<uint32_t>& clusters,
                              const std::vector<uint8_t>& data) {
  const uint32_t clusterBytes = BytesPerCluster();
  size_t done = 0;
  for (uint32_t cluster : clusters) {
    if (done >= data.size()) break;
    const size_t piece = std::min<size_t>(clusterBytes, data.size() - done);
    std::memcpy(&Image.at(ClusterOffset(cluster)), data.data() + done, piece);
    done += piece;
  }
  if (done < data.size()) throw std::runtime_error("image builder: data longer than its clusters");
}

TDirRef TImageBuilder::Root() const {
  // Cluster 0 stands for the fixed root area of FAT12 and FAT16; RecordOffset relies on this.
  return TDirRef{Params.FatType == FatType32 ? Params.RootCluster : 0};
}

// The name is padded with spaces or cut to 11 bytes and must already be in directory form, without
// a dot. The first cluster is split over two fields: 0x12345 is stored as 1 in the high one and
// 0x2345 in the low one. Fields not set here stay zero.
TDirEntry TImageBuilder::MakeEntry(const std::string& name11, uint8_t attributes,
                                   uint32_t firstCluster, uint32_t size, uint16_t time,
                                   uint16_t date) {
  TDirEntry entry{};
  std::string name = name11;
  name.resize(11, ' ');
  std::memcpy(entry.data(), name.data(), 11);
  entry[DIR_Attr] = attributes;
  StoreLE16(&entry[DIR_FstClusHI], static_cast<uint16_t>(firstCluster >> 16));
  StoreLE16(&entry[DIR_WrtTime], time);
  StoreLE16(&entry[DIR_WrtDate], date);
  StoreLE16(&entry[DIR_FstClusLO], static_cast<uint16_t>(firstCluster));
  StoreLE32(&entry[DIR_FileSize], size);
  return entry;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256. For a name starting "AB",
// 0x41 rotates to 0xA0, and adding 0x42 gives 0xE2. It reads exactly 11 bytes.
uint8_t TImageBuilder::ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

uint64_t TImageBuilder::RecordOffset(TDirRef dir, uint32_t index) const {
  if (dir.Cluster == 0) {
    if (index >= Params.RootEntries) throw std::runtime_error("image builder: root area full");
    return uint64_t{RootDirSector()} * Params.BytesPerSector + uint64_t{index} * DirEntrySize;
  }
  const auto found = DirClusters.find(dir.Cluster);
  // A directory without a recorded list is taken to be one cluster long. The list is used instead
  // of the FAT, so damaging a chain does not change where records are written.
  const std::vector<uint32_t> clusters =
      found != DirClusters.end() ? found->second : std::vector<uint32_t>{dir.Cluster};
  const uint32_t perCluster = BytesPerCluster() / DirEntrySize;
  // With 512-byte clusters there are 16 records in each, so index 20 is slot 4 of the second
  // cluster.
  const uint32_t which = index / perCluster;
  if (which >= clusters.size()) throw std::runtime_error("image builder: directory full");
  return ClusterOffset(clusters[which]) + uint64_t{index % perCluster} * DirEntrySize;
}

void TImageBuilder::AddRecord(TDirRef dir, const TDirEntry& entry) {
  // The counter of a directory not used before starts at 0. Records are only appended, and slots
  // of deleted entries are not reused.
  const uint32_t index = NextSlot[dir.Cluster]++;
  std::memcpy(&Image.at(RecordOffset(dir, index)), entry.data(), DirEntrySize);
}

void TImageBuilder::AddLongNameEntry(TDirRef dir, const std::string& longName, TDirEntry shortEntry,
                                     bool deleted) {
  AddLongNameUnits(dir, Utf16Of(longName), shortEntry, deleted);
}

std::vector<uint16_t> TImageBuilder::Utf16Of(const std::string& name) {
  std::vector<uint16_t> units;
  for (char32_t c : CodePointsOf(name)) {
    // This range must be tested before the general case, which would store the marker value
    // itself: 0xDCE9 becomes 0xE9.
    if (c >= 0xDC80 && c <= 0xDCFF) {
      units.push_back(static_cast<uint16_t>(c - 0xDC00));  // not UTF-8: a Latin-1 byte
    } else if (c >= 0x10000) {
      // Characters above 0xFFFF become a surrogate pair. For 0x1F600 the remainder 0xF600 splits
      // into 0xD83D and 0xDE00.
      units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
  }
  return units;
}

void TImageBuilder::AddLongNameUnits(TDirRef dir, const std::vector<uint16_t>& nameUnits,
                                     TDirEntry shortEntry, bool deleted) {
  // Taken while the short name is still whole. The deletion mark set below replaces its first
  // byte, yet the records keep the checksum of the original name.
  const uint8_t checksum = ShortNameChecksum(shortEntry.data());
  // Each record holds 13 units, rounded up. A name of 13 units fills one record and gets no zero
  // unit; one of 14 takes two records, with a zero and 11 units of padding.
  const size_t count = (nameUnits.size() + 12) / 13;
  // Units of the name, then one zero unit when there is room, then 0xFFFF padding.
  std::vector<uint16_t> units(count * 13, 0xFFFF);
  std::copy(nameUnits.begin(), nameUnits.end(), units.begin());
  if (nameUnits.size() < units.size()) units[nameUnits.size()] = 0;
  // The last part of the name is written first and carries the 0x40 flag, so part 1 ends up
  // directly before the short entry.
  for (size_t n = count; n >= 1; --n) {
    TDirEntry record{};
    record[0] = static_cast<uint8_t>(n | (n == count ? 0x40 : 0));
    record[DIR_Attr] = AttrLongName;
    record[LDIR_Chksum] = checksum;
    const uint16_t* part = &units[(n - 1) * 13];
    int k = 0;
    // The 13 units are spread as 5, 6 and 2 around the attribute, checksum and cluster fields,
    // which must not be overwritten.
    for (size_t at = 1; at < 11; at += 2) StoreLE16(&record[at], part[k++]);
    for (size_t at = 14; at < 26; at += 2) StoreLE16(&record[at], part[k++]);
    for (size_t at = 28; at < 32; at += 2) StoreLE16(&record[at], part[k++]);
    if (deleted) record[0] = 0xE5;
    AddRecord(dir, record);
  }
  if (deleted) shortEntry[0] = 0xE5;
  AddRecord(dir, shortEntry);
}

// Stores the data first and the directory entry last, and returns the first cluster. An empty file
// takes no cluster and returns 0. A deleted file keeps its data, size and first cluster, but its
// chain is never written, so the FAT shows the clusters as free. Later files still do not
// overwrite them, because NextFree has moved past.
uint32_t TImageBuilder::AddFile(TDirRef dir, const std::string& name11,
                                const std::vector<uint8_t>& data, const std::string& longName,
                                bool deleted) {
  const uint32_t clusterBytes = BytesPerCluster();
  const auto count = static_cast<uint32_t>((data.size() + clusterBytes - 1) / clusterBytes);
  std::vector<uint32_t> clusters;
  if (count > 0) {
    clusters = AllocateClusters(count);
    WriteData(clusters, data);
    if (!deleted) SetChain(clusters);
  }
  const uint32_t first = clusters.empty() ? 0 : clusters.front();
  TDirEntry entry = MakeEntry(name11, AttrArchive, first, static_cast<uint32_t>(data.size()));
  if (!longName.empty()) {
    AddLongNameEntry(dir, longName, entry, deleted);
  } else {
    if (deleted) entry[0] = 0xE5;
    AddRecord(dir, entry);
  }
  return first;
}

// `clusters` must be at least 1, since the first one identifies the directory. The returned
// reference also works for a deleted directory: its cluster list is kept here after the FAT
// entries are cleared, so records can still be added to it.
TDirRef TImageBuilder::AddDirectory(TDirRef parent, const std::string& name11, uint32_t clusters,
                                    const std::string& longName, bool deleted) {
  const std::vector<uint32_t> own = AllocateClusters(clusters);
  for (uint32_t c : own) {
    std::fill_n(Image.begin() + static_cast<std::ptrdiff_t>(ClusterOffset(c)), BytesPerCluster(),
                0);
  }
  // Until the chain is written, keep later allocations away from these clusters.
  SetChain(own);
  const TDirRef dir{own.front()};
  DirClusters[dir.Cluster] = own;
  NextSlot[dir.Cluster] = 0;
  // The ".." entry holds 0 when the parent is the root, even on FAT32, where the root has a
  // cluster number of its own.
  const uint32_t parentCluster = parent.Cluster == Root().Cluster ? 0 : parent.Cluster;
  AddRecord(dir, MakeEntry(".", AttrDirectory, dir.Cluster, 0));
  AddRecord(dir, MakeEntry("..", AttrDirectory, parentCluster, 0));
  TDirEntry entry = MakeEntry(name11, AttrDirectory, dir.Cluster, 0);
  if (!longName.empty()) {
    AddLongNameEntry(parent, longName, entry, deleted);
  } else {
    if (deleted) entry[0] = 0xE5;
    AddRecord(parent, entry);
  }
  if (deleted) {
    // Frees the clusters in the FAT but leaves the records in them, as with a deleted file.
    for (uint32_t c : own) SetFAT(c, 0);
  }
  return dir;
}

// Changes only where later records are placed. The FAT chain and the next free slot stay as they
// are, so the caller sets a matching chain if one is wanted.
void TImageBuilder::SetDirectoryClusters(TDirRef dir, const std::vector<uint32_t>& clusters) {
  DirClusters[dir.Cluster] = clusters;
}

namespace DamagedImages {

TImageBuilder Fat12EntryStraddlingSector() {
  TImageBuilder image = TImageBuilder::Make(FatType12, 1000, 1);
  // Entry 341 starts at byte 341 + 170 = 511, the last byte of the first FAT sector.
  image.ReserveUpTo(339);
  std::vector<uint8_t> data(3 * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + 'A');
  // Allocation starts at 340, so the three clusters are 340, 341 and 342, and the link from 341 to
  // 342 is the entry split between two FAT sectors. Each cluster is filled with its own letter, A
  // to C, so a wrong link shows in the content.
  image.AddFile(image.Root(), "STRADDLEBIN", data);
  return image;
}

// The type written and the cluster count are chosen separately, which allows counts on either side
// of the limits: FAT16 begins at 4085 clusters and FAT32 at 65525.
TImageBuilder WithClusterCount(uint8_t fatType, uint32_t clusters) {
  return TImageBuilder::Make(fatType, clusters, 1);
}

TImageBuilder ZeroSectorsPerCluster() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  // Only the byte in the image changes. The builder keeps its own value in Params, so the areas
  // stay where Format put them.
  image.SetBoot8(BPB_SecPerClus, 0);
  return image;
}

TImageBuilder ZeroBytesPerSector() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  image.SetBoot16(BPB_BytsPerSec, 0);
  return image;
}

TImageBuilder AreasLargerThanVolume() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  // Ten sectors are fewer than a single FAT takes here, which is 20 at 512 bytes per sector.
  image.SetBoot16(BPB_TotSec16, 10);
  return image;
}

TImageBuilder LoopingFatChain() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  const std::vector<uint32_t> clusters = image.AllocateClusters(3);
  std::vector<uint8_t> data(3 * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + '1');
  image.WriteData(clusters, data);
  image.SetChain(clusters);
  // Replaces the end mark that SetChain has just written, so it must come after it.
  image.SetFAT(clusters.back(), clusters.front());
  // The size claims 64 clusters of 512 bytes while the chain has three, so a reader that trusts
  // the size would go round 21 times and then read one cluster more.
  image.AddRecord(image.Root(),
                  TImageBuilder::MakeEntry("LOOP    BIN", AttrArchive, clusters.front(), 64 * 512));
  return image;
}

TImageBuilder DirectoryContainingItself() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  const TDirRef self = image.AddDirectory(image.Root(), "SELF", 2);
  // INNER carries the first cluster of SELF, so entering it leads back into the same directory.
  image.AddRecord(self, TImageBuilder::MakeEntry("INNER", AttrDirectory, self.Cluster, 0));
  // Fill both clusters so that no end-of-directory record stops the reader.
  for (int i = 0; i < 29; ++i) {
    // Counting from 100 keeps the number at three digits and the name at exactly 11 characters.
    // With ".", ".." and INNER, the 29 files make 32 records, two full clusters of 16.
    const std::string name = "F" + std::to_string(100 + i) + "    TXT";
    image.AddRecord(self, TImageBuilder::MakeEntry(name, AttrArchive, 0, 0));
  }
  // The second cluster leads back to the first.
  image.SetFAT(self.Cluster + 1, self.Cluster);
  return image;
}

// BACK holds an entry with the root's real cluster number, so a walk runs from the root to BACK
// and into the root again. The 65525 clusters are the fewest that count as FAT32.
TImageBuilder Fat32DirectoryPointingAtRoot() {
  TImageBuilder image = TImageBuilder::Make(FatType32, 65525, 1);
  const TDirRef back = image.AddDirectory(image.Root(), "BACK");
  image.AddRecord(back,
                  TImageBuilder::MakeEntry("ROOTLINK", AttrDirectory, image.Params.RootCluster, 0));
  image.AddFile(image.Root(), "HELLO   TXT", std::vector<uint8_t>(100, 'h'));
  return image;
}

}  // namespace DamagedImages
