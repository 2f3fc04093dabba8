// Damaged FAT chains on mkfs.fat/mtools volumes of every FAT width and sector size, patched as
// fsck.fat's cases name them: each file is saved as far as its chain is sound,
// marked in the summary, the JSON and the report, and the run exits 1; `cat`
// stops at the same byte. Also deleted files whose free clusters wrap to 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/Endian.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

/// The layout of an image's boot sector and the FAT copies, patched in place.
struct TVolumeBytes {
  std::vector<uint8_t> Bytes;
  uint32_t BytesPerSector = 0, SectorsPerCluster = 0, Reserved = 0, Fats = 0, FatSectors = 0;
  uint32_t RootSector = 0, DataSector = 0, Clusters = 0, RootCluster = 0;
  int Bits = 0;

  explicit TVolumeBytes(std::vector<uint8_t> bytes) : Bytes(std::move(bytes)) {
    BytesPerSector = LoadLE16(&Bytes[11]);
    SectorsPerCluster = Bytes[13];
    Reserved = LoadLE16(&Bytes[14]);
    Fats = Bytes[16];
    const uint32_t rootEntries = LoadLE16(&Bytes[17]);
    const uint32_t total = LoadLE16(&Bytes[19]) != 0 ? LoadLE16(&Bytes[19]) : LoadLE32(&Bytes[32]);
    FatSectors = LoadLE16(&Bytes[22]) != 0 ? LoadLE16(&Bytes[22]) : LoadLE32(&Bytes[36]);
    RootSector = Reserved + Fats * FatSectors;
    DataSector = RootSector + (rootEntries * 32 + BytesPerSector - 1) / BytesPerSector;
    Clusters = (total - DataSector) / SectorsPerCluster;
    Bits = LoadLE16(&Bytes[22]) == 0 ? 32 : Clusters < 4085 ? 12 : 16;
    RootCluster = Bits == 32 ? LoadLE32(&Bytes[44]) : 0;
  }
  uint32_t ClusterBytes() const { return BytesPerSector * SectorsPerCluster; }
  size_t FatOffset(uint32_t copy) const {
    return (size_t{Reserved} + size_t{copy} * FatSectors) * BytesPerSector;
  }
  uint32_t Get(uint32_t n) const {
    const uint8_t* fat = &Bytes[FatOffset(0)];
    if (Bits == 12) {
      const uint16_t word = LoadLE16(fat + n + n / 2);
      return (n & 1) != 0 ? word >> 4 : word & 0x0FFF;
    }
    return Bits == 16 ? LoadLE16(fat + 2 * n) : LoadLE32(fat + 4 * n) & 0x0FFFFFFF;
  }
  void Set(uint32_t n, uint32_t value) {
    for (uint32_t copy = 0; copy < Fats; ++copy) {
      uint8_t* fat = &Bytes[FatOffset(copy)];
      if (Bits == 12) {
        uint16_t word = LoadLE16(fat + n + n / 2);
        word = (n & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | (value << 4))
                            : static_cast<uint16_t>((word & 0xF000) | value);
        StoreLE16(fat + n + n / 2, word);
      } else if (Bits == 16) {
        StoreLE16(fat + 2 * n, static_cast<uint16_t>(value));
      } else {
        StoreLE32(fat + 4 * n, value);
      }
    }
  }
  uint32_t EndMark() const { return Bits == 12 ? 0xFFF : Bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
  std::vector<uint32_t> Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    for (uint32_t c = first; c >= 2 && c - 2 < Clusters && chain.size() <= Clusters; c = Get(c))
      chain.push_back(c);
    return chain;
  }
  size_t ClusterOffset(uint32_t cluster) const {
    return (size_t{DataSector} + size_t{cluster - 2} * SectorsPerCluster) * BytesPerSector;
  }
  /// The 32-byte record of the short name (11 characters) in the root directory's
  /// first sectors (all that these tests' roots hold).
  uint8_t* RootEntry(const std::string& name11) {
    const size_t at = Bits == 32 ? ClusterOffset(RootCluster) : size_t{RootSector} * BytesPerSector;
    for (size_t e = at; e < at + 4 * size_t{BytesPerSector}; e += 32)
      if (std::equal(name11.begin(), name11.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(e),
                     [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        return &Bytes[e];
    return nullptr;
  }
  uint32_t FirstCluster(const std::string& name11) {
    const uint8_t* entry = RootEntry(name11);
    return entry ? (uint32_t{LoadLE16(entry + 20)} << 16) | LoadLE16(entry + 26) : 0;
  }
};

struct TWidth {
  const char* Name;
  int Bits;
  uint32_t SizeKiB;
  int SectorsPerCluster;
  int SectorBytes = 512;

  /// mkfs.fat with this width, cluster and sector size.
  bool Create(TMtoolsImage& image) const {
    if (SectorBytes == 512) return image.Create(SizeKiB, Bits, SectorsPerCluster);
    return image.Create(SizeKiB, Bits, SectorsPerCluster, "", {"-S", std::to_string(SectorBytes)});
  }
};

const TWidth Widths[] = {
    {"Fat12", 12, 1440, 1},
    {"Fat16", 16, 16000, 2},
    {"Fat32", 32, 36000, 1},
};

/// The widths again with larger sectors, as 4Kn media and mkfs.fat -S make them.
const TWidth DamageWidths[] = {
    Widths[0],
    Widths[1],
    Widths[2],
    {"Fat12Sectors2048", 12, 4000, 1, 2048},
    {"Fat16Sectors4096", 16, 24000, 1, 4096},
    {"Fat32Sectors1024", 32, 68000, 1, 1024},
};

/// Chains of the volume that a damage case sees: A (the file damaged, 10 clusters),
/// B (another file, 5 clusters) and the folder DOCS.
struct TChains {
  std::vector<uint32_t> A, B, Docs;
};

struct TDamage {
  const char* Name;
  /// Patches the FAT; returns the sound clusters of A and the cluster the reason names.
  std::function<std::pair<uint32_t, uint32_t>(TVolumeBytes&, const TChains&)> Apply;
  const char* Reason;  ///< the text after the cluster number (or after "cluster ")
};

const TDamage Damages[] = {
    {"Loop",
     [](TVolumeBytes& v, const TChains& c) {
       v.Set(c.A[4], c.A[1]);
       return std::pair<uint32_t, uint32_t>{5, c.A[1]};
     },
     "it loops back to cluster "},
    {"ShortChain",
     [](TVolumeBytes& v, const TChains& c) {
       v.Set(c.A[3], v.EndMark());
       return std::pair<uint32_t, uint32_t>{4, c.A[3]};
     },
     "the end mark follows cluster "},
    {"IntoAnotherFile",
     [](TVolumeBytes& v, const TChains& c) {
       v.Set(c.A[3], c.B[2]);
       return std::pair<uint32_t, uint32_t>{4, c.B[2]};
     },
     " is shared with another chain"},
    {"OntoAnotherFilesStart",
     [](TVolumeBytes& v, const TChains& c) {
       v.Set(c.A[3], c.B[0]);
       return std::pair<uint32_t, uint32_t>{4, c.B[0]};
     },
     " is the first cluster of another file or folder"},
    {"IntoAFolder",
     [](TVolumeBytes& v, const TChains& c) {
       v.Set(c.A[3], c.Docs[0]);
       return std::pair<uint32_t, uint32_t>{4, c.Docs[0]};
     },
     " belongs to a folder"},
    {"OutOfTheDataArea",
     [](TVolumeBytes& v, const TChains& c) {
       v.Set(c.A[3], v.Clusters + 2);
       return std::pair<uint32_t, uint32_t>{4, c.A[3]};
     },
     " links outside the data area"},
    {"FreeClusterInTheChain",
     [](TVolumeBytes& v, const TChains& c) {
       v.Set(c.A[3], 0);
       return std::pair<uint32_t, uint32_t>{3, c.A[3]};
     },
     " is marked free"},
};

std::string ReasonText(const TDamage& damage, uint32_t cluster) {
  const std::string reason = damage.Reason;
  return reason.back() == ' ' ? reason + std::to_string(cluster)
                              : "cluster " + std::to_string(cluster) + reason;
}

class DamagedChain : public testing::TestWithParam<std::tuple<TWidth, TDamage>> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TMtoolsImage Image;
};

TEST_P(DamagedChain, IsSavedAsFarAsItIsSoundAndMarked) {
  const TWidth& width = std::get<0>(GetParam());
  const TDamage& damage = std::get<1>(GetParam());
  ASSERT_TRUE(width.Create(Image)) << Image.LastError;
  const uint32_t clusterBytes = TVolumeBytes(Image.ReadImage()).ClusterBytes();
  const std::vector<uint8_t> a = PatternBytes(10 * clusterBytes - 100, 1);
  const std::vector<uint8_t> b = PatternBytes(5 * clusterBytes, 2);
  const std::vector<uint8_t> inner = PatternBytes(700, 3);
  ASSERT_TRUE(Image.MakeDir("/DOCS"));
  ASSERT_TRUE(Image.CopyIn("/DOCS/INNER.TXT", inner));
  ASSERT_TRUE(Image.CopyIn("/A.BIN", a));
  ASSERT_TRUE(Image.CopyIn("/B.BIN", b));

  TVolumeBytes volume(Image.ReadImage());
  ASSERT_EQ(volume.Bits, width.Bits);
  TChains chains{volume.Chain(volume.FirstCluster("A       BIN")),
                 volume.Chain(volume.FirstCluster("B       BIN")),
                 volume.Chain(volume.FirstCluster("DOCS       "))};
  ASSERT_EQ(chains.A.size(), 10u);
  ASSERT_EQ(chains.B.size(), 5u);
  ASSERT_EQ(chains.Docs.size(), 1u);
  const auto [soundClusters, named] = damage.Apply(volume, chains);
  WriteFileBytes(Image.ImagePath, volume.Bytes);
  const std::string sound(a.begin(), a.begin() + soundClusters * clusterBytes);
  const std::string reason = "chain ends after " + std::to_string(sound.size()) + " of " +
                             std::to_string(a.size()) + " bytes: " + ReasonText(damage, named);

  // The summary and the exit status; the sound part only; the other items whole.
  const std::string dest = Image.Folder + "/out";
  const std::string report = Image.Folder + "/report.json";
  TCliRun run = RunCli(Image.Folder, {"--no-progress", "recover", Image.ImagePath, "Root", "--to",
                                      dest, "--report", report});
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_NE(run.Err.find("saved in part: Root/A.BIN: " + reason + "\n"), std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("Saved 2 files (" + std::to_string(b.size() + inner.size()) +
                         " bytes) and 1 folder to " + dest + "; 1 failed (1 saved in part)\n"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(TreeDigest(dest),
            (std::map<std::string, std::string>{
                {"A.BIN", Digest(sound)},
                {"B.BIN", Digest(std::string(b.begin(), b.end()))},
                {"DOCS", "<dir>"},
                {"DOCS/INNER.TXT", Digest(std::string(inner.begin(), inner.end()))}}));

  // The report marks the file damaged, with the digest of what was saved.
  const nlohmann::json document = nlohmann::json::parse(ReadWholeFile(report), nullptr, false);
  ASSERT_FALSE(document.is_discarded());
  bool found = false;
  for (const auto& item : document["items"]) {
    if (item["source_path"] != "Root/A.BIN") continue;
    found = true;
    EXPECT_EQ(item["status"], "damaged");
    EXPECT_EQ(item["error"], reason);
    EXPECT_EQ("sha256 " + item["sha256"].get<std::string>(),
              Digest(sound).substr(Digest(sound).find("sha256")));
  }
  EXPECT_TRUE(found) << document.dump(1);

  // --json: the one failure with its reason, counted as damaged.
  const std::string again = Image.Folder + "/again";
  const nlohmann::json summary =
      CliJson(RunCli(Image.Folder, {"--json", "--no-progress", "recover", Image.ImagePath, "Root",
                                    "--to", again}));
  EXPECT_EQ(summary["damaged"], 1);
  EXPECT_EQ(summary["files"], 2);
  ASSERT_EQ(summary["failed"].size(), 1u) << summary.dump(1);
  EXPECT_EQ(summary["failed"][0]["path"], "Root/A.BIN");
  EXPECT_EQ(summary["failed"][0]["error"], reason);

  // cat: the same bytes, and one line that says where the chain ends.
  run = RunCli(Image.Folder, {"cat", Image.ImagePath, "A.BIN"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_TRUE(run.Out == sound) << run.Out.size() << " bytes";
  EXPECT_EQ(run.Err, "tolvane-cli: Root/A.BIN: " + reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedChain,
                         testing::Combine(testing::ValuesIn(DamageWidths),
                                          testing::ValuesIn(Damages)),
                         [](const testing::TestParamInfo<std::tuple<TWidth, TDamage>>& row) {
                           return std::string(std::get<0>(row.param).Name) + "_" +
                                  std::get<1>(row.param).Name;
                         });

// Next-fit allocation as Linux does it: the volume is full but for its last five
// clusters and an early file's three, freed; a file of eight clusters then takes
// the last five and goes on at the start. Deleted, it is read by the free clusters
// from its first one, round to the start once.
class WrappedFreeClusters : public testing::TestWithParam<TWidth> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  void Write(const TVolumeBytes& volume) { WriteFileBytes(Image.ImagePath, volume.Bytes); }
  TMtoolsImage Image;
};

TEST_P(WrappedFreeClusters, ADeletedFileIsReadRoundToClusterTwo) {
  const TWidth& width = GetParam();
  ASSERT_TRUE(width.Create(Image)) << Image.LastError;
  const uint32_t clusterBytes = TVolumeBytes(Image.ReadImage()).ClusterBytes();
  ASSERT_TRUE(Image.CopyIn("/EARLY.BIN", PatternBytes(3 * clusterBytes, 1)));
  uint32_t free = 0;
  {
    const TVolumeBytes volume(Image.ReadImage());
    for (uint32_t c = 2; c < volume.Clusters + 2; ++c) free += volume.Get(c) == 0 ? 1 : 0;
  }
  ASSERT_TRUE(Image.CopyIn("/FILL.BIN", PatternBytes(size_t{free - 5} * clusterBytes, 2)));
  ASSERT_TRUE(Image.Delete("/EARLY.BIN"));
  const std::vector<uint8_t> data = PatternBytes(8 * clusterBytes - 10, 3);
  ASSERT_TRUE(Image.CopyIn("/W.BIN", data));

  // mtools fills FAT12/16 first-fit (the early clusters first): put the file where
  // the kernel would, the last five clusters first, then the early three.
  TVolumeBytes volume(Image.ReadImage());
  std::vector<uint32_t> chain = volume.Chain(volume.FirstCluster("W       BIN"));
  std::stable_partition(chain.begin(), chain.end(),
                        [&volume](uint32_t c) { return c > volume.Clusters / 2; });
  ASSERT_EQ(chain.size(), 8u);
  ASSERT_EQ(chain[0], volume.Clusters - 3) << ::testing::PrintToString(chain);
  ASSERT_EQ(chain[5], volume.Bits == 32 ? 3u : 2u) << ::testing::PrintToString(chain);
  for (size_t i = 0; i < chain.size(); ++i) {
    volume.Set(chain[i], i + 1 < chain.size() ? chain[i + 1] : volume.EndMark());
    const size_t from = i * clusterBytes;
    const size_t count = std::min<size_t>(clusterBytes, data.size() - from);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), count,
                volume.Bytes.begin() + static_cast<std::ptrdiff_t>(volume.ClusterOffset(chain[i])));
  }
  uint8_t* entry = volume.RootEntry("W       BIN");
  StoreLE16(entry + 20, static_cast<uint16_t>(chain[0] >> 16));
  StoreLE16(entry + 26, static_cast<uint16_t>(chain[0]));
  Write(volume);
  ASSERT_TRUE(Image.Delete("/W.BIN"));

  const std::string dest = Image.Folder + "/out";
  TCliRun run = RunCli(
      Image.Folder, {"--no-progress", "recover", Image.ImagePath, "Deleted/_.BIN", "--to", dest});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(Digest(ReadWholeFile(dest + "/_.BIN")), Digest(std::string(data.begin(), data.end())));

  // A size beyond the free clusters: saved as far as they go, and marked.
  volume = TVolumeBytes(Image.ReadImage());
  entry = volume.RootEntry(std::string("\xE5") + "       BIN");
  ASSERT_NE(entry, nullptr);
  const uint32_t claimed = static_cast<uint32_t>(data.size()) + 2 * clusterBytes;
  StoreLE32(entry + 28, claimed);
  Write(volume);
  const nlohmann::json summary =
      CliJson(RunCli(Image.Folder, {"--json", "--no-progress", "recover", Image.ImagePath,
                                    "Deleted/_.BIN", "--to", Image.Folder + "/short"}));
  ASSERT_EQ(summary["failed"].size(), 1u) << summary.dump(1);
  EXPECT_EQ(summary["failed"][0]["error"], "data ends after " + std::to_string(8 * clusterBytes) +
                                               " of " + std::to_string(claimed) +
                                               " bytes: no free cluster is left");
  EXPECT_EQ(summary["damaged"], 1);
  const std::string saved = ReadWholeFile(Image.Folder + "/short/_.BIN");
  ASSERT_EQ(saved.size(), 8u * clusterBytes);
  EXPECT_EQ(saved.substr(0, data.size()), std::string(data.begin(), data.end()));
}

INSTANTIATE_TEST_SUITE_P(Widths, WrappedFreeClusters, testing::ValuesIn(Widths),
                         [](const testing::TestParamInfo<TWidth>& row) {
                           return std::string(row.param.Name);
                         });

}  // namespace
