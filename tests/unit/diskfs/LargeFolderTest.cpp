// A folder of more entries than the FAT format allows (65,536) is read whole
// through its FAT chain, with a note in the log, while reads that guess where a
// directory lies stop at the limit and looping chains still end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Sinks.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

constexpr uint32_t Entries = 100000;

class LargeFolder : public testing::Test {
 protected:
  void SetUp() override {
    Image = TImageBuilder::Make(FatType32, 66000);
    Image.Format();
    const uint32_t clusters = (Entries + 2 + 15) / 16;
    Big = Image.AddDirectory(Image.Root(), "BIG        ", clusters);
    char name[12];
    for (uint32_t i = 0; i < Entries; ++i) {
      std::snprintf(name, sizeof name, "F%07uTXT", i);
      Image.AddRecord(Big, TImageBuilder::MakeEntry(name, AttrArchive, 0, 0));
    }
    // Other clusters between the folder's: the chain is not consecutive.
    Image.AddFile(Image.Root(), "AFTER   TXT", PatternBytes(600, 1));
  }

  size_t CountBig() {
    auto device = Image.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    DebugLog().ClearLines();
    drive->RootFolder->LoadChildren(false, false);
    auto* big = ChildNamed<TFATDirectory>(*drive->RootFolder, "BIG");
    if (big == nullptr) return 0;
    big->LoadChildren(false, false);
    return big->Children ? big->Children->size() : 0;
  }

  TImageBuilder Image;
  TDirRef Big;
};

TEST_F(LargeFolder, ReadWholeThroughItsChainWithANote) {
  EXPECT_EQ(CountBig(), Entries);
  EXPECT_TRUE(LogHas("passes the format's limit"));
}

TEST_F(LargeFolder, LoopingChainStillEnds) {
  // The last cluster links back to the folder's first.
  uint32_t last = Big.Cluster;
  while (Image.GetFAT(last) < Image.EndMark() - 7) last = Image.GetFAT(last);
  Image.SetFAT(last, Big.Cluster);
  EXPECT_EQ(CountBig(), Entries);
}

}  // namespace
