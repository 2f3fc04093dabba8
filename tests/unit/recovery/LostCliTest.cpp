// tolvane-cli find-lost and --scan-drives on images made by mkfs.fat, mtools
// and sfdisk, then damaged: reformatted, partition table and boot sectors
// zeroed, directories wiped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/Mp3Fixture.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

struct TCliResult {
  int Code = -1;
  std::string Out;
};

/// Runs tolvane-cli with `args`; stdout only (stderr is dropped).
TCliResult RunCli(const std::vector<std::string>& args) {
  TCliResult result;
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) return result;
  std::string command = ShellQuote(cli) + " --no-progress";
  for (const std::string& arg : args) command += ' ' + ShellQuote(arg);
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Out.append(buffer, n);
  const int status = pclose(pipe);
  result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

nlohmann::json RunJson(const std::vector<std::string>& args, int expectedCode = 0) {
  std::vector<std::string> all = {"--json"};
  all.insert(all.end(), args.begin(), args.end());
  TCliResult result = RunCli(all);
  EXPECT_EQ(result.Code, expectedCode) << result.Out;
  nlohmann::json document = nlohmann::json::parse(result.Out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << result.Out;
  return document;
}

class LostCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TMtoolsImage Image;
};

// ---------------------------------------------------------------------------
// Reformatted volume

/// A FAT32 volume (1 KiB clusters) whose root directory sat at cluster 3, filled,
/// then formatted again over it: the new root takes cluster 2, the old one stays.
class ReformattedFat32 : public LostCli {
 protected:
  void SetUp() override {
    LostCli::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(Image.Create(70000, 32, 2, "OLDVOL")) << Image.LastError;
    std::vector<uint8_t> bytes = Image.ReadImage();
    const uint32_t reserved = LoadLE16(&bytes[14]);
    const uint32_t fatSize = LoadLE32(&bytes[36]);
    const uint64_t data = (reserved + 2ull * fatSize) * 512;
    for (uint64_t boot : {0ull, 6ull * 512}) StoreLE32(&bytes[boot + 44], 3);
    for (uint32_t copy = 0; copy < 2; ++copy)
      StoreLE32(&bytes[(reserved + copy * fatSize) * 512ull + 4 * 3], 0x0FFFFFFF);
    // The label entry moves along with the root.
    std::memcpy(&bytes[data + 1024], &bytes[data], 1024);
    WriteFileBytes(Image.ImagePath, bytes);

    for (int i = 0; i < 15; ++i) {
      Data.push_back(PatternBytes(1000 + 900 * i, 40 + i));
      Names.push_back('F' + std::to_string(10 + i) + ".BIN");
      ASSERT_TRUE(Image.CopyIn("/" + Names.back(), Data.back())) << Image.LastError;
    }
    ASSERT_TRUE(Image.MakeDir("/SUB"));
    Inner = PatternBytes(5000, 99);
    ASSERT_TRUE(Image.CopyIn("/SUB/INNER.TXT", Inner));
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "32", "-s", "2", "-n", "NEWVOL", "-i", "12345678",
                          Image.ImagePath}),
              0);
  }
  std::vector<std::vector<uint8_t>> Data;
  std::vector<std::string> Names;
  std::vector<uint8_t> Inner;
};

TEST_F(ReformattedFat32, OldRootIsListedAndItsFilesComeBackByteExact) {
  const std::string out = Image.Folder + "/saved";
  nlohmann::json document = RunJson({"find-lost", Image.ImagePath, "-r", "--to", out});
  std::set<std::string> paths;
  for (const auto& entry : document["entries"]) paths.insert(entry["path"].get<std::string>());
  EXPECT_TRUE(paths.count("Lost/cluster 3 (root)")) << document.dump(1);
  EXPECT_TRUE(paths.count("Lost/cluster 3 (root)/SUB/INNER.TXT")) << document.dump(1);
  for (const std::string& name : Names)
    EXPECT_TRUE(paths.count("Lost/cluster 3 (root)/" + name)) << name;
  // Every folder below the old root is reached from it: no other folder is lost.
  // (Later clusters of the old files may still be carved as lost files: the new
  // FAT no longer chains them, and their bytes can look like a known type.)
  for (const auto& entry : document["entries"]) {
    if (entry["kind"] != "folder") continue;
    const std::string path = entry["path"].get<std::string>();
    EXPECT_EQ(path.rfind("Lost/cluster 3 (root)", 0), 0u) << path;
  }
  EXPECT_EQ(document["saved"]["failed"].size(), 0u);

  for (size_t i = 0; i < Names.size(); ++i)
    EXPECT_EQ(ReadFileBytes(out + "/cluster 3 (root)/" + Names[i]), Data[i]) << Names[i];
  EXPECT_EQ(ReadFileBytes(out + "/cluster 3 (root)/SUB/INNER.TXT"), Inner);
}

