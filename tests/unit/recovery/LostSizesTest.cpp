// True sizes of files found by type: volumes made by mkfs.fat and mtools, filled
// with real files (python, cjpeg, lame), every directory wiped, then
// `tolvane-cli find-lost --to DIR`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "diskfs/Directory.h"
#include "recovery/LostData.h"
#include "settings/Options.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

/// tolvane-cli --json with `args`; the parsed document (discarded when it is none).
nlohmann::json RunJson(const std::vector<std::string>& args, int& code) {
  // Standard error is dropped, so the pipe carries only the JSON. A null TOLVANE_CLI must not
  // reach this line; the fixture's SetUp skips the test first.
  std::string command = ShellQuote(std::getenv("TOLVANE_CLI")) + " --no-progress --json";
  for (const std::string& arg : args) command += ' ' + ShellQuote(arg);
  command += " 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return nlohmann::json();
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose returns a wait status, not an exit code: a normal exit is unpacked into `code`, and an
  // end by signal becomes -1, which no check for 0 accepts.
  const int status = pclose(pipe);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // With exceptions off, output that is not JSON gives a discarded value instead of a throw, so
  // the caller's check of `code` is still reached.
  return nlohmann::json::parse(out, nullptr, false);
}

struct TVolume {
  const char* Name;
  uint32_t SizeKiB;
  int FatBits;
  int SectorsPerCluster;
};

// Runs each test on a real FAT volume whose directories were zeroed after the files' first
// clusters were noted. SetUp only makes the source files; a test must call FillAndWipe itself and
// then look at HasFatalFailure, because a failed ASSERT inside a helper leaves the helper, not the
// test.
class WipedVolume : public ::testing::TestWithParam<TVolume> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI") || !std::getenv("TOLVANE_SOURCE_DIR"))
      GTEST_SKIP() << "environment";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    Files = Image.Folder + "/files";
    const std::string script =
        std::string(std::getenv("TOLVANE_SOURCE_DIR")) + "/tests/support/found_files.py";
    if (RunProgram({"python3", script, Files, "3"}) != 0)
      GTEST_SKIP() << "python3 or cjpeg missing";
    // 44.1 kHz, as most music is: MPEG-1 frames.
    if (RunProgram({"lame", "--quiet", "--resample", "44.1", "-b", "96", Files + "/sound.wav",
                    Files + "/song.mp3"}) != 0 ||
        RunProgram({"lame", "--quiet", "--resample", "44.1", "-V", "5", "--add-id3v2", "--tt",
                    "Tagged", Files + "/sound.wav", Files + "/tagged.mp3"}) != 0)
      GTEST_SKIP() << "lame missing";
  }

  /// Copies every fixture in, half of them into a folder, and notes each one's
  /// first cluster; then zeroes the root directory and the folder.
  void FillAndWipe() {
    const TVolume& volume = GetParam();
    ASSERT_TRUE(Image.Create(volume.SizeKiB, volume.FatBits, volume.SectorsPerCluster, "SIZES"))
        << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DOCS"));
    // Files alternate between the root and DOCS. The order of directory_iterator is unspecified,
    // so which file lands where may differ between runs; the tests look files up by name and
    // cluster, not by folder.
    bool inFolder = false;
    for (const auto& entry : fs::directory_iterator(Files)) {
      const std::string name = entry.path().filename().string();
      // The name is kept as it is on disk, while the keys of Cluster are lowercased below: a
      // fixture with a capital in its name would fail the check that every file has a cluster.
      Data[name] = ReadFileBytes(entry.path().string());
      ASSERT_TRUE(Image.CopyIn((inFolder ? "/DOCS/" : "/") + name, Data[name])) << Image.LastError;
      inFolder = !inFolder;
    }
    int code = 0;
    // The clusters have to be read now, while the directories still exist; -r is needed to reach
    // the files in DOCS.
    const nlohmann::json listing = RunJson({"ls", Image.ImagePath, "-r"}, code);
    ASSERT_EQ(code, 0);
    uint32_t docs = 0;
    for (const auto& entry : listing["entries"]) {
      // Short names may show in capitals.
      std::string name = entry["name"].get<std::string>();
      // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
      // char may hold for bytes above 127.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "docs")
        docs = entry["cluster"].get<uint32_t>();
      else
        Cluster[name] = entry["cluster"].get<uint32_t>();
    }
    // Later code reads Cluster[name], which would quietly insert cluster 0 for an absent name;
    // this stops before that can happen.
    for (const auto& file : Data)
      ASSERT_TRUE(Cluster.count(file.first)) << file.first << listing.dump(1);

    // The layout comes from the boot sector, with 512-byte sectors taken for granted. The 16-bit
    // FAT size at offset 22 is zero on FAT32, where the 32-bit one at offset 36 counts instead.
    std::vector<uint8_t> bytes = Image.ReadImage();
    const uint64_t reserved = LoadLE16(&bytes[14]);
    const uint64_t fats = bytes[16];
    const uint64_t rootEntries = LoadLE16(&bytes[17]);
    const uint64_t fatSize = LoadLE16(&bytes[22]) ? LoadLE16(&bytes[22]) : LoadLE32(&bytes[36]);
    const uint64_t clusterBytes = uint64_t{bytes[13]} * 512;
    const uint64_t rootArea = (reserved + fats * fatSize) * 512;
    // On FAT32 the root entry count is 0, so the data area starts right where the FATs end.
    const uint64_t data = rootArea + rootEntries * 32;
    const auto wipeCluster = [&](uint64_t cluster) {
      // Cluster numbers start at 2: with 2 KiB clusters, cluster 5 begins (5 - 2) * 2048 = 6144
      // bytes into the data area.
      std::memset(&bytes[data + (cluster - 2) * clusterBytes], 0, clusterBytes);
    };
    // FAT16 has a fixed root area in front of the data; FAT32 keeps its root in a cluster, whose
    // number is at offset 44. Only directory bytes are zeroed, so the FATs and the files' contents
    // stay as written.
    if (rootEntries)
      std::memset(&bytes[rootArea], 0, rootEntries * 32);
    else
      wipeCluster(LoadLE32(&bytes[44]));
    // docs is still 0 if the listing had no such folder; the subtraction of 2 in wipeCluster would
    // then wrap around and write far outside the image.
    ASSERT_GE(docs, 2u);
    wipeCluster(docs);
    WriteFileBytes(Image.ImagePath, bytes);
  }

  TMtoolsImage Image;
  std::string Files;
  std::map<std::string, std::vector<uint8_t>> Data;
  std::map<std::string, uint32_t> Cluster;
};

