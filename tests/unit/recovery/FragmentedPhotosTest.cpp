// Photos in two fragments on a quick-formatted card (FAT32, 32 KiB clusters):
// 50 pictures from the encoder, each split after one of its clusters, its
// second fragment 1 to 2,000 clusters on, with other files' clusters (whole
// photos, random data, text, empty space) and other photos' fragments between.
// The lost data search finds them by type and rebuilds them; the window's
// reads (TFATStream) and `tolvane-cli find-lost --to DIR` give them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diskfs/Directory.h"
#include "diskfs/ReadModes.h"
#include "diskfs/Stream.h"
#include "recovery/LostData.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/JpegFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t ClusterBytes = 64 * 512;

// The gap after each photo's first fragment, in clusters.
const std::vector<uint32_t> Gaps = {
    1,   1,   2,   2,   3,    3,    4,    5,    6,    7,    8,    9,    10,   12,   15,   18,  20,
    25,  30,  33,  40,  50,   60,   75,   90,   100,  120,  150,  200,  250,  300,  350,  400, 500,
    600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 1999, 2000};

struct TPlaced {
  std::vector<uint8_t> Bytes;
  uint32_t Gap = 0;
  uint32_t First = 0;        ///< first cluster of the first fragment
  uint32_t Split = 0;        ///< clusters in the first fragment
  uint32_t SecondFirst = 0;  ///< first cluster of the second
};

class FragmentedPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CjpegAvailable()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
    Build();
  }

  static uint32_t ClustersOf(size_t bytes) {
    return static_cast<uint32_t>((bytes + ClusterBytes - 1) / ClusterBytes);
  }

  // Lays the photos out first-fit over a map of taken clusters, then fills the
  // clusters left with other files.
  void Build() {
    std::mt19937 random(2024);
    std::vector<uint8_t> taken;
    auto isFree = [&](uint32_t from, uint32_t count) {
      for (uint32_t c = from; c < from + count; ++c)
        if (c < taken.size() && taken[c]) return false;
      return true;
    };
    auto take = [&](uint32_t from, uint32_t count) {
      if (taken.size() < from + count) taken.resize(from + count, 0);
      for (uint32_t c = from; c < from + count; ++c) taken[c] = 1;
    };
    take(0, 3);  // clusters 0 and 1 are no data clusters, 2 is the new root
    for (size_t i = 0; i < Gaps.size(); ++i) {
      TPlaced photo;
      photo.Bytes = EncodeJpeg(560 + 8 * static_cast<uint32_t>(i % 40),
                               400 + 5 * static_cast<uint32_t>(i % 30), static_cast<uint32_t>(i),
                               i % 5 == 4 ? std::vector<std::string>{"-progressive"}
                                          : std::vector<std::string>{"-quality", "85"});
      ASSERT_GE(photo.Bytes.size(), 2 * ClusterBytes);
      const uint32_t clusters = ClustersOf(photo.Bytes.size());
      photo.Gap = Gaps[i];
      photo.Split = 1 + static_cast<uint32_t>(i % (clusters - 1));
      const uint32_t second = clusters - photo.Split;
      uint32_t at = 3 + static_cast<uint32_t>(random() % 7);
      while (!isFree(at, photo.Split) || !isFree(at + photo.Split + photo.Gap, second)) ++at;
      photo.First = at;
      photo.SecondFirst = at + photo.Split + photo.Gap;
      take(photo.First, photo.Split);
      take(photo.SecondFirst, second);
      Photos.push_back(std::move(photo));
    }
    // One more photo whose second fragment was overwritten: only its first
    // three clusters are left, then random bytes.
    Cut = EncodeJpeg(800, 600, 77);
    ASSERT_GT(Cut.size(), 4 * ClusterBytes);
    CutFirst = static_cast<uint32_t>(taken.size()) + 1;
    take(CutFirst, 4);
    const uint32_t clusters = static_cast<uint32_t>(taken.size()) + 16;
    Image = TImageBuilder::Make(FatType32, clusters, 64);
    Image.Format();
    taken.resize(clusters + 2, 0);
    for (const TPlaced& photo : Photos) {
      const uint32_t splitBytes = photo.Split * ClusterBytes;
      Put(photo.First, std::vector<uint8_t>(photo.Bytes.begin(), photo.Bytes.begin() + splitBytes));
      Put(photo.SecondFirst,
          std::vector<uint8_t>(photo.Bytes.begin() + splitBytes, photo.Bytes.end()));
    }
    std::vector<uint8_t> cutShort(Cut.begin(), Cut.begin() + 3 * ClusterBytes);
    for (uint32_t k = 0; k < ClusterBytes; ++k) cutShort.push_back(static_cast<uint8_t>(random()));
    Put(CutFirst, cutShort);
    // Other files in the clusters left: whole photos where there is room, else
    // a cluster of random bytes, of text, or one never written.
    uint32_t seed = 1000;
    for (uint32_t c = 3; c < clusters + 2;) {
      if (taken[c]) {
        ++c;
        continue;
      }
      uint32_t run = 0;
      while (c + run < clusters + 2 && !taken[c + run]) ++run;
      if (run >= 5 && Others.size() < 40 && seed % 3 == 0) {
        std::vector<uint8_t> other = EncodeJpeg(400, 300, seed++);
        if (ClustersOf(other.size()) <= run) {
          Put(c, other);
          Others.push_back(other);
          c += ClustersOf(other.size());
          continue;
        }
      }
      ++seed;
      std::vector<uint8_t> bytes(ClusterBytes, 0);
      switch (c % 3) {
        case 0:
          for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
          break;
        case 1:
          for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>("minutes of the meeting, line after line\n"[k % 40]);
          break;
        default:
          break;
      }
      if (c % 7 != 0) Put(c, bytes);
      ++c;
    }
  }

  void Put(uint32_t first, const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> clusters;
    for (uint32_t k = 0; k < ClustersOf(bytes.size()); ++k) clusters.push_back(first + k);
    Image.WriteData(clusters, bytes);
  }

  // How each photo came back, as a line of the table a failure shows.
  std::string Table(const std::map<std::string, std::string>& outcome) const {
    std::string table = "gap  split  size     outcome\n";
    for (const TPlaced& photo : Photos) {
      const auto found = outcome.find(AsText(photo.Bytes));
      table += std::to_string(photo.Gap) + "  " + std::to_string(photo.Split) + "  " +
               std::to_string(photo.Bytes.size()) + "  " +
               (found == outcome.end() ? "not back" : found->second) + "\n";
    }
    return table;
  }

  TImageBuilder Image;
  std::vector<TPlaced> Photos;
  std::vector<std::vector<uint8_t>> Others;
  std::vector<uint8_t> Cut;
  uint32_t CutFirst = 0;
};

