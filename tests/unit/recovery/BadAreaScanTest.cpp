// The lost data search over a bad area of the data area: the clusters after it
// are searched as without it, and no sector of it is read more than twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/StatusDialog.h"
#include "diskfs/Directory.h"
#include "recovery/LostData.h"
#include "support/FakeSources.h"
#include "support/ImageBuilder.h"

namespace {

struct TLostItem {
  std::string Text;
  uint32_t Cluster;
};

std::vector<TLostItem> LostItems(const TFATdrive& drive) {
  std::vector<TLostItem> items;
  for (const auto& child : *drive.LostFolder->Children) {
    const auto* file = dynamic_cast<const TFATFile*>(child.get());
    const auto* folder = dynamic_cast<const TFATDirectory*>(child.get());
    items.push_back({DisplayNameOf(*child) + (file ? ' ' + std::to_string(file->Size) : ""),
                     file     ? file->FirstCluster
                     : folder ? folder->FirstCluster
                              : 0});
  }
  return items;
}

TEST(LostDataBadArea, ClustersAroundABadAreaAreFoundAsWithoutIt) {
  // 20,000 clusters of one sector: a JPEG start every 250 clusters, a lost
  // folder just after the bad area (where the pass skips past it) and one far after.
  TImageBuilder image = TImageBuilder::Make(FatType16, 20000, 1);
  std::vector<uint8_t> jpeg(512, 'x');
  const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0};
  std::memcpy(jpeg.data(), header, sizeof header);
  const uint32_t badFirst = 8000;
  const uint32_t badClusters = 3000;
  std::vector<uint32_t> folders;
  for (uint32_t c = 2; c < 19990;) {
    if (c == badFirst + badClusters || c == 15000) {
      const TDirRef folder =
          image.AddDirectory(image.Root(), c == 15000 ? "LATE       " : "NEAR       ");
      image.AddFile(folder, "PHOTO   JPG", jpeg);
      folders.push_back(folder.Cluster);
      c += 2;
      continue;
    }
    const uint32_t got = image.AllocateClusters(1)[0];
    ASSERT_EQ(got, c);
    if (c % 250 == 0) image.WriteData({c}, jpeg);
    ++c;
  }
  // The folders are lost: their records leave the root.
  const uint64_t root = uint64_t{image.RootDirSector()} * 512;
  std::memset(&image.Image[root], 0, uint64_t{image.RootDirSectors()} * 512);
  ASSERT_EQ(folders.size(), 2u);

  std::vector<TLostItem> whole;
  for (const bool failing : {false, true}) {
    auto device = image.MakeDevice();
    auto source = std::make_unique<TFakeSource>(image.Image);
    TFakeSource& fake = *source;
    device->Source = std::move(source);
    auto drive = OpenWholeDrive(*device);
    ASSERT_NE(drive, nullptr);
    const auto badSector =
        static_cast<uint32_t>(drive->StartSector + drive->ClusterToSector(badFirst));
    if (failing) fake.FailSectors(badSector, badClusters);
    DebugLog().ClearLines();
    TStatusDialog dialog;
    FindLostData(*drive, 2, drive->ClusterCount + 1, &dialog);
    const std::vector<TLostItem> items = LostItems(*drive);
    if (!failing) {
      whole = items;
      ASSERT_GT(whole.size(), 70u);
      continue;
    }
    std::vector<std::string> expected;
    for (const TLostItem& item : whole)
      if (item.Cluster < badFirst || item.Cluster >= badFirst + badClusters)
        expected.push_back(item.Text);
    std::vector<std::string> found;
    for (const TLostItem& item : items) found.push_back(item.Text);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(dialog.Position, dialog.MaxValue);
    // The bad sectors and the stretch skipped after them: read twice at most.
    std::vector<uint32_t> reads(badClusters + 2 * 64 * 2048, 0);
    for (const TRecordedRead& read : fake.Reads) {
      const uint64_t from = read.Offset / 512;
      const uint64_t to = (read.Offset + std::max<size_t>(read.Bytes, 1) - 1) / 512;
      for (uint64_t s = std::max<uint64_t>(from, badSector);
           s <= to && s < badSector + reads.size(); ++s)
        ++reads[s - badSector];
    }
    EXPECT_LE(*std::max_element(reads.begin(), reads.end()), 2u);
    const std::vector<std::string>& lines = DebugLog().Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Find lost data: 3000 sectors (512 bytes) could not be read"),
              lines.end());
  }
}

}  // namespace
