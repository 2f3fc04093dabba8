// Files found by type: volumes whose data area holds nothing but random bytes,
// where nothing is a file.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "support/CliRun.h"
#include "support/MtoolsImage.h"

namespace {

struct TCard {
  const char* Name;
  // Volume size in KiB, so 4096 makes an image of 4 MiB.
  uint32_t SizeKiB;
  int FatBits;
  int SectorsPerCluster;
};

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Turns the row's Name into the test's suffix. GoogleTest accepts only letters, digits and
// underscores there, and each row needs a different name.
std::string Name(const ::testing::TestParamInfo<TCard>& row) {
  return row.param.Name;
}

const TCard Cards[] = {{"Fat12Clusters2KiB", 4096, 12, 4},
                       {"Fat16Clusters512", 16384, 16, 1},
                       {"Fat16Clusters4KiB", 32768, 16, 8},
                       {"Fat32Clusters512", 40000, 32, 1},
                       {"Fat32Clusters1KiB", 70000, 32, 2}};

/// A card of each FAT type and two cluster sizes, made by mkfs.fat.
class CardTest : public ::testing::TestWithParam<TCard> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TMtoolsImage Image;
};

class RandomVolume : public CardTest {};

// Fills the data area of a fresh volume with noise, keeps the boot sector, FATs and root as
// mkfs.fat wrote them, and expects find-lost to list nothing.
TEST_P(RandomVolume, HoldsNoFile) {
  const TCard& card = GetParam();
  ASSERT_TRUE(Image.Create(card.SizeKiB, card.FatBits, card.SectorsPerCluster)) << Image.LastError;
  std::vector<uint8_t> bytes = Image.ReadImage();
  const uint64_t reserved = LoadLE16(&bytes[14]);
  const uint64_t rootEntries = LoadLE16(&bytes[17]);
  // FAT32 leaves the 16-bit FAT size at offset 22 zero and keeps the size in the 32-bit field at
  // offset 36.
  const uint64_t fatSize = LoadLE16(&bytes[22]) ? LoadLE16(&bytes[22]) : LoadLE32(&bytes[36]);
  const uint64_t clusterBytes = uint64_t{bytes[13]} * 512;
  // Reserved sectors and all FAT copies come first, then the fixed root at 32 bytes a record: 512
  // root entries take 16384 bytes. On FAT32 the root entry count is 0 and adds nothing.
  uint64_t data = (reserved + bytes[16] * fatSize) * 512 + rootEntries * 32;
  // A FAT32 volume keeps its (empty) root in the first cluster.
  if (rootEntries == 0) data += clusterBytes;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(20261231);
  for (uint64_t at = data; at + 4 <= bytes.size(); at += 4) StoreLE32(&bytes[at], random());
  WriteWholeFile(Image.ImagePath, bytes);

  const TCliRun run = RunCli(Image.Folder, {"--json", "find-lost", Image.ImagePath});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(CliJson(run)["entries"].empty()) << run.Out.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Volumes, RandomVolume, ::testing::ValuesIn(Cards), Name);

}  // namespace