TEST_P(WipedVolume, EveryFileFoundByTypeIsSavedByteExact) {
  FillAndWipe();
  if (HasFatalFailure()) return;
  const std::string out = Image.Folder + "/saved";
  int code = 0;
  const nlohmann::json found = RunJson({"find-lost", Image.ImagePath, "--to", out}, code);
  ASSERT_EQ(code, 0) << found.dump(1);
  // The original names are gone with the directories, so the first cluster is the only key that
  // ties a found entry to its fixture.
  std::map<uint32_t, nlohmann::json> byCluster;
  for (const auto& entry : found["entries"]) byCluster[entry["cluster"].get<uint32_t>()] = entry;

  for (const auto& [name, bytes] : Data) {
    const uint32_t cluster = Cluster[name];
    ASSERT_TRUE(byCluster.count(cluster)) << name << " at cluster " << cluster << " not found";
    const nlohmann::json& entry = byCluster[cluster];
    EXPECT_EQ(entry["size"], bytes.size()) << name;
    EXPECT_EQ(entry["size_estimated"], false) << name;
    const std::string saved = out + "/" + entry["name"].get<std::string>();
    // Compared inside EXPECT_TRUE, so a mismatch prints the name and path and not two whole files.
    EXPECT_TRUE(ReadFileBytes(saved) == bytes) << name << " saved as " << saved;
  }
}

