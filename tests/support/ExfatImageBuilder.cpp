// The exFAT image builder: layout, boot regions, tables and entry sets.
#include "support/ExfatImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/Endian.h"
#include "common/Text.h"

namespace {

// Assembles an exFAT volume in the byte vector Image. Format has to run first: it sizes the image,
// places the bitmap, up-case table and root directory in the heap, and writes the boot regions.
// AddFile and AddDirectory then take clusters from Allocate and let WriteSet encode the entries,
// which EntrySlot places in the parent directory. Dirs remembers the clusters and next free slot
// of each directory, and NextFree moves only forward between calls of Format, so clusters of
// deleted files are not handed out again.
uint32_t Rotate32(uint32_t sum, uint8_t byte) {
  return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
}
// Rotates right by one bit, then adds the byte, wrapping at 16 bits: 0x0001 with byte 0x02 gives
// 0x8002. Used for both the name hash and the entry set checksum.
uint16_t Rotate16(uint16_t sum, uint8_t byte) {
  return static_cast<uint16_t>(((sum & 1) ? 0x8000u : 0) + (sum >> 1) + byte);
}

/// The builder's up-case table, compressed: ASCII letters, é and the Cyrillic
/// ж map to their capitals, every other character to itself.
std::vector<uint16_t> UpcaseTableUnits() {
  std::vector<uint16_t> t;
  // Emits a run of unchanged characters as 0xFFFF and its length. Characters are implied by
  // position, so the runs and single mappings must follow one another without a gap up to 0x10000.
  auto identity = [&](uint32_t from, uint32_t to) {  // [from, to)
    t.push_back(0xFFFF);
    t.push_back(static_cast<uint16_t>(to - from));
  };
  identity(0, 'a');
  for (uint16_t c = 'a'; c <= 'z'; ++c) t.push_back(static_cast<uint16_t>(c - 'a' + 'A'));
  identity('z' + 1, 0xE9);
  t.push_back(0xC9);
  identity(0xEA, 0x436);
  t.push_back(0x416);
  identity(0x437, 0x10000);
  return t;
}

// Characters above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600 after the subtraction and
// gives 0xD83D, 0xDE00.
std::u16string ToUtf16(const std::string& text) {
  std::u16string units;
  size_t at = 0;
  while (at < text.size()) {
    const char32_t c = NextCodePoint(text, at);
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

}  // namespace

TExfatImageBuilder::TExfatImageBuilder() = default;
TExfatImageBuilder::TExfatImageBuilder(const TParams& params) : P(params) {}

// Heap clusters are numbered from 2, so a smaller number would wrap in the subtraction. With the
// default parameters the heap starts at sector 40, which puts cluster 2 at byte 20480 and cluster
// 3 at 24576.
uint64_t TExfatImageBuilder::ClusterOffset(uint32_t cluster) const {
  return uint64_t{HeapOffset} * BytesPerSector() + uint64_t{cluster - 2} * BytesPerCluster();
}

// Starts over when called again: the image is cleared and earlier directories are forgotten. Sizes
// come first, because Allocate, SetFat and Sector compute their addresses from them.
void TExfatImageBuilder::Format() {
  const uint32_t bps = BytesPerSector();
  const uint32_t spc = 1u << P.SectorsPerClusterShift;
  // Four bytes per cluster plus the two reserved entries, rounded up to sectors. The default 300
  // clusters need 1208 bytes, so 3 sectors; 32 + 3 is then rounded up to a whole cluster, giving
  // heap sector 40.
  FatLength = static_cast<uint32_t>((uint64_t{P.ClusterCount + 2} * 4 + bps - 1) / bps);
  HeapOffset = (P.FatOffset + FatLength + spc - 1) / spc * spc;
  const uint64_t volumeLength = HeapOffset + uint64_t{P.ClusterCount} * spc;
  // The zeros matter: a zero entry type ends a directory, and a zero bitmap bit means a free
  // cluster.
  Image.assign(volumeLength * bps, 0);
  NextFree = 2;
  Dirs.clear();

  // Bitmap, up-case table and root, in that order from cluster 2.
  std::vector<uint32_t> clusters;
  const uint32_t bitmapBytes = (P.ClusterCount + 7) / 8;
  BitmapFirst = 2;  // marks its own clusters as it is allocated
  BitmapFirst =
      Allocate((bitmapBytes + BytesPerCluster() - 1) / BytesPerCluster(), false, false, clusters);
  const std::vector<uint16_t> table = UpcaseTableUnits();
  std::vector<uint8_t> tableBytes(table.size() * 2);
  for (size_t i = 0; i < table.size(); ++i) StoreLE16(tableBytes.data() + 2 * i, table[i]);
  // Summed over the stored little-endian bytes, as the up-case entry in the root carries the
  // checksum of the table on disk.
  UpcaseSum = 0;
  for (uint8_t b : tableBytes) UpcaseSum = Rotate32(UpcaseSum, b);
  UpcaseFirst = Allocate(
      (static_cast<uint32_t>(tableBytes.size()) + BytesPerCluster() - 1) / BytesPerCluster(), false,
      false, clusters);
  std::memcpy(Image.data() + ClusterOffset(UpcaseFirst), tableBytes.data(), tableBytes.size());
  RootCluster = Allocate(P.RootClusters, false, false, clusters);
  // `clusters` holds the root's chain here, because each Allocate call replaces the list.
  Dirs.push_back({RootCluster, TDir{clusters, 0}});
  // Expands the compressed table for the name hash. Starting from identity, a run merely moves
  // index forward: the first one skips 0x61 places, so the next unit, 'A', lands at 'a'.
  UpMap.resize(0x10000);
  for (uint32_t u = 0; u < 0x10000; ++u) UpMap[u] = static_cast<uint16_t>(u);
  size_t index = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == 0xFFFF && i + 1 < table.size()) {
      index += table[++i];
      continue;
    }
    UpMap[index++] = table[i];
  }

