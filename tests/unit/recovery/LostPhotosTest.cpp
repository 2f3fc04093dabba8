// Camera cards quick-formatted over their photos: find-lost names each photo
// by its surviving entry where one survives, else by the date its EXIF block
// records, else by its cluster, and saves them byte-exact under those names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/ExfatImageBuilder.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"
#include "support/PhotoFixture.h"

namespace {

TEST(LostPhotos, QuickFormattedCardNamesPhotosByEntryThenDateTaken) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  if (!PhotoToolsAvailable()) GTEST_SKIP() << "cjpeg or exiftool missing";
  TMtoolsImage card;
  // mtools reads a FAT32 volume as one only from 65525 clusters on: 2 GiB of
  // 32 KiB clusters, a sparse file.
  ASSERT_TRUE(card.Create(2100 * 1024, 32, 64, "CARD")) << card.LastError;
  std::map<std::string, std::vector<uint8_t>> photos;
  uint32_t seed = 0;
  const auto photo = [&](const std::string& name, const std::string& taken) {
    TPhotoSpec spec;
    spec.Width = 320;
    spec.Height = 240;  // some 40 KiB: two clusters
    spec.Seed = ++seed;
    spec.Taken = taken;
    spec.Make = taken.empty() ? "" : "TestCam";
    photos[name] = MakePhoto(card.Folder, spec);
    return photos[name];
  };
  // In the order written, so by cluster: a root photo without EXIF first
  // (clusters 3 and 4), the camera's folders (5 and 6), then the others two
  // clusters each.
  ASSERT_TRUE(card.CopyIn("/PLAIN1.JPG", photo("PLAIN1.JPG", "")));
  ASSERT_TRUE(card.MakeDir("/DCIM"));
  ASSERT_TRUE(card.MakeDir("/DCIM/100TEST"));
  ASSERT_TRUE(
      card.CopyIn("/DCIM/100TEST/IMG_0001.JPG", photo("IMG_0001.JPG", "2024:07:14 13:45:08")));
  ASSERT_TRUE(
      card.CopyIn("/DCIM/100TEST/Holiday 2.jpg", photo("Holiday 2.jpg", "2024:07:14 13:50:00")));
  ASSERT_TRUE(card.Delete("/DCIM/100TEST/Holiday 2.jpg"));
  // Three taken within the same second; the first goes to a folder made later,
  // which the search finds after it has named the photo.
  ASSERT_TRUE(card.CopyIn("/MOVED.JPG", photo("MOVED.JPG", "2024:07:15 09:00:01")));
  ASSERT_TRUE(card.CopyIn("/ROOT1.JPG", photo("ROOT1.JPG", "2024:07:15 09:00:01")));
  ASSERT_TRUE(card.CopyIn("/ROOT2.JPG", photo("ROOT2.JPG", "2024:07:15 09:00:01")));
  ASSERT_TRUE(card.CopyIn("/PLAIN2.JPG", photo("PLAIN2.JPG", "")));
  ASSERT_TRUE(card.MakeDir("/LATER"));
  ASSERT_TRUE(card.RunTool({"mmove", "::/MOVED.JPG", "::/LATER/"})) << card.LastError;
  // The quick format writes an empty root over the old one and clears the FATs.
  ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "32", "-s", "64", "-n", "CARD", card.ImagePath}), 0);

  const std::string out = card.Folder + "/saved";
  const nlohmann::json document = RunCliJson({"find-lost", card.ImagePath, "-r", "--to", out});
  std::map<std::string, nlohmann::json> rows;
  std::vector<std::string> order;
  for (const auto& row : document["entries"]) {
    rows[row["path"].get<std::string>()] = row;
    order.push_back(row["path"].get<std::string>());
  }
  const auto row = [&](const std::string& path) {
    const auto at = rows.find(path);
    return at == rows.end() ? nlohmann::json() : at->second;
  };
  struct TExpect {
    std::string Path;  ///< below "Lost/"
    std::string NameFrom;
    std::string Photo;
    bool Dated;
  } const expected[] = {
      {"cluster 5/100TEST/IMG_0001.JPG", "entry", "IMG_0001.JPG", true},
      {"cluster 5/100TEST/Holiday 2.jpg", "entry", "Holiday 2.jpg", true},
      {"cluster 19/MOVED.JPG", "entry", "MOVED.JPG", true},
      {"2024-07-15 09-00-01.jpg", "metadata", "ROOT1.JPG", true},
      {"2024-07-15 09-00-01~2.jpg", "metadata", "ROOT2.JPG", true},
      {"cluster 3.JPG", "cluster", "PLAIN1.JPG", false},
  };
  for (const TExpect& e : expected) {
    const nlohmann::json found = row("Lost/" + e.Path);
    ASSERT_TRUE(found.is_object()) << e.Path << "\n" << document.dump(1);
    EXPECT_EQ(found["name_from"], e.NameFrom) << e.Path;
    EXPECT_EQ(found["date"].is_null(), !e.Dated) << found.dump();
    EXPECT_EQ(ReadFileBytes(out + "/" + e.Path), photos.at(e.Photo)) << e.Path;
  }
  // Dated by the photo itself, as the list shows it.
  EXPECT_EQ(row("Lost/2024-07-15 09-00-01.jpg")["date"], "15.07.2024 09:00");
  // A lost folder has no date of its own; the cluster names go by number.
  EXPECT_TRUE(row("Lost/cluster 5")["date"].is_null());
  EXPECT_EQ(row("Lost/cluster 5")["name_from"], "cluster");
  // Each photo once, in list order: a photo that an entry lists is not found
  // again by type (nor leaves a gap in the numbers), and "cluster 3" goes
  // before "cluster 17".
  std::vector<std::string> top;
  for (const std::string& path : order)
    if (path.find('/', 5) == std::string::npos) top.push_back(path.substr(5));
  const std::vector<std::string> expectedTop = {
      "cluster 5",     "cluster 19",    "2024-07-15 09-00-01.jpg", "2024-07-15 09-00-01~2.jpg",
      "cluster 3.JPG", "cluster 17.JPG"};
  EXPECT_EQ(top, expectedTop) << document.dump(1);
  EXPECT_EQ(ReadFileBytes(out + "/cluster 17.JPG"), photos.at("PLAIN2.JPG"));
  EXPECT_EQ(document["saved"]["failed"].size(), 0u);
}

