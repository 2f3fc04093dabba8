// Volumes that other writers make and that stretch the layout rules: FAT32 with
// few clusters, clusters of 64 KiB, a FAT32 root outside the volume, a layout
// that cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Sinks.h"
#include "common/Endian.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

// A FAT32 volume whose 16-bit FAT size is 0 is FAT32, however few its clusters,
// as mkfs.fat -F 32 makes it on a small medium.
TEST(SmallFat32, MkfsVolumeIsFat32WithItsRootCluster) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  for (int sectorsPerCluster : {2, 8}) {
    TMtoolsImage image;
    ASSERT_TRUE(image.Create(40 * 1024, 32, sectorsPerCluster, "SMALLEFI")) << image.LastError;
    auto device = image.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    ASSERT_TRUE(drive->LayoutValid);
    EXPECT_LT(drive->ClusterCount, 65525u);
    EXPECT_EQ(drive->FATType, FatType32) << sectorsPerCluster;
    EXPECT_EQ(drive->RootCluster, 2u);
    EXPECT_EQ(drive->RootDirSector, drive->FirstDataSector);
    // The FAT32 entry of the root cluster is an end mark, not two FAT16 entries.
    EXPECT_TRUE(drive->IsEndOfChain(drive->GetFAT(2, 0)));
  }
}

// The fragmented file of a FAT32 volume with few clusters: its chain is read in
// the FAT32 width, so the save is byte-exact.
TEST(SmallFat32, FragmentedFileIsSavedByteExact) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  for (uint32_t clusters : {600u, 5000u, 40000u}) {
    TImageBuilder image = TImageBuilder::Make(FatType32, clusters, 1);
    const std::vector<uint8_t> gap = PatternBytes(1024, 1);
    const std::vector<uint8_t> frag = PatternBytes(5 * 512 - 100, 2);
    const std::vector<uint32_t> a = image.AllocateClusters(2);
    const std::vector<uint32_t> b = image.AllocateClusters(2);
    const std::vector<uint32_t> c = image.AllocateClusters(3);
    // FRAG.BIN takes the two clusters of A and the three after B.
    std::vector<uint32_t> fragClusters = a;
    fragClusters.insert(fragClusters.end(), c.begin(), c.end());
    image.SetChain(fragClusters);
    image.WriteData(fragClusters, frag);
    image.SetChain(b);
    image.WriteData(b, gap);
    image.AddRecord(image.Root(), TImageBuilder::MakeEntry("FRAG    BIN", AttrArchive, a[0],
                                                           static_cast<uint32_t>(frag.size())));
    image.AddRecord(image.Root(), TImageBuilder::MakeEntry("GAP     BIN", AttrArchive, b[0],
                                                           static_cast<uint32_t>(gap.size())));
    TMtoolsImage folder;
    const std::string path = folder.Folder + "/small32.img";
    WriteFileBytes(path, image.Image);
    const std::string dest = folder.Folder + "/out";
    TCliRun run = RunCli(folder.Folder, {"recover", path, "Root", "--to", dest});
    ASSERT_EQ(run.Code, 0) << clusters << ": " << run.Err;
    EXPECT_EQ(TreeSnapshot(dest), (std::map<std::string, std::string>{{"FRAG.BIN", AsText(frag)},
                                                                      {"GAP.BIN", AsText(gap)}}))
        << clusters;
  }
}

/// mcopy of a few files and a folder, and one deleted file, onto `image`.
struct TFilled {
  std::vector<uint8_t> Live = PatternBytes(200000, 21);
  std::vector<uint8_t> Small = PatternBytes(3000, 22);
  std::vector<uint8_t> Nested = PatternBytes(70000, 23);
  std::vector<uint8_t> Gone = PatternBytes(5000, 24);
  bool Fill(TMtoolsImage& image) const {
    return image.CopyIn("/LIVE.BIN", Live) && image.CopyIn("/SMALL.TXT", Small) &&
           image.MakeDir("/SUB") && image.CopyIn("/SUB/NESTED.DAT", Nested) &&
           image.CopyIn("/GONE.BIN", Gone) && image.Delete("/GONE.BIN");
  }
};

class OddVolumeCli : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TMtoolsImage Image;
  TFilled Files;
};