  // Entries 0 and 1 are reserved and belong to no cluster.
  SetFat(0, 0xFFFFFFF8);
  SetFat(1, 0xFFFFFFFF);

  // Boot region.
  uint8_t* s = Sector(0);
  s[0] = 0xEB;
  s[1] = 0x76;
  s[2] = 0x90;
  std::memcpy(s + 3, "EXFAT   ", 8);
  // The volume length is a 64-bit field, stored as two halves with the low one first.
  StoreLE32(s + 72, static_cast<uint32_t>(volumeLength));
  StoreLE32(s + 76, static_cast<uint32_t>(volumeLength >> 32));
  StoreLE32(s + 80, P.FatOffset);
  StoreLE32(s + 84, FatLength);
  StoreLE32(s + 88, HeapOffset);
  StoreLE32(s + 92, P.ClusterCount);
  StoreLE32(s + 96, RootCluster);
  StoreLE32(s + 100, P.SerialNumber);
  StoreLE16(s + 104, 0x0100);
  s[108] = P.BytesPerSectorShift;
  s[109] = P.SectorsPerClusterShift;
  s[110] = 1;
  s[111] = 0x80;
  s[112] = 0xFF;
  std::memset(s + 120, 0xF4, 390);  // boot code: halt
  // This signature stays at byte 510 for larger sectors too, while the extended boot sectors below
  // carry theirs in their last four bytes.
  StoreLE16(s + 510, 0xAA55);
  for (uint32_t sector = 1; sector <= 8; ++sector) StoreLE32(Sector(sector) + bps - 4, 0xAA550000);
  // Has to follow the last change to sectors 0 to 10 and precede the copy, so that the backup
  // region at sector 12 gets the same checksum.
  WriteChecksum(0);
  std::memcpy(Sector(12), Sector(0), size_t{12} * bps);

