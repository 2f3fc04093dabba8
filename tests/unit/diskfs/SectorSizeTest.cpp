// Volumes of 512- to 4096-byte sectors: mkfs.fat -S images of every FAT type,
// filled and partly deleted by mtools, read and saved by the built tolvane-cli
// with its defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Sinks.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

// Runs the command-line program on volumes whose sectors are 512 to 4096 bytes long and compares
// what it saves and reports with what was put in. SizeKiB picks an image size that leads to the
// wanted FAT type; SetUp formats, fills and partly deletes a new image for each test, which then
// runs the program on that image file. A last test skips the tools and the program: it builds a
// volume in memory and checks the layout fields directly.
struct TSectorCase {
  const char* Name;
  int FatBits;
  uint32_t BytesPerSector;
  int SectorsPerCluster;
};

/// Clusters enough for the type (mtools reads FAT32 only from 65525 clusters on).
uint32_t SizeKiB(const TSectorCase& c) {
  // Each count lies inside the range of its type: FAT12 ends at 4084 clusters and FAT16 at 65524.
  const uint32_t clusters = c.FatBits == 12 ? 2000 : c.FatBits == 16 ? 10000 : 70000;
  // The extra 1024 KiB leaves room for the reserved sectors, the FATs and the root. It must stay
  // small: for FAT12 with 512-byte sectors the sum is 2024 KiB, or 4048 sectors, just under the
  // FAT12 limit. The product is formed in 64 bits so that larger cases cannot overflow.
  return static_cast<uint32_t>(uint64_t{clusters} * c.BytesPerSector * c.SectorsPerCluster / 1024 +
                               1024);
}

class SectorSize : public testing::TestWithParam<TSectorCase> {
 protected:
  void SetUp() override {
    // A missing program path is a failure, while missing tools below only skip the test.
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    const TSectorCase& c = GetParam();
    ASSERT_TRUE(Image.Create(SizeKiB(c), c.FatBits, c.SectorsPerCluster, "SECTORS",
                             {"-S", std::to_string(c.BytesPerSector)}))
        << Image.LastError;
    // Folders must exist before files are copied into them. A failed ASSERT in SetUp also keeps
    // the test body from running on a half-filled volume.
    ASSERT_TRUE(Image.MakeDir("/DOCS"));
    ASSERT_TRUE(Image.MakeDir("/DOCS/DEEP"));
    ASSERT_TRUE(Image.CopyIn("/HELLO.TXT", Hello));
    ASSERT_TRUE(Image.CopyIn("/Long file name.bin", Long));
    ASSERT_TRUE(Image.CopyIn("/GONE.TXT", Gone));
    ASSERT_TRUE(Image.CopyIn("/DOCS/REPORT.BIN", Report));
    ASSERT_TRUE(Image.CopyIn("/DOCS/OLD.BIN", Old));
    ASSERT_TRUE(Image.CopyIn("/DOCS/DEEP/Notes of the year.txt", Notes));
    // The deletions come last: a later copy could take over the freed clusters or records and
    // destroy what the tests expect to recover.
    ASSERT_TRUE(Image.Delete("/GONE.TXT"));
    ASSERT_TRUE(Image.Delete("/DOCS/OLD.BIN"));
  }

  TMtoolsImage Image;
  const std::vector<uint8_t> Hello = {'h', 'e', 'l', 'l', 'o', '\n'};
  const std::vector<uint8_t> Long = PatternBytes(70000, 1);
  const std::vector<uint8_t> Gone = PatternBytes(3000, 2);
  const std::vector<uint8_t> Report = PatternBytes(9000, 3);
  const std::vector<uint8_t> Old = PatternBytes(20000, 4);
  const std::vector<uint8_t> Notes = PatternBytes(13000, 5);
};

// Every live file and every deleted one (its clusters in a row) is saved byte-exact.
TEST_P(SectorSize, RecoverSavesLiveAndDeletedFilesByteExact) {
  const std::string dest = Image.Folder + "/out";
  // Live and deleted entries are saved into one destination, so DOCS ends up holding both
  // REPORT.BIN and the deleted _LD.BIN.
  TCliRun run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "Deleted", "--to", dest});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const std::map<std::string, std::string> expected = {
      {"HELLO.TXT", AsText(Hello)},
      {"Long file name.bin", AsText(Long)},
      {"_ONE.TXT", AsText(Gone)},
      {"DOCS", "<dir>"},
      {"DOCS/REPORT.BIN", AsText(Report)},
      {"DOCS/_LD.BIN", AsText(Old)},
      {"DOCS/DEEP", "<dir>"},
      {"DOCS/DEEP/Notes of the year.txt", AsText(Notes)}};
  // Digests stand in for the contents, so a mismatch prints short lines and not tens of thousands
  // of bytes. The "<dir>" mark of a folder is kept as it is.
  std::map<std::string, std::string> digests;
  for (const auto& [path, bytes] : expected)
    digests[path] = bytes == "<dir>" ? bytes : Digest(bytes);
  EXPECT_EQ(TreeDigest(dest), digests) << run.Err;
}

