// Files found by type: a camera card of MP4, MOV, HEIC and CR3 files after a
// quick format (mkfs.fat over a card that mtools filled), and volumes whose
// data area holds nothing but random bytes, where nothing is a file.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/IsoMediaFixture.h"
#include "support/MtoolsImage.h"

namespace {

// Runs find-lost through the command line on volumes of several FAT layouts, from two opposite
// sides. With random bytes in the data area nothing may be listed; with media files copied in and
// the volume formatted again, each sample must be found at its old cluster and saved byte for
// byte. One TCard row supplies the geometry for the first format and for the second, so clusters
// keep their place and the numbers noted before the second format still hold after it.
struct TCard {
  const char* Name;
  uint32_t SizeKiB;
  int FatBits;
  int SectorsPerCluster;
  int SectorSize = 512;
  // Extra mkfs.fat arguments, empty for 512-byte sectors; the 4096-byte card yields "-S", "4096".
  std::vector<std::string> FormatArgs() const {
    if (SectorSize == 512) return {};
    return {"-S", std::to_string(SectorSize)};
  }
};

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 0x7F can have.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Becomes the last part of each test's name, so every row needs a unique name made of letters,
// digits or underscores.
std::string Name(const ::testing::TestParamInfo<TCard>& row) {
  return row.param.Name;
}

// Size and cluster size must suit the FAT type, which follows from the cluster count: 40000 KiB in
// 512-byte clusters gives nearly 80000, above the 65525 that FAT32 needs. Rows that omit the last
// value keep 512-byte sectors.
const TCard Cards[] = {
    {"Fat12Clusters2KiB", 4096, 12, 4},  {"Fat16Clusters512", 16384, 16, 1},
    {"Fat16Clusters4KiB", 32768, 16, 8}, {"Fat32Clusters512", 40000, 32, 1},
    {"Fat32Clusters1KiB", 70000, 32, 2}, {"Fat16Sectors4KiB", 32768, 16, 1, 4096}};

/// Cards of each FAT type and several cluster sizes, one of 4096-byte sectors,
/// made by mkfs.fat.
class CardTest : public ::testing::TestWithParam<TCard> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TMtoolsImage Image;
};

class RandomVolume : public CardTest {};

TEST_P(RandomVolume, HoldsNoFile) {
  const TCard& card = GetParam();
  ASSERT_TRUE(
      Image.Create(card.SizeKiB, card.FatBits, card.SectorsPerCluster, "", card.FormatArgs()))
      << Image.LastError;
  std::vector<uint8_t> bytes = Image.ReadImage();
  const uint64_t sectorBytes = LoadLE16(&bytes[11]);
  const uint64_t reserved = LoadLE16(&bytes[14]);
  const uint64_t rootEntries = LoadLE16(&bytes[17]);
  // FAT32 stores zero in the 16-bit field and keeps its FAT size in the 32-bit one.
  const uint64_t fatSize = LoadLE16(&bytes[22]) ? LoadLE16(&bytes[22]) : LoadLE32(&bytes[36]);
  const uint64_t clusterBytes = uint64_t{bytes[13]} * sectorBytes;
  // Rounded up to whole sectors: 100 entries take 3200 bytes, which becomes 3584 with 512-byte
  // sectors. FAT32 has 0 entries here, hence 0 bytes.
  const uint64_t rootBytes = (rootEntries * 32 + sectorBytes - 1) / sectorBytes * sectorBytes;
  uint64_t data = (reserved + bytes[16] * fatSize) * sectorBytes + rootBytes;
  // A FAT32 volume keeps its (empty) root in the first cluster.
  if (rootEntries == 0) data += clusterBytes;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20261231);
  // Starts behind the FATs and the root, which therefore still describe an empty volume.
  for (uint64_t at = data; at + 4 <= bytes.size(); at += 4) StoreLE32(&bytes[at], random());
  WriteFileBytes(Image.ImagePath, bytes);

  const TCliRun run = RunCli(Image.Folder, {"--json", "find-lost", Image.ImagePath});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(CliJson(run)["entries"].empty()) << run.Out.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Volumes, RandomVolume, ::testing::ValuesIn(Cards), Name);

