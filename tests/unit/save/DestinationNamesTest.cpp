// Names from a disk that are awkward on the destination: control characters,
// names whose UTF-8 form passes the 255-byte limit (saved cut), names that differ
// only in case. Saving them by the command line stays inside the destination and keeps
// every file it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

TEST(HostileNames, SavedInsideTheDestination) {
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) GTEST_SKIP() << "TOLVANE_CLI is not set";
  TImageBuilder b = TImageBuilder::Make(FatType16, 5000);
  b.Format();
  struct TName {
    std::string LongName;
    const char* ShortName;
    std::string Content;
  };
  const std::vector<TName> names = {
      {"Readme.txt", "README~1TXT", "mixed case"},
      {"README.TXT", "README~2TXT", "upper case"},
      {"bell\x07 and\nnewline\x1b[31m", "BELL~1     ", "control"},
      {std::string(255, '\xe9'), "EEEEEE~1   ", "latin-1 255"},
      {std::string(254, 'a') + "/", "AAAAAA~1   ", "slash at the end"},
      {"..", "DOTDOT~1   ", "dot dot"},
      {std::string("\x7f\x01\x1f", 3), "DEL~1      ", "low and del"},
  };
  for (const TName& n : names) {
    const uint32_t cluster = b.AllocateClusters(1)[0];
    b.SetChain({cluster});
    b.WriteData({cluster}, AsBytes(n.Content));
    b.AddLongNameEntry(b.Root(), n.LongName,
                       TImageBuilder::MakeEntry(n.ShortName, AttrArchive, cluster,
                                                static_cast<uint32_t>(n.Content.size())));
  }
  // The file's 255-character name on a folder, with a file inside: both are saved,
  // the later under a numbered name.
  const TDirRef folder = b.AddDirectory(b.Root(), "DIRDOT~1   ", 1, std::string(255, '\xe9'));
  b.AddFile(folder, "IN      TXT", AsBytes("inside"));

  const TTempDir temp("names");
  ASSERT_FALSE(temp.Path.empty());
  const fs::path outer = temp.Path;
  const fs::path dest = outer / "a" / "dest";
  fs::create_directories(dest);
  const std::string imagePath = (outer / "disk.img").string();
  WriteFileBytes(imagePath, b.Image);
  std::string output;
  const int status = RunProgram({"timeout", "-s", "KILL", "30", cli, "--no-progress", "recover",
                                 imagePath, "Root", "--to", dest.string()},
                                &output);
  EXPECT_TRUE(status == 0 || status == 1) << "exit " << status << "\n" << output;

  std::map<std::string, std::string> outside;
  std::vector<std::string> contents;
  for (auto it = fs::recursive_directory_iterator(outer); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path p = it->path();
    if (p == fs::path(imagePath) || p == outer / "a" || p == dest) continue;
    const std::string rel = fs::relative(p, dest).string();
    if (rel.rfind("..", 0) == 0) outside[p.string()] = "";
    if (!it->is_directory()) contents.push_back(ReadWholeFile(p));
  }
  EXPECT_TRUE(outside.empty()) << outside.begin()->first;
  // Both case variants are kept side by side; names that fit are all saved.
  for (const char* content : {"mixed case", "upper case", "control", "latin-1 255",
                              "slash at the end", "dot dot", "low and del", "inside"})
    EXPECT_EQ(std::count(contents.begin(), contents.end(), content), 1) << content;
}

}  // namespace