TEST_F(ReformattedFat32, SavingThroughTheNewFatKeepsOnlyTheFirstCluster) {
  // The new FAT knows nothing of the old files: their clusters are free there, so
  // FAT 1 gives the first cluster and no more (which is why lost items are saved by
  // consecutive clusters). What is saved is the old data, never a repeat of it.
  const std::string out = Image.Folder + "/fat1";
  nlohmann::json document = RunJson({"find-lost", Image.ImagePath, "--to", out, "--fat", "1"}, 1);
  const std::vector<uint8_t> saved = ReadFileBytes(out + "/cluster 3 (root)/F24.BIN");
  const std::vector<uint8_t>& original = Data.back();
  ASSERT_EQ(saved.size(), 1024u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), original.begin()));
  bool marked = false;
  for (const auto& failure : document["saved"]["failed"])
    if (failure["path"] == "Lost/cluster 3 (root)/F24.BIN")
      marked =
          failure["error"].get<std::string>().rfind(
              "chain ends after 1024 of " + std::to_string(original.size()) + " bytes", 0) == 0;
  EXPECT_TRUE(marked) << document["saved"].dump(1);
  EXPECT_EQ(document["saved"]["damaged"], document["saved"]["failed"].size());
}

TEST_F(ReformattedFat32, ClusterRangeIsCheckedAndApplied) {
  EXPECT_EQ(RunCli({"find-lost", Image.ImagePath, "--clusters", "a-b"}).Code, 2);
  // A range that starts after the old root sees only the old folder SUB.
  nlohmann::json document = RunJson({"find-lost", Image.ImagePath, "--clusters", "4-70000"});
  std::vector<nlohmann::json> folders;
  for (const auto& entry : document["entries"])
    if (entry["kind"] == "folder") folders.push_back(entry);
  ASSERT_EQ(folders.size(), 1u) << document.dump(1);
  EXPECT_EQ(folders[0]["state"], "lost");
  EXPECT_NE(folders[0]["name"].get<std::string>().find("cluster "), std::string::npos);
  for (const auto& entry : document["entries"]) EXPECT_GE(entry["cluster"].get<uint32_t>(), 4u);
}

// ---------------------------------------------------------------------------
// Lost drives on a partitioned disk

constexpr uint32_t Start12 = 2048, Start16 = 10240, Start32 = 51200, End32 = 131071;

/// A 64 MiB disk with FAT12, FAT16 and FAT32 partitions made by sfdisk and
/// mkfs.fat, one file in each.
class PartitionedDisk : public LostCli {
 protected:
  void SetUp() override {
    LostCli::SetUp();
    if (IsSkipped()) return;
    Disk = Image.Folder + "/disk.img";
    std::ofstream(Disk).close();
    fs::resize_file(Disk, 64ull << 20);
    const std::string table =
        "label: dos\nstart=2048, size=8192, type=1\nstart=10240, size=40960, type=6\n"
        "start=51200, size=79872, type=c\n";
    ASSERT_EQ(RunProgram({"sh", "-c", "printf '" + table + "' | sfdisk -q " + ShellQuote(Disk)}),
              0);
    ASSERT_EQ(
        RunProgram({"mkfs.fat", "--offset", "2048", "-F", "12", "-n", "PART12", Disk, "4096"}), 0);
    ASSERT_EQ(
        RunProgram({"mkfs.fat", "--offset", "10240", "-F", "16", "-n", "PART16", Disk, "20480"}),
        0);
    ASSERT_EQ(RunProgram({"mkfs.fat", "--offset", "51200", "-F", "32", "-s", "1", "-n", "PART32",
                          Disk, "39936"}),
              0);
    for (uint32_t start : {Start12, Start16, Start32}) {
      const std::string host = Image.Folder + "/h.txt";
      WriteFileBytes(host, PatternBytes(3000, start));
      ASSERT_EQ(RunProgram({"mcopy", "-i", Disk + "@@" + std::to_string(uint64_t{start} * 512),
                            host, "::H.TXT"}),
                0);
    }
  }

  void ZeroSectors(uint64_t first, uint64_t count) {
    std::vector<uint8_t> bytes = ReadFileBytes(Disk);
    std::memset(&bytes[first * 512], 0, count * 512);
    WriteFileBytes(Disk, bytes);
  }
  void ZeroPartitionTable() {
    std::vector<uint8_t> bytes = ReadFileBytes(Disk);
    std::memset(&bytes[446], 0, 64);
    WriteFileBytes(Disk, bytes);
  }