  // Root entries: label, bitmap, up-case table.
  if (!P.Label.empty()) {
    uint8_t e[32] = {0x83};
    const std::u16string label = ToUtf16(P.Label);
    // The label entry has room for 11 UTF-16 units; a longer label is cut.
    e[1] = static_cast<uint8_t>(std::min<size_t>(label.size(), 11));
    for (size_t i = 0; i < e[1]; ++i) StoreLE16(e + 2 + 2 * i, label[i]);
    AddRawEntry(RootCluster, e);
  }
  uint8_t bitmap[32] = {0x81};
  StoreLE32(bitmap + 20, BitmapFirst);
  // The length is in bytes, not clusters: 38 for the default 300 clusters.
  StoreLE32(bitmap + 24, bitmapBytes);
  AddRawEntry(RootCluster, bitmap);
  uint8_t upcase[32] = {0x82};
  StoreLE32(upcase + 4, UpcaseSum);
  StoreLE32(upcase + 20, UpcaseFirst);
  StoreLE32(upcase + 24, static_cast<uint32_t>(tableBytes.size()));
  AddRawEntry(RootCluster, upcase);
}

void TExfatImageBuilder::WriteChecksum(uint32_t regionStart) {
  const uint32_t bps = BytesPerSector();
  const uint8_t* region = Sector(regionStart);
  uint32_t sum = 0;
  for (size_t i = 0; i < size_t{11} * bps; ++i) {
    // The volume flags (106, 107) and the percentage in use (112) are left out, since they may
    // change without a new checksum. i counts from the region's start, so only its first sector is
    // affected.
    if (i == 106 || i == 107 || i == 112) continue;
    sum = Rotate32(sum, region[i]);
  }
  uint8_t* check = Sector(regionStart + 11);
  // The twelfth sector is filled with repeats of the same sum.
  for (uint32_t i = 0; i < bps; i += 4) StoreLE32(check + i, sum);
}

// Changes the first FAT alone and leaves the bitmap as it is, so a test can make the two disagree.
void TExfatImageBuilder::SetFat(uint32_t cluster, uint32_t value) {
  StoreLE32(Sector(P.FatOffset) + uint64_t{cluster} * 4, value);
}

uint32_t TExfatImageBuilder::GetFat(uint32_t cluster) const {
  return LoadLE32(Image.data() + uint64_t{P.FatOffset} * BytesPerSector() + uint64_t{cluster} * 4);
}

// Bit 0 of the first byte stands for cluster 2; cluster 11 is bit 1 of the second byte. The bitmap
// is addressed as one stretch, which holds because Format allocates it without gaps.
void TExfatImageBuilder::SetBitmapBit(uint32_t cluster, bool used) {
  uint8_t& byte = Image[ClusterOffset(BitmapFirst) + (cluster - 2) / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << ((cluster - 2) % 8));
  byte = used ? (byte | bit) : (byte & ~bit);
}

// Fills `clusters` and returns the first one, or 0 with an empty list when count is 0. Fragmented
// allocation takes every second cluster, such as 5, 7, 9. A contiguous one writes no FAT entries.
uint32_t TExfatImageBuilder::Allocate(uint32_t count, bool contiguous, bool fragmented,
                                      std::vector<uint32_t>& clusters) {
  clusters.clear();
  if (count == 0) return 0;
  // Checked before anything is marked, so a throw leaves bitmap and FAT unchanged. Fragmented
  // requests also count the gap after their last cluster.
  if (NextFree - 2 + uint64_t{count} * (fragmented ? 2 : 1) > P.ClusterCount)
    throw std::runtime_error("exFAT image builder: the heap is full");
  for (uint32_t i = 0; i < count; ++i) {
    clusters.push_back(NextFree);
    NextFree += fragmented ? 2 : 1;
  }
  for (uint32_t c : clusters) SetBitmapBit(c, true);
  if (!contiguous) {
    for (size_t i = 0; i + 1 < clusters.size(); ++i) SetFat(clusters[i], clusters[i + 1]);
    SetFat(clusters.back(), 0xFFFFFFFF);
  }
  return clusters.front();
}