TEST(LostPhotos, ExfatCardNamesFoundPhotosByDateTaken) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
  if (!PhotoToolsAvailable()) GTEST_SKIP() << "cjpeg or exiftool missing";
  TTempDir temp("lostphotos");
  std::vector<std::vector<uint8_t>> photos;
  for (uint32_t i = 1; i <= 3; ++i) {
    TPhotoSpec spec;
    spec.Width = 320;
    spec.Height = 240;
    spec.Seed = i;
    spec.Taken = i == 3 ? "" : "2023:12:31 23:59:5" + std::to_string(i);
    spec.LittleEndian = i == 2;
    photos.push_back(MakePhoto(temp.Path, spec));
  }
  TExfatImageBuilder::TParams params;
  params.ClusterCount = 400;
  TExfatImageBuilder used(params);
  used.Format();
  std::vector<uint32_t> clusters;
  for (size_t i = 0; i < photos.size(); ++i)
    clusters.push_back(
        used.AddFile(used.Root(), {.Name = "DSC" + std::to_string(i) + ".JPG", .Data = photos[i]})
            .FirstCluster);
  // A quick format: a fresh volume of the same layout over the old heap.
  TExfatImageBuilder formatted(params);
  formatted.Format();
  const uint32_t clusterBytes = used.BytesPerCluster();
  for (uint32_t c = formatted.Root() + 1; c < params.ClusterCount + 2; ++c)
    std::copy_n(used.Image.begin() + static_cast<std::ptrdiff_t>(used.ClusterOffset(c)),
                clusterBytes,
                formatted.Image.begin() + static_cast<std::ptrdiff_t>(formatted.ClusterOffset(c)));
  const std::string image = temp.Path + "/card.img";
  WriteFileBytes(image, formatted.Image);

  const std::string out = temp.Path + "/saved";
  const nlohmann::json document = RunCliJson({"find-lost", image, "--to", out});
  std::map<std::string, std::string> nameFrom;
  for (const auto& row : document["entries"])
    nameFrom[row["name"].get<std::string>()] = row["name_from"].get<std::string>();
  const std::string plain = "cluster " + std::to_string(clusters[2]) + ".JPG";
  const std::map<std::string, std::string> expected = {{"2023-12-31 23-59-51.jpg", "metadata"},
                                                       {"2023-12-31 23-59-52.jpg", "metadata"},
                                                       {plain, "cluster"}};
  EXPECT_EQ(nameFrom, expected) << document.dump(1);
  EXPECT_EQ(ReadFileBytes(out + "/2023-12-31 23-59-51.jpg"), photos[0]);
  EXPECT_EQ(ReadFileBytes(out + "/2023-12-31 23-59-52.jpg"), photos[1]);
  EXPECT_EQ(ReadFileBytes(out + "/" + plain), photos[2]);
}

}  // namespace
