// Hostile exFAT volumes, one fault each in the manner of a file system
// checker's test images: the volume opens or is refused with its reason, every
// directory walk and file read ends, the notes name the fault, and the files
// the fault does not touch come back whole.
#include <gtest/gtest.h>

#include "ExfatSupport.h"
#include "common/Endian.h"
#include "support/MtoolsImage.h"

namespace {

struct TVolumeInfo {
  uint32_t Victim = 0;  // first cluster of "victim.bin"
  uint64_t VictimEntry = 0;
  uint32_t Other = 0;  // first cluster of "other.bin"
};

struct THostileCase {
  const char* Name;
  void (*Damage)(TExfatImageBuilder& b, const TVolumeInfo& info);
  const char* Note;  // part of the volume's notes; "" for none
  bool SaneBack;     // "sane.txt" reads back whole
};

class ExfatHostileVolumes : public testing::TestWithParam<THostileCase> {};

uint8_t* RootEntry(TExfatImageBuilder& b, int index) {
  return b.Image.data() + b.ClusterOffset(b.Root()) + 32 * index;
}

TEST_P(ExfatHostileVolumes, EveryWalkEndsAndTheSaneFilesComeBack) {
  const THostileCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  TExfatImageBuilder::TFile f;
  TVolumeInfo info;
  f.Name = "victim.bin";
  f.Data = PatternBytes(3 * 4096, 1);
  const TExfatImageBuilder::TPlaced victim = b.AddFile(b.Root(), f);
  info.Victim = victim.FirstCluster;
  info.VictimEntry = victim.EntryOffset;
  f.Name = "other.bin";
  info.Other = b.AddFile(b.Root(), f).FirstCluster;
  const uint32_t sub = b.AddDirectory(b.Root(), "Sub").FirstCluster;
  f.Name = "sane.txt";
  f.Data = PatternBytes(5000, 2);
  b.AddFile(sub, f);
  c.Damage(b, info);

  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image), b.Image.size())) << volume.Reason;
  std::string notes;
  for (const std::string& n : volume.Notes) notes += n + "\n";
  if (*c.Note == 0)
    EXPECT_EQ(notes, "");
  else
    EXPECT_NE(notes.find(c.Note), std::string::npos) << notes;

  // Walk everything, read everything; all of it bounded.
  bool saneBack = false;
  std::vector<std::pair<uint32_t, uint64_t>> pending = {{b.Root(), UINT64_MAX}};
  for (int dirs = 0; !pending.empty() && dirs < 20; ++dirs) {
    auto [cluster, length] = pending.back();
    pending.pop_back();
    TExfatDirectory dir = length == UINT64_MAX ? TExfatDirectory(volume)
                                               : TExfatDirectory(volume, cluster, false, length);
    for (const TExfatEntrySet& set : FileSets(dir)) {
      if (set.IsDirectory()) {
        pending.push_back({set.FirstCluster, set.DataLength});
        continue;
      }
      // Zeros past the valid length are not the point here: read what an image can hold.
      const std::vector<uint8_t> bytes = FileBytes(volume, set, b.Image.size());
      if (set.Name == "sane.txt") saneBack = bytes == f.Data;
    }
  }
  EXPECT_EQ(saneBack, c.SaneBack);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatHostileVolumes,
    testing::Values(
        THostileCase{"Sound", [](TExfatImageBuilder&, const TVolumeInfo&) {}, "", true},
        THostileCase{"RootChainToZero",
                     [](TExfatImageBuilder& b, const TVolumeInfo&) { b.SetFat(b.Root(), 0); },
                     "root directory: cluster", true},
        THostileCase{
            "RootLoop",
            [](TExfatImageBuilder& b, const TVolumeInfo&) { b.SetFat(b.Root(), b.Root()); },
            "root directory: the chain loops", true},
        THostileCase{"BitmapOutsideHeap",
                     [](TExfatImageBuilder& b, const TVolumeInfo&) {
                       StoreLE32(RootEntry(b, 1) + 20, 5000);
                     },
                     "the allocation bitmap cannot be read", true},
        THostileCase{"BitmapEntryGone",
                     [](TExfatImageBuilder& b, const TVolumeInfo&) { RootEntry(b, 1)[0] = 0x01; },
                     "no allocation bitmap entry", true},
        THostileCase{
            "UpcaseOutsideHeap",
            [](TExfatImageBuilder& b, const TVolumeInfo&) { StoreLE32(RootEntry(b, 2) + 20, 0); },
            "the up-case table cannot be read", true},
        THostileCase{
            "UpcaseEmpty",
            [](TExfatImageBuilder& b, const TVolumeInfo&) { StoreLE32(RootEntry(b, 2) + 24, 0); },
            "length 0 is impossible", true},
        THostileCase{
            "UpcaseHuge",
            [](TExfatImageBuilder& b, const TVolumeInfo&) { StoreLE32(RootEntry(b, 2) + 28, 1); },
            "length 4294967368 is impossible", true},
        THostileCase{"UpcaseEntryType",
                     [](TExfatImageBuilder& b, const TVolumeInfo&) { RootEntry(b, 2)[0] = 0x01; },
                     "no up-case table entry", true},
        // Two files claim the same clusters; each still reads.
        THostileCase{"ClustersClaimedTwice",
                     [](TExfatImageBuilder& b, const TVolumeInfo& i) {
                       StoreLE32(b.Image.data() + i.VictimEntry + 32 + 20, i.Other);
                     },
                     "", true},
        THostileCase{
            "FileLoop",
            [](TExfatImageBuilder& b, const TVolumeInfo& i) { b.SetFat(i.Victim + 1, i.Victim); },
            "", true},
        THostileCase{"FileClusterOutsideHeap",
                     [](TExfatImageBuilder& b, const TVolumeInfo& i) {
                       StoreLE32(b.Image.data() + i.VictimEntry + 32 + 20, 0xFFFFFF00);
                     },
                     "", true},
        THostileCase{"FileOf1TiB",
                     [](TExfatImageBuilder& b, const TVolumeInfo& i) {
                       StoreLE32(b.Image.data() + i.VictimEntry + 32 + 28, 256);  // DataLength
                       StoreLE32(b.Image.data() + i.VictimEntry + 32 + 12, 256);  // valid length
                     },
                     "", true},
        // The boot sector claims a 2 TiB volume on this small image: the
        // tables and the root lie past its end.
        THostileCase{"VolumeOf2TiB",
                     [](TExfatImageBuilder& b, const TVolumeInfo&) {
                       uint8_t* s = b.Sector(0);
                       const uint32_t clusters = 0x0FFFFFF0;
                       StoreLE32(s + 72, 0);
                       StoreLE32(s + 76, 1);  // 2^32 sectors of 512 bytes
                       StoreLE32(s + 84, (clusters + 2) / 128 + 1);
                       StoreLE32(s + 88, 32 + (clusters + 2) / 128 + 1);
                       StoreLE32(s + 92, clusters);
                       b.WriteChecksum(0);
                       std::copy_n(b.Sector(0), 12 * 512, b.Sector(12));
                     },
                     "the volume claims 4294967296 sectors, the medium holds 2440", false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ExfatHostileVolumes, VolumeOf2TiBStaysSmallInMemory) {
  // The claimed bitmap is 32 MiB; none of it can be read, so none is kept.
  TExfatImageBuilder b;
  b.Format();
  uint8_t* s = b.Sector(0);
  const uint32_t clusters = 0x0FFFFFF0;
  StoreLE32(s + 76, 1);
  StoreLE32(s + 84, (clusters + 2) / 128 + 1);
  StoreLE32(s + 88, 32 + (clusters + 2) / 128 + 1);
  StoreLE32(s + 92, clusters);
  b.WriteChecksum(0);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  EXPECT_EQ(volume.Boot.ClusterCount, clusters);
  EXPECT_FALSE(volume.Bitmap.Loaded());
  EXPECT_EQ(volume.Bitmap.NextFree(2), 0u);
}

}  // namespace