class CameraCard : public CardTest {};

TEST_P(CameraCard, MediaFilesComeBackByteExactAfterAQuickFormat) {
  const TCard& card = GetParam();
  ASSERT_TRUE(
      Image.Create(card.SizeKiB, card.FatBits, card.SectorsPerCluster, "CAMERA", card.FormatArgs()))
      << Image.LastError;
  const std::vector<TIsoSample> samples = IsoMediaSamples();
  for (const TIsoSample& sample : samples)
    ASSERT_TRUE(Image.CopyIn("/" + sample.Name, sample.Bytes)) << Image.LastError;
  // Clusters have to be noted now, because the format empties the root that names them.
  const TCliRun listing = RunCli(Image.Folder, {"--json", "ls", Image.ImagePath});
  ASSERT_EQ(listing.Code, 0) << listing.Err;
  std::map<std::string, uint32_t> clusters;
  // Short names may show in lower case.
  const nlohmann::json listed = CliJson(listing);
  // Samples are looked up later by their unchanged names, so those must be in upper case.
  for (const auto& entry : listed["entries"])
    clusters[Upper(entry["name"].get<std::string>())] = entry["cluster"].get<uint32_t>();

  // The camera's "format": a new FAT and an empty root over the old data.
  std::vector<std::string> format = {"mkfs.fat",
                                     "-F",
                                     std::to_string(card.FatBits),
                                     "-s",
                                     std::to_string(card.SectorsPerCluster),
                                     "-n",
                                     "NEWCARD"};
  // Without the sector size, one sector per cluster would mean 512-byte clusters on the 4096-byte
  // card, and the noted clusters would no longer match.
  for (const std::string& arg : card.FormatArgs()) format.push_back(arg);
  format.push_back(Image.ImagePath);
  std::string output;
  ASSERT_EQ(RunProgram(format, &output), 0) << output;

  const std::string out = Image.Folder + "/found";
  const TCliRun run = RunCli(Image.Folder, {"--json", "find-lost", Image.ImagePath, "--to", out});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const nlohmann::json found = CliJson(run);
  // Keyed by first cluster, so an extra find inside a file's body raises the count.
  std::map<uint32_t, nlohmann::json> byCluster;
  for (const auto& entry : found["entries"]) byCluster[entry["cluster"].get<uint32_t>()] = entry;
  EXPECT_EQ(byCluster.size(), samples.size()) << found.dump(1);
  for (const TIsoSample& sample : samples) {
    ASSERT_TRUE(clusters.count(sample.Name)) << sample.Name;
    const uint32_t cluster = clusters[sample.Name];
    ASSERT_TRUE(byCluster.count(cluster)) << sample.Name << " at cluster " << cluster;
    const nlohmann::json& entry = byCluster[cluster];
    // The old name went with the root, so the name is built from the cluster and type: "cluster
    // 5." and the sample's Type for cluster 5.
    EXPECT_EQ(entry["name"], "cluster " + std::to_string(cluster) + "." + sample.Type);
    EXPECT_EQ(entry["size"], sample.Bytes.size()) << sample.Name;
    EXPECT_EQ(entry["size_estimated"], false) << sample.Name;
    const std::string saved = ReadWholeFile(out + "/" + entry["name"].get<std::string>());
    // Compared inside EXPECT_TRUE so that a mismatch reports the length and not the whole file.
    EXPECT_TRUE(saved == std::string(sample.Bytes.begin(), sample.Bytes.end()))
        << sample.Name << ": " << saved.size() << " bytes saved";
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, CameraCard, ::testing::ValuesIn(Cards), Name);

}  // namespace