TEST_F(FragmentedPhotos, AreRebuiltByteExactAndNoneIsCalledWholeWhenItIsNot) {
  auto device = Image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  ASSERT_TRUE(drive->LayoutValid);
  FindLostData(*drive, 2, drive->ClusterCount + 1, nullptr);
  ASSERT_TRUE(drive->LostFolder->Children);

  std::set<std::string> known;
  for (const TPlaced& photo : Photos) known.insert(AsText(photo.Bytes));
  for (const auto& other : Others) known.insert(AsText(other));
  std::map<std::string, std::string> outcome;  // bytes -> condition
  uint32_t pictures = 0;
  for (const auto& child : *drive->LostFolder->Children) {
    const auto* file = dynamic_cast<const TFATFile*>(child.get());
    if (!file) continue;
    TFATStream stream(*drive, ReadPresetFor(*drive, *file, false), *file);
    std::string bytes(file->Size, '\0');
    bytes.resize(
        static_cast<size_t>(std::max(0, stream.Read(bytes.data(), int32_t(bytes.size())))));
    if (bytes.size() < 3 || bytes.compare(0, 3, "\xFF\xD8\xFF") != 0) continue;
    ++pictures;
    const bool damaged = file->ConditionNote.rfind("damaged from byte ", 0) == 0;
    // What is not said to be damaged must be a picture as it was written.
    if (!damaged) {
      EXPECT_TRUE(known.count(bytes)) << "cluster " << file->FirstCluster << " ("
                                      << file->ConditionNote << ") is no picture written";
      EXPECT_TRUE(file->ConditionNote.empty() || file->ConditionNote == "rebuilt from 2 fragments")
          << file->ConditionNote;
      EXPECT_EQ(file->Fragments.empty(), file->ConditionNote.empty());
    }
    outcome[bytes] = file->ConditionNote.empty() ? "whole" : file->ConditionNote;
    if (file->FirstCluster == CutFirst) {
      // The decoder notices the foreign bytes a little after the joint.
      ASSERT_TRUE(damaged) << file->ConditionNote;
      const uint64_t at = std::stoull(file->ConditionNote.substr(18));
      EXPECT_GE(at, 3 * ClusterBytes);
      EXPECT_LT(at, 4 * ClusterBytes);
      EXPECT_EQ(file->Condition, ConditionPoor);
    }
  }
  uint32_t back = 0;
  for (const TPlaced& photo : Photos) back += outcome.count(AsText(photo.Bytes)) != 0;
  for (const auto& other : Others) EXPECT_EQ(outcome[AsText(other)], "whole");
  EXPECT_GE(back, 45u) << Table(outcome);
  EXPECT_GE(pictures, Photos.size() + Others.size());
  std::cout << "[ photos ] " << back << " of " << Photos.size() << " rebuilt byte-exact, "
            << Others.size() << " whole others\n";
}

TEST_F(FragmentedPhotos, FindLostSavesThemRebuilt) {
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) GTEST_SKIP() << "TOLVANE_CLI is not set";
  TTempDir temp("photos");
  const std::string image = temp.File("card.img", Image.Image);
  const std::string out = temp.Sub("saved");
  const TCliRun run = RunCli(temp.Path, {"find-lost", image, "--to", out});
  ASSERT_EQ(run.Code, 0) << run.Err;
  std::set<std::string> saved;
  for (const auto& entry : fs::recursive_directory_iterator(out))
    if (entry.is_regular_file()) saved.insert(AsText(ReadFileBytes(entry.path().string())));
  uint32_t back = 0;
  for (const TPlaced& photo : Photos) back += saved.count(AsText(photo.Bytes)) != 0;
  EXPECT_GE(back, 45u);
  // PhotoRec's figure on the same card, where it is installed, for the record.
  if (const char* keep = std::getenv("TOLVANE_KEEP_CARD")) {
    WriteFileBytes(keep, Image.Image);
    for (size_t i = 0; i < Photos.size(); ++i)
      WriteFileBytes(std::string(keep) + ".gap" + std::to_string(Photos[i].Gap) + "." +
                         std::to_string(i) + ".jpg",
                     Photos[i].Bytes);
  }
}

}  // namespace