  /// The drives of the disk after `--scan-drives range`.
  nlohmann::json Drives(const std::string& range) {
    nlohmann::json document = RunJson({"--scan-drives", range, "drives", Disk});
    return document["devices"].size() == 1 ? document["devices"][0]["drives"]
                                           : nlohmann::json::array();
  }

  std::string Disk;
};

TEST_F(PartitionedDisk, ZeroedTableScanFindsEveryFatPartition) {
  // With the table intact only the FAT32 backup boot sector is new.
  std::set<uint32_t> lostStarts;
  const nlohmann::json before = Drives("all");
  for (const auto& drive : before)
    if (drive["lost"].get<bool>() && !drive["rebuilt"].get<bool>())
      lostStarts.insert(drive["start"].get<uint32_t>());
  EXPECT_EQ(lostStarts, (std::set<uint32_t>{Start32 + 6}));

  ZeroPartitionTable();
  lostStarts.clear();
  int fat32Index = 0;
  const nlohmann::json after = Drives("all");
  for (const auto& drive : after) {
    if (!drive["lost"].get<bool>() || drive["rebuilt"].get<bool>()) continue;
    lostStarts.insert(drive["start"].get<uint32_t>());
    const std::string caption = drive["caption"].get<std::string>();
    EXPECT_EQ(caption.substr(caption.size() - 7), " (lost)") << caption;
    if (drive["start"] == Start32) fat32Index = drive["index"].get<int>();
  }
  EXPECT_EQ(lostStarts, (std::set<uint32_t>{Start12, Start16, Start32, Start32 + 6}));

  // Every command works on a lost drive picked by its number.
  ASSERT_GT(fat32Index, 0);
  nlohmann::json listing =
      RunJson({"--scan-drives", "all", "ls", Disk + "@" + std::to_string(fat32Index)});
  ASSERT_EQ(listing["entries"].size(), 1u) << listing.dump(1);
  EXPECT_EQ(listing["entries"][0]["name"], "H.TXT");
  const TCliResult cat =
      RunCli({"--scan-drives", "all", "cat", Disk + "@" + std::to_string(fat32Index), "H.TXT"});
  EXPECT_EQ(cat.Code, 0);
  const std::vector<uint8_t> expected = PatternBytes(3000, Start32);
  EXPECT_EQ(cat.Out, std::string(expected.begin(), expected.end()));
}

TEST_F(PartitionedDisk, Fat32WithoutBootSectorsIsRebuilt) {
  // Enough to rebuild from: a root sector with the label and 15 more entries, two
  // sub-directories, and files long enough for runs of FAT links.
  const std::string at = Disk + "@@" + std::to_string(uint64_t{Start32} * 512);
  std::vector<std::vector<uint8_t>> data;
  for (int i = 0; i < 15; ++i) {
    data.push_back(PatternBytes(4000 + 100 * i, 200 + i));
    const std::string host = Image.Folder + "/f.bin";
    WriteFileBytes(host, data.back());
    ASSERT_EQ(RunProgram({"mcopy", "-i", at, host, "::F" + std::to_string(10 + i) + ".BIN"}), 0);
  }
  ASSERT_EQ(RunProgram({"mmd", "-i", at, "::DIRA"}), 0);
  ASSERT_EQ(RunProgram({"mmd", "-i", at, "::DIRB"}), 0);
  ZeroPartitionTable();
  ZeroSectors(Start32, 8);  // boot sector, FSInfo, backup boot sector and its FSInfo

  int rebuiltIndex = 0;
  const nlohmann::json drives = Drives(std::to_string(Start32) + "-" + std::to_string(End32));
  for (const auto& drive : drives) {
    if (!drive["rebuilt"].get<bool>()) continue;
    EXPECT_EQ(drive["caption"], "DRIVE (without BootSec)");
    EXPECT_EQ(drive["fat_type"], "FAT32");
    rebuiltIndex = drive["index"].get<int>();
  }
  ASSERT_GT(rebuiltIndex, 0);
  const std::string source = Disk + "@" + std::to_string(rebuiltIndex);
  const std::string range = std::to_string(Start32) + "-" + std::to_string(End32);
  nlohmann::json listing = RunJson({"--scan-drives", range, "ls", source});
  std::set<std::string> names;
  for (const auto& entry : listing["entries"]) names.insert(entry["name"].get<std::string>());
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(names.count('F' + std::to_string(10 + i) + ".BIN")) << i;
  EXPECT_TRUE(names.count("DIRA"));
  EXPECT_TRUE(names.count("H.TXT"));
  const TCliResult cat = RunCli({"--scan-drives", range, "cat", source, "F12.BIN"});
  EXPECT_EQ(cat.Out, std::string(data[2].begin(), data[2].end()));
}

