// find-lost over volumes that mtools filled and mkfs.fat formatted again: each
// lost folder is listed once, files read by consecutive clusters hide their own
// bodies, and the old root's later clusters come back as fragments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// `tolvane-cli --json ARGS`, parsed; stderr is dropped.
nlohmann::json RunJson(const std::vector<std::string>& args) {
  std::string command = Quote(std::getenv("TOLVANE_CLI")) + " --no-progress --json";
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  }
  nlohmann::json document = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << out;
  return document;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

/// First clusters by path, from `ls -r --json` of the image as it is now.
std::map<std::string, uint64_t> ClustersByPath(const std::string& image) {
  std::map<std::string, uint64_t> clusters;
  const nlohmann::json listing = RunJson({"ls", image, "-r"});
  for (const auto& entry : listing["entries"])
    clusters[entry["path"].get<std::string>()] = entry["cluster"].get<uint64_t>();
  return clusters;
}

/// Names of the items at the top of "Lost".
std::set<std::string> TopLevel(const nlohmann::json& found) {
  std::set<std::string> names;
  for (const auto& entry : found["entries"]) {
    const std::string path = entry["path"];
    if (path.find('/', 5) == std::string::npos) names.insert(entry["name"].get<std::string>());
  }
  return names;
}

class LostTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  /// Formats the image again over what it holds, as a user's quick format does.
  void Reformat(const std::string& fatBits, const std::string& sectorsPerCluster) {
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", fatBits, "-s", sectorsPerCluster, "-n", "NEWVOL", "-i",
                          "22222222", Image.ImagePath}),
              0);
  }
  TMtoolsImage Image;
};

// A folder moved into a folder made after it sits at a lower cluster than its
// new parent; a file whose every cluster starts like a JPEG shows the body of a
// large file. After a format both folders are lost.
TEST_F(LostTrees, EachLostFolderOnceAndNoFileBodiesAsFiles) {
  ASSERT_TRUE(Image.Create(20480, 16, 4, "OLDVOL")) << Image.LastError;
  ASSERT_TRUE(Image.MakeDir("/LOW"));
  const std::vector<uint8_t> inner = PatternBytes(3000, 1);
  ASSERT_TRUE(Image.CopyIn("/LOW/INNER.TXT", inner));
  ASSERT_TRUE(Image.MakeDir("/HIGH"));
  std::vector<uint8_t> body = PatternBytes(20 * 2048 + 100, 2);
  for (size_t at = 0; at < body.size(); at += 2048) {
    body[at] = 0xFF;
    body[at + 1] = 0xD8;
  }
  ASSERT_TRUE(Image.CopyIn("/HIGH/BODY.JPG", body));
  ASSERT_TRUE(Image.RunTool({"mmove", "::/LOW", "::/HIGH/LOW"})) << Image.LastError;
  const auto clusters = ClustersByPath(Image.ImagePath);
  ASSERT_LT(clusters.at("Root/HIGH/LOW"), clusters.at("Root/HIGH"));
  Reformat("16", "4");

  const std::string to = Image.Folder + "/out";
  const nlohmann::json found =
      RunJson({"find-lost", Image.ImagePath, "--to", to, "--overwrite", "never"});
  const std::string high = "cluster " + std::to_string(clusters.at("Root/HIGH"));
  EXPECT_EQ(TopLevel(found), std::set<std::string>{high}) << found.dump(1);
  EXPECT_EQ(found["saved"]["files"], 2) << found.dump(1);
  EXPECT_EQ(ReadFile(fs::path(to) / high / "BODY.JPG"), body);
  EXPECT_EQ(ReadFile(fs::path(to) / high / "LOW" / "INNER.TXT"), inner);
}

/// Every file below `folder`, by content.
std::multiset<std::vector<uint8_t>> ContentsBelow(const fs::path& folder) {
  std::multiset<std::vector<uint8_t>> contents;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) contents.insert(ReadFile(item.path()));
  return contents;
}

// The old root spans many clusters among the files' data; the format zeroes only
// its first one. Its later clusters start no folder and hold no label, yet they
// hold the entries of most root files.
TEST_F(LostTrees, OldRootFragmentsBringBackTheRootFiles) {
  ASSERT_TRUE(Image.Create(40000, 32, 1, "OLDVOL")) << Image.LastError;
  std::map<std::string, std::vector<uint8_t>> rootFiles, docFiles;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> batch;
  uint32_t seed = 100;
  const auto copyBatch = [&](const std::string& folder,
                             std::map<std::string, std::vector<uint8_t>>& into, int count,
                             const std::string& stem) {
    batch.clear();
    for (int i = 0; i < count; ++i, ++seed) {
      const std::string name = stem + " " + std::to_string(seed) + " of the year.txt";
      batch.emplace_back(name, PatternBytes(300 + seed * 37 % 3000, seed));
      into[name] = batch.back().second;
    }
    ASSERT_TRUE(Image.CopyInMany(folder, batch)) << Image.LastError;
  };
  copyBatch("/", rootFiles, 40, "Report number");
  ASSERT_TRUE(Image.MakeDir("/Documents"));
  copyBatch("/Documents", docFiles, 20, "Letter");
  copyBatch("/", rootFiles, 40, "Invoice");
  // A deleted root file comes back too: a fragment lists deleted entries.
  ASSERT_TRUE(Image.Delete("/Report number 110 of the year.txt"));
  Reformat("32", "1");
  ASSERT_TRUE(RunJson({"ls", Image.ImagePath})["entries"].size() <= 1u);

  const std::string to = Image.Folder + "/out";
  const nlohmann::json found =
      RunJson({"find-lost", Image.ImagePath, "-r", "--to", to, "--overwrite", "all"});
  size_t fragments = 0;
  for (const std::string& name : TopLevel(found))
    if (name.starts_with("fragment at cluster ")) ++fragments;
  EXPECT_GE(fragments, 2u) << found.dump(1);

  const auto saved = ContentsBelow(to);
  size_t rootMissing = 0;
  for (const auto& [name, data] : rootFiles) rootMissing += saved.count(data) == 0;
  for (const auto& [name, data] : docFiles)
    EXPECT_EQ(saved.count(data), 1u) << "Documents/" << name;
  // Only the entries in the old root's first cluster (512 bytes: the label and
  // three files of four records each) are gone.
  EXPECT_LE(rootMissing, 4u) << found.dump(1);
  // Long names come back, except where a cluster begins inside one.
  std::set<std::string> names;
  for (const auto& entry : found["entries"]) names.insert(entry["name"].get<std::string>());
  size_t longNames = 0;
  for (const auto& [name, data] : rootFiles) longNames += names.count(name);
  EXPECT_GE(longNames, rootFiles.size() * 3 / 4);
}

}  // namespace