TEST_P(WipedVolume, LoweredSettingCapsTheReadingAndMarksTheEstimate) {
  FillAndWipe();
  if (HasFatalFailure()) return;
  // The setting comes from the same store as the program's.
  const std::string config = Image.Folder + "/config";
  fs::create_directories(config + "/Halcott/Brenmark");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // program starts and reads the settings.
  std::ofstream(config + "/Halcott/Brenmark/3.0.conf")
      << "# "
         "settings\nUseINT13=dword:1\nUseINT13EXT=dword:1\nUseINT25=dword:1\nEnableWinErrorMsg="
         "dword:1\n"
         "EnableCache=dword:1\nFileListFontName=sz:MS Sans Serif\nFileListFontSize=dword:8\n"
         "FileListFontColor=dword:4278190088\nFileListFontHeight=dword:4294967285\n"
         "FileListFontPixelsPerInch=dword:96\nLostDefaultSize=dword:10000\nDeletedCharAnsi=sz:_\n"
         "DeletedCharMultibyte=sz:__\nDeletedUseMultiByte=dword:0\nFindLostFiles=dword:1\n";
  // The variable is set for this one command only, so the test process keeps its own settings.
  // Without --json the output is the text table, where an estimated size is marked with a tilde.
  const std::string command = "XDG_CONFIG_HOME=" + ShellQuote(config) + " " +
                              ShellQuote(std::getenv("TOLVANE_CLI")) + " --no-progress find-lost " +
                              ShellQuote(Image.ImagePath) + " 2>/dev/null";
  std::string table;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) table.append(buffer, n);
  // The exit status is not looked at; a run that printed nothing fails below at the first missing
  // row.
  pclose(pipe);
  // Larger files keep the setting's size, marked; smaller ones get theirs.
  for (const auto& [name, bytes] : Data) {
    // The closing dot ends the number: without it "cluster 3" would also match the row of cluster
    // 30.
    const std::string row = "cluster " + std::to_string(Cluster[name]) + ".";
    const size_t at = table.find(row);
    ASSERT_NE(at, std::string::npos) << name << "\n" << table;
    const std::string line = table.substr(at, table.find('\n', at) - at);
    // A file of exactly 10000 bytes still shows " 10000 ", one of 10001 shows " ~10000 ". The
    // spaces on both sides keep 500 from matching inside 1500.
    const std::string expected =
        bytes.size() <= 10000 ? ' ' + std::to_string(bytes.size()) + " " : " ~10000 ";
    EXPECT_NE(line.find(expected), std::string::npos) << name << ": " << line;
  }
}

// ---------------------------------------------------------------------------
// Bounds of the reading, on images built in memory

/// The fixtures of found_files.py by name; empty when python3 or cjpeg is missing.
std::map<std::string, std::vector<uint8_t>> MakeFixtures(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  const char* source = std::getenv("TOLVANE_SOURCE_DIR");
  // The null check comes first, since building a std::string from a null pointer is undefined.
  if (!source || RunProgram({"python3", std::string(source) + "/tests/support/found_files.py",
                             folder, "4"}) != 0)
    return files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return files;
}

// Calls the search directly on images in memory, so TOLVANE_CLI is not needed. A test places raw
// data with Store, runs Search and looks files up by first cluster.
class LostSizes : public ::testing::Test {
 protected:
  void SetUp() override {
    Files = MakeFixtures(Image.Folder + "/files");
    if (Files.empty()) GTEST_SKIP() << "python3 or cjpeg missing";
  }

  /// The lost files of the built image after a search over the whole drive.
  std::map<uint32_t, TFATFile*> Search(const TImageBuilder& built) {
    // Device and Drive are kept as members because the returned map holds bare pointers into the
    // drive's tree; they are valid only as long as Drive is.
    Device = built.MakeDevice();
    Drive = OpenWholeDrive(*Device);
    // Clusters are numbered from 2, so the last of ClusterCount clusters is ClusterCount + 1.
    FindLostData(*Drive, 2, Drive->ClusterCount + 1, nullptr);
    std::map<uint32_t, TFATFile*> files;
    // Only direct children of the lost folder that are files get in; the cast gives null for
    // anything else, such as a folder.
    for (const auto& item : *Drive->LostFolder->Children)
      if (auto* file = dynamic_cast<TFATFile*>(item.get())) files[file->FirstCluster] = file;
    return files;
  }

  // Writes data into newly allocated clusters without adding a directory entry, and returns their
  // numbers. With `clusters` at 0 the count is rounded up to 512-byte clusters: 1300 bytes take
  // (1300 + 511) / 512 = 3.
  std::vector<uint32_t> Store(TImageBuilder& built, const std::vector<uint8_t>& data,
                              uint32_t clusters = 0) {
    const uint32_t count = clusters ? clusters : static_cast<uint32_t>((data.size() + 511) / 512);
    std::vector<uint32_t> at = built.AllocateClusters(count);
    std::vector<uint8_t> bytes = data;
    // Cuts the data to what the clusters hold, 1024 bytes for two, and never pads it when it is
    // shorter.
    bytes.resize(std::min<size_t>(bytes.size(), count * 512ull));
    built.WriteData(at, bytes);
    return at;
  }