// Hands out the next 32-byte slot and counts it as used. Directories do not grow, so a full one
// throws. The pointer leads into Image and is valid until that is resized.
uint8_t* TExfatImageBuilder::EntrySlot(uint32_t dir) {
  for (auto& [first, d] : Dirs)
    if (first == dir) {
      const uint32_t perCluster = EntriesPerCluster();
      if (d.NextEntry >= d.Clusters.size() * perCluster)
        throw std::runtime_error("exFAT image builder: the directory is full");
      const uint32_t cluster = d.Clusters[d.NextEntry / perCluster];
      // With 128 entries per cluster, entry 130 lies 64 bytes into the directory's second cluster.
      uint8_t* slot = Image.data() + ClusterOffset(cluster) + (d.NextEntry % perCluster) * 32;
      ++d.NextEntry;
      return slot;
    }
  throw std::runtime_error("exFAT image builder: no such directory");
}

void TExfatImageBuilder::AddRawEntry(uint32_t dir, const uint8_t* entry) {
  std::memcpy(EntrySlot(dir), entry, 32);
}

// Skipping 127 entries in a new directory of two 4 KiB clusters makes the next set start in the
// last slot of the first cluster and continue in the second.
void TExfatImageBuilder::SkipEntries(uint32_t dir, uint32_t count) {
  uint8_t unused[32] = {0x01};
  for (uint32_t i = 0; i < count; ++i) AddRawEntry(dir, unused);
}

// Builds the set in a buffer first, because its checksum covers every entry, then copies it slot
// by slot, as the slots may lie in different clusters.
TExfatImageBuilder::TPlaced TExfatImageBuilder::WriteSet(uint32_t dir, const TFile& file,
                                                         bool directory,
                                                         const std::vector<uint32_t>& clusters) {
  const std::u16string name = ToUtf16(file.Name);
  // Each name entry holds 15 units, so a 16-unit name takes two. The set then has 4 entries, and
  // the count in byte 1, which leaves out the primary entry, is 3.
  const size_t nameEntries = (name.size() + 14) / 15;
  std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
  uint8_t* f = set.data();
  f[0] = 0x85;
  f[1] = static_cast<uint8_t>(1 + nameEntries);
  StoreLE16(f + 4, directory ? 0x10 : file.Attributes);
  StoreLE32(f + 8, file.Created);
  StoreLE32(f + 12, file.Modified);
  StoreLE32(f + 16, file.Accessed);
  f[20] = file.Created10ms;
  f[21] = file.Modified10ms;
  f[22] = file.CreatedUtcOffset;
  f[23] = file.ModifiedUtcOffset;
  f[24] = file.AccessedUtcOffset;
  uint8_t* s = set.data() + 32;
  const uint64_t dataLength = file.DataLength == UINT64_MAX ? file.Data.size() : file.DataLength;
  // Follows Data even when DataLength is set: 100 bytes of data with a DataLength of 5000 give a
  // valid length of 100.
  const uint64_t valid =
      file.ValidDataLength == UINT64_MAX ? file.Data.size() : file.ValidDataLength;
  s[0] = 0xC0;
  s[1] = static_cast<uint8_t>(0x01 | (file.NoFatChain ? 0x02 : 0));
  s[3] = static_cast<uint8_t>(name.size());
  uint16_t hash = 0;
  for (char16_t unit : name) {
    // Hashes the capital form, low byte first, so names that differ only in case get the same
    // hash.
    const uint16_t up = UpMap[static_cast<uint16_t>(unit)];
    hash = Rotate16(hash, static_cast<uint8_t>(up));
    hash = Rotate16(hash, static_cast<uint8_t>(up >> 8));
  }
  StoreLE16(s + 4, hash);
  StoreLE32(s + 8, static_cast<uint32_t>(valid));
  StoreLE32(s + 12, static_cast<uint32_t>(valid >> 32));
  StoreLE32(s + 20, clusters.empty() ? 0 : clusters.front());
  StoreLE32(s + 24, static_cast<uint32_t>(dataLength));
  StoreLE32(s + 28, static_cast<uint32_t>(dataLength >> 32));
  for (size_t i = 0; i < nameEntries; ++i) {
    uint8_t* n = set.data() + (2 + i) * 32;
    n[0] = 0xC1;
    for (size_t u = 0; u < 15 && i * 15 + u < name.size(); ++u)
      StoreLE16(n + 2 + 2 * u, name[i * 15 + u]);
  }
  // Bytes 2 and 3 hold the checksum itself and are skipped. It is taken before the in-use bits are
  // cleared, so a deleted set keeps the sum of its live form.
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); ++i)
    if (i != 2 && i != 3) sum = Rotate16(sum, set[i]);
  StoreLE16(f + 2, sum);
  // Deleting clears the in-use bits only, as the kernel driver does.
  if (file.Deleted)
    for (size_t i = 0; i < set.size(); i += 32) set[i] &= 0x7F;

  TPlaced placed;
  placed.FirstCluster = clusters.empty() ? 0 : clusters.front();
  placed.EntryCount = static_cast<uint32_t>(set.size() / 32);
  for (size_t i = 0; i < set.size(); i += 32) {
    uint8_t* slot = EntrySlot(dir);
    if (i == 0) placed.EntryOffset = static_cast<uint64_t>(slot - Image.data());
    std::memcpy(slot, set.data() + i, 32);
  }
  // Frees the clusters in the bitmap alone; their data and FAT chain remain to be found.
  if (file.Deleted)
    for (uint32_t c : clusters) SetBitmapBit(c, false);
  return placed;
}