// mkfs.fat gives a 2 GiB FAT16 volume clusters of 64 KiB (here a smaller one
// made alike): it is listed, saved and searched.
TEST_F(OddVolumeCli, Fat16Clusters64KiBAreReadSavedAndSearched) {
  ASSERT_TRUE(Image.Create(300 * 1024, 16, 128)) << Image.LastError;
  ASSERT_TRUE(Files.Fill(Image)) << Image.LastError;
  const std::string dest = Image.Folder + "/out";
  TCliRun run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "Deleted", "--to", dest});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(TreeSnapshot(dest) ==
              (std::map<std::string, std::string>{{"LIVE.BIN", AsText(Files.Live)},
                                                  {"SMALL.TXT", AsText(Files.Small)},
                                                  {"SUB", "<dir>"},
                                                  {"SUB/NESTED.DAT", AsText(Files.Nested)},
                                                  {"_ONE.BIN", AsText(Files.Gone)}}))
      << run.Err;
  TCliRun drives = RunCli(Image.Folder, {"--json", "drives", Image.ImagePath});
  ASSERT_EQ(drives.Code, 0) << drives.Err;
  EXPECT_TRUE(CliJson(drives)["devices"][0]["drives"][0]["flags"].empty()) << drives.Out;
  TCliRun lost = RunCli(Image.Folder, {"find-lost", Image.ImagePath});
  EXPECT_EQ(lost.Code, 0) << lost.Err;
}

// A FAT32 root cluster beyond the volume: ls and recover say so and exit 1;
// the lost data search finds the old root with its folders and files, the
// deleted one too.
TEST_F(OddVolumeCli, RootClusterOutOfRangeIsSaidAndTheOldRootIsFound) {
  ASSERT_TRUE(Image.Create(40 * 1024, 32, 1, "OLDROOT")) << Image.LastError;
  ASSERT_TRUE(Files.Fill(Image)) << Image.LastError;
  std::vector<uint8_t> bytes = Image.ReadImage();
  StoreLE32(bytes.data() + BPB_RootClus, 0x100000);
  WriteFileBytes(Image.ImagePath, bytes);

  TCliRun ls = RunCli(Image.Folder, {"ls", Image.ImagePath});
  EXPECT_EQ(ls.Code, 1);
  EXPECT_NE(ls.Err.find("the root directory cluster 1048576 lies outside the drive's clusters"),
            std::string::npos)
      << ls.Err;
  TCliRun recover =
      RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", Image.Folder + "/root"});
  EXPECT_EQ(recover.Code, 1) << recover.Err;
  EXPECT_NE(recover.Err.find("the root cannot be read"), std::string::npos) << recover.Err;

  const std::string dest = Image.Folder + "/lost";
  TCliRun lost = RunCli(Image.Folder, {"find-lost", Image.ImagePath, "--to", dest});
  ASSERT_EQ(lost.Code, 0) << lost.Err;
  EXPECT_TRUE(TreeSnapshot(dest) == (std::map<std::string, std::string>{
                                        {"cluster 2 (root)", "<dir>"},
                                        {"cluster 2 (root)/LIVE.BIN", AsText(Files.Live)},
                                        {"cluster 2 (root)/SMALL.TXT", AsText(Files.Small)},
                                        {"cluster 2 (root)/SUB", "<dir>"},
                                        {"cluster 2 (root)/SUB/NESTED.DAT", AsText(Files.Nested)},
                                        {"cluster 2 (root)/_ONE.BIN", AsText(Files.Gone)}}))
      << lost.Out;
}

// A layout that cannot be read is a source that cannot be read: exit 3 with the
// reason, not an empty list or a save of nothing; info still shows the facts.
TEST_F(OddVolumeCli, RefusedLayoutExitsThreeWithTheReason) {
  ASSERT_TRUE(Image.Create(16 * 1024, 16, 2)) << Image.LastError;
  ASSERT_TRUE(Files.Fill(Image)) << Image.LastError;
  std::vector<uint8_t> bytes = Image.ReadImage();
  StoreLE16(bytes.data() + BPB_BytsPerSec, 8192);
  WriteFileBytes(Image.ImagePath, bytes);
  const std::string reason = "Unsupported sector size: 8192 bytes per sector";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"ls", Image.ImagePath},
        std::vector<std::string>{"recover", Image.ImagePath, "Root", "--to", Image.Folder + "/o"},
        std::vector<std::string>{"search", Image.ImagePath, "*"}}) {
    TCliRun run = RunCli(Image.Folder, command);
    EXPECT_EQ(run.Code, 3) << command[0] << ": " << run.Err;
    EXPECT_NE(run.Err.find("cannot be read: " + reason), std::string::npos) << run.Err;
  }
  TCliRun info = RunCli(Image.Folder, {"info", Image.ImagePath});
  EXPECT_EQ(info.Code, 0) << info.Err;
  EXPECT_NE(info.Out.find(reason), std::string::npos) << info.Out;
}

}  // namespace