// What the drive shows is in the volume's own sectors.
TEST_P(SectorSize, InfoGivesTheBootSectorsValues) {
  const TSectorCase& c = GetParam();
  TCliRun run = RunCli(Image.Folder, {"--json", "info", Image.ImagePath});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const nlohmann::json drive = CliJson(run)["drive"];
  EXPECT_EQ(drive["bytes_per_sector"], c.BytesPerSector);
  EXPECT_EQ(drive["sectors_per_cluster"], c.SectorsPerCluster);
  EXPECT_EQ(drive["bytes_per_cluster"], c.BytesPerSector * c.SectorsPerCluster);
  EXPECT_EQ(drive["fat_type"], "FAT" + std::to_string(c.FatBits));
  // Only an upper bound, since the volume may use fewer sectors than the image file has room for.
  EXPECT_LE(uint64_t{drive["total_sectors"]} * c.BytesPerSector, uint64_t{SizeKiB(c)} * 1024);
  // The integer division drops sectors at the end that do not fill a whole cluster; they belong to
  // no cluster.
  EXPECT_EQ(uint64_t{drive["data_sectors"]} / c.SectorsPerCluster, drive["clusters"]);
  EXPECT_EQ(drive["layout_valid"], true);
}

// One sector per cluster in all rows but one; Fat16Sector4096Cluster8 has clusters of 8 * 4096 =
// 32768 bytes.
const TSectorCase SectorCases[] = {
    {"Fat12Sector512", 12, 512, 1},           {"Fat12Sector1024", 12, 1024, 1},
    {"Fat12Sector2048", 12, 2048, 1},         {"Fat12Sector4096", 12, 4096, 1},
    {"Fat16Sector512", 16, 512, 1},           {"Fat16Sector1024", 16, 1024, 1},
    {"Fat16Sector2048", 16, 2048, 1},         {"Fat16Sector4096", 16, 4096, 1},
    {"Fat16Sector4096Cluster8", 16, 4096, 8}, {"Fat32Sector512", 32, 512, 1},
    {"Fat32Sector1024", 32, 1024, 1},         {"Fat32Sector2048", 32, 2048, 1},
    {"Fat32Sector4096", 32, 4096, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SectorSize, testing::ValuesIn(SectorCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// The layout of a volume of 4096-byte sectors in the layer's 512-byte units.
TEST(SectorSizeLayout, FieldsAreScaledIntoUnits) {
  TImageBuilder::TParams params;
  params.FatType = FatType16;
  params.BytesPerSector = 4096;
  params.SectorsPerCluster = 2;
  params.ReservedSectors = 1;
  params.ClusterCount = 5000;
  TImageBuilder image(params);
  image.Format();
  // Three full clusters of 8192 bytes and 10 bytes more, so the file takes a fourth cluster and
  // the read must stop inside it.
  const std::vector<uint8_t> data = PatternBytes(3 * 8192 + 10, 7);
  image.AddFile(image.Root(), "DATA    BIN", data);
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  ASSERT_TRUE(drive->LayoutValid) << drive->LayoutProblem;
  EXPECT_EQ(drive->BytesPerSector(), 4096);
  // 4096 / 512 = 8 units per sector. The counts in sectors below grow by that factor, so 2 sectors
  // per cluster become 16, while the cluster size in bytes and the number of clusters stay the
  // same.
  EXPECT_EQ(drive->UnitsPerSector, 8u);
  EXPECT_EQ(drive->SectorsPerCluster(), 16u);
  EXPECT_EQ(drive->ReservedSectors(), 8u);
  EXPECT_EQ(drive->BytesPerCluster, 8192u);
  EXPECT_EQ(drive->ClusterCount, 5000u);
  // The builder counts in the volume's own 4096-byte sectors and the drive in units of 512 bytes,
  // hence the factor 8.
  EXPECT_EQ(drive->RootDirSector, image.RootDirSector() * 8);
  EXPECT_EQ(drive->FirstDataSector, image.FirstDataSector() * 8);
  EXPECT_EQ(drive->VolumeSectors, image.Params.TotalSectors * 8);
  // The way back from units to the volume's own sectors.
  EXPECT_EQ(drive->InVolumeSectors(drive->FirstDataSector), image.FirstDataSector());
  // Data clusters are numbered from 2, and a FAT16 root lies outside them, so the only file starts
  // at cluster 2.
  EXPECT_EQ(ReadWholeFile(*drive, 2, static_cast<uint32_t>(data.size()), 1, 5000), data);
}

}  // namespace