TExfatImageBuilder::TPlaced TExfatImageBuilder::AddFile(uint32_t dir, const TFile& file) {
  const uint64_t dataLength = file.DataLength == UINT64_MAX ? file.Data.size() : file.DataLength;
  std::vector<uint32_t> clusters;
  // Counted from the declared length, not from Data: 10000 bytes in 4 KiB clusters take 3, even if
  // Data is shorter.
  const uint32_t count =
      static_cast<uint32_t>((dataLength + BytesPerCluster() - 1) / BytesPerCluster());
  // NoFatChain overrides Fragmented, since a file without a chain has to lie in adjacent clusters.
  Allocate(count, file.NoFatChain, file.Fragmented && !file.NoFatChain, clusters);
  for (size_t i = 0; i < clusters.size(); ++i) {
    const size_t from = i * BytesPerCluster();
    // Clusters beyond the end of Data keep the zeros from Format.
    if (from >= file.Data.size()) break;
    const size_t n = std::min<size_t>(BytesPerCluster(), file.Data.size() - from);
    std::memcpy(Image.data() + ClusterOffset(clusters[i]), file.Data.data() + from, n);
  }
  return WriteSet(dir, file, false, clusters);
}

// `clusters` must be at least 1, since the first cluster is the key under which the directory is
// found later.
TExfatImageBuilder::TPlaced TExfatImageBuilder::AddDirectory(uint32_t parent,
                                                             const std::string& name,
                                                             uint32_t clusters, bool noFatChain,
                                                             bool deleted) {
  std::vector<uint32_t> list;
  Allocate(clusters, noFatChain, false, list);
  TFile file;
  file.Name = name;
  file.NoFatChain = noFatChain;
  file.Deleted = deleted;
  // A directory's length covers its whole clusters, however few entries are in use.
  file.DataLength = file.ValidDataLength = uint64_t{clusters} * BytesPerCluster();
  TPlaced placed = WriteSet(parent, file, true, list);
  // Registered even when deleted, so entries can still be added to a deleted directory.
  Dirs.push_back({list.front(), TDir{list, 0}});
  return placed;
}