  TMtoolsImage Image;  // only for its temporary folder
  std::map<std::string, std::vector<uint8_t>> Files;
  // Declared before Drive and therefore destroyed after it.
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

TEST_F(LostSizes, ClustersInsideAFoundFileAreItsOwn) {
  // A bitmap whose fourth cluster happens to begin "II" (a TIFF's two bytes):
  // the bitmap's recorded size covers it, so no TIF is listed inside.
  TImageBuilder built = TImageBuilder::Make(FatType16, 4000, 1);
  // A copy, so the shared fixture stays unchanged; its size is what the search must report.
  std::vector<uint8_t> picture = Files.at("picture.bmp");
  picture[3 * 512] = 'I';
  picture[3 * 512 + 1] = 'I';
  const std::vector<uint32_t> bitmap = Store(built, picture);
  const std::vector<uint32_t> png = Store(built, Files.at("image.png"));
  const std::map<uint32_t, TFATFile*> found = Search(built);
  // Exactly the bitmap and the PNG: a TIF listed at the bitmap's fourth cluster would make three.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at(bitmap[0])->Size, picture.size());
  EXPECT_FALSE(found.at(bitmap[0])->SizeEstimated);
  EXPECT_EQ(found.at(png[0])->Size, Files.at("image.png").size());
}

TEST_F(LostSizes, ReadingStopsAtADirectoryAndAtTheNextFile) {
  TImageBuilder built = TImageBuilder::Make(FatType16, 4000, 1);
  // Only two clusters of a bitmap survive; a folder took the third.
  const std::vector<uint32_t> bitmap = Store(built, Files.at("picture.bmp"), 2);
  const TDirRef folder = built.AddDirectory(built.Root(), "LATER      ");
  // The case only holds if the folder directly follows the bitmap's two clusters, so the
  // allocation order is checked, not assumed.
  ASSERT_EQ(folder.Cluster, bitmap[1] + 1);
  built.AddRecord(folder, TImageBuilder::MakeEntry("A       TXT", AttrArchive, 0, 0));
  // Its entry wiped, the folder is lost: a directory block, no tree's cluster.
  uint8_t* root = built.SectorData(built.RootDirSector());
  // Steps through the sector's 16 entries of 32 bytes and zeroes the one whose 11 name bytes
  // match, leaving the folder's own cluster intact.
  for (uint32_t at = 0; at < 512; at += 32)
    if (std::memcmp(root + at, "LATER      ", 11) == 0) std::memset(root + at, 0, 32);
  // A PDF cut after its first part, then a whole one: the first one's last
  // end mark would be the second's.
  const std::vector<uint8_t>& document = Files.at("document.pdf");
  const std::vector<uint32_t> cut = Store(built, document, 2);
  const std::vector<uint32_t> whole = Store(built, document);
  // The two must touch, or reading on from the cut PDF would not run into the whole one.
  ASSERT_EQ(whole[0], cut[1] + 1);
  const std::map<uint32_t, TFATFile*> found = Search(built);
  EXPECT_TRUE(found.at(bitmap[0])->SizeEstimated);
  // The expected size is read from the current options, so the test does not depend on a
  // particular default.
  EXPECT_EQ(found.at(bitmap[0])->Size, static_cast<uint32_t>(AppOptions().LostDefaultSize));
  EXPECT_TRUE(found.at(cut[0])->SizeEstimated);
  EXPECT_EQ(found.at(whole[0])->Size, document.size());
  EXPECT_FALSE(found.at(whole[0])->SizeEstimated);
}

// Covers both kinds of root. 16384 KiB in 2 KiB clusters gives at most 8192 clusters, within
// FAT16's range; 40000 KiB in 512-byte clusters gives just under 80000, above the 65525 that FAT32
// needs.
INSTANTIATE_TEST_SUITE_P(Volumes, WipedVolume,
                         ::testing::Values(TVolume{"Fat16Clusters2KiB", 16384, 16, 4},
                                           TVolume{"Fat32Clusters512", 40000, 32, 1}),
                         [](const ::testing::TestParamInfo<TVolume>& row) {
                           // The name becomes part of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores, and each must be unique.
                           return std::string(row.param.Name);
                         });

}  // namespace