TEST_F(PartitionedDisk, BadScanRangeIsAUsageError) {
  EXPECT_EQ(RunCli({"--scan-drives", "12", "drives", Disk}).Code, 2);
  EXPECT_EQ(RunCli({"--scan-drives", "9-3", "drives", Disk}).Code, 2);
}

// ---------------------------------------------------------------------------
// Carving

std::vector<uint8_t> WithHeader(std::vector<uint8_t> header, size_t size) {
  header.resize(size, 0);
  return header;
}

TEST_F(LostCli, FilesOfAWipedDirectoryAreFoundByTheirType) {
  if (!LameAvailable()) GTEST_SKIP() << "lame missing";
  ASSERT_TRUE(Image.Create(20480, 16, 4, "CARVE")) << Image.LastError;
  // A JFIF segment and the next marker: a JPEG header, though no end follows.
  ASSERT_TRUE(Image.CopyIn("/PHOTO.JPG",
                           WithHeader({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',  0,
                                       1,    1,    0,    0,    1, 0,  1,   0,   0,   0xFF, 0xDB},
                                      3 * 2048)));
  ASSERT_TRUE(Image.CopyIn("/NOTES.TXT", std::vector<uint8_t>(5000, 'n')));
  ASSERT_TRUE(Image.CopyIn(
      "/IMAGE.PNG", WithHeader({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 2 * 2048 + 7)));
  ASSERT_TRUE(Image.CopyIn("/ARCHIVE.ZIP", WithHeader({'P', 'K', 3, 4}, 5000)));
  // Encoder output, with and without CRCs and an ID3v2 tag: each one file.
  std::map<std::string, std::vector<uint8_t>> songs = {
      {"SONG.MP3", EncodeMp3({"-b", "128"})},
      {"CRC.MP3", EncodeMp3({"-p", "-V", "2"})},
      {"TAGGED.MP3", EncodeMp3({"--id3v2-only", "--tt", "Song"})}};
  for (const auto& [name, song] : songs) ASSERT_TRUE(Image.CopyIn("/" + name, song));

  std::map<std::string, uint64_t> clusters;
  const nlohmann::json listing = RunJson({"ls", Image.ImagePath});
  for (const auto& entry : listing["entries"])
    clusters[entry["name"].get<std::string>()] = entry["cluster"].get<uint64_t>();
  ASSERT_EQ(clusters.size(), 7u) << listing.dump(1);

  // Wipe the root directory.
  std::vector<uint8_t> bytes = Image.ReadImage();
  const uint64_t rootStart =
      (LoadLE16(&bytes[14]) + uint64_t{bytes[16]} * LoadLE16(&bytes[22])) * 512;
  std::memset(&bytes[rootStart], 0, uint64_t{LoadLE16(&bytes[17])} * 32);
  WriteFileBytes(Image.ImagePath, bytes);

  std::map<uint64_t, size_t> songSizes;
  for (const auto& [name, song] : songs) songSizes[clusters[name]] = song.size();
  std::set<std::string> names;
  const nlohmann::json found = RunJson({"find-lost", Image.ImagePath});
  for (const auto& entry : found["entries"]) {
    names.insert(entry["name"].get<std::string>());
    // Headers alone give no end: the setting's size, marked. The frames give theirs.
    const auto song = songSizes.find(entry["cluster"].get<uint64_t>());
    const bool mp3 = song != songSizes.end();
    EXPECT_EQ(entry["size_estimated"], !mp3) << entry.dump();
    EXPECT_EQ(entry["size"], mp3 ? song->second : 1474560) << entry.dump();
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"cluster " + std::to_string(clusters["PHOTO.JPG"]) + ".JPG",
                                   "cluster " + std::to_string(clusters["IMAGE.PNG"]) + ".PNG",
                                   "cluster " + std::to_string(clusters["ARCHIVE.ZIP"]) + ".ZIP",
                                   "cluster " + std::to_string(clusters["SONG.MP3"]) + ".MP3",
                                   "cluster " + std::to_string(clusters["CRC.MP3"]) + ".MP3",
                                   "cluster " + std::to_string(clusters["TAGGED.MP3"]) + ".MP3"}));
}

}  // namespace
