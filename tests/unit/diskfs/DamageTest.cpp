// Seeded random damage to boot sector, FAT and directories: opening, walking and
// reading every entry must end without a crash or a hang.
#include <gtest/gtest.h>

#include "Sinks.h"
#include "diskfs/Stream.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

TImageBuilder HealthyImage(uint8_t fatType) {
  TImageBuilder image = TImageBuilder::Make(fatType, fatType == FatType12 ? 2000 : 5000, 1);
  const TDirRef root = image.Root();
  const TDirRef docs = image.AddDirectory(root, "DOCS", 2, "Documents folder");
  image.AddFile(root, "A       TXT", PatternBytes(3000, 1), "A long file name.txt");
  image.AddFile(docs, "B       BIN", PatternBytes(9000, 2));
  image.AddFile(docs, "C       BIN", PatternBytes(700, 3), "Deleted one.bin", true);
  const TDirRef sub = image.AddDirectory(docs, "SUB", 1, "", true);
  image.AddFile(sub, "D       TXT", PatternBytes(100, 4), "", true);
  return image;
}

// Walks everything in both modes and reads each file through FAT 1 and consecutively.
size_t WalkAndRead(TFATdrive& drive) {
  size_t bytes = 0;
  std::vector<uint8_t> buffer(4096);
  const TChildVisitor visit = [&](TObject& child, void*) {
    if (auto* file = dynamic_cast<TFATFile*>(&child)) {
      for (uint8_t choice : {0, 1}) {
        // The size field is damaged too: read at most 64 KiB of each file.
        TFATStream stream(drive, choice, std::min<uint32_t>(file->Size, 65536), file->FirstCluster);
        stream.Seek(file->Size / 2, TFATStream::FromBeginning);
        stream.Seek(0, TFATStream::FromBeginning);
        for (int32_t n; (n = stream.Read(buffer.data(), 4096)) > 0;) bytes += n;
      }
    }
    return true;
  };
  TRecordingTree tree;
  drive.BuildTree(tree);
  drive.RootFolder->AddTreeChildren(tree, tree.RootNode, false);
  drive.DeletedFolder->AddTreeChildren(tree, tree.DeletedNode, true);
  drive.RootFolder->ForEachChild(visit, false, nullptr, true, false);
  drive.DeletedFolder->ForEachChild(visit, true, nullptr, true, true);
  return bytes;
}

TEST(RandomDamage, OpeningWalkingAndReadingEnd) {
  for (uint8_t type : {FatType12, FatType16}) {
    const TImageBuilder healthy = HealthyImage(type);
    const uint32_t dataEnd = (healthy.FirstDataSector() + 40) * 512;
    uint32_t state = 12345 + type;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    for (int round = 0; round < 100; ++round) {
      std::vector<uint8_t> bytes = healthy.Image;
      // Damage concentrated on the structures: boot sector, FATs, root, first clusters.
      const int hits = 1 + static_cast<int>(next() % 40);
      for (int i = 0; i < hits; ++i) {
        const uint32_t at = next() % 4 == 0 ? next() % 90 : next() % dataEnd;
        bytes[at] = static_cast<uint8_t>(next());
      }
      auto device = MakeMemoryDevice(bytes);
      auto drive = OpenWholeDrive(*device, true);
      WalkAndRead(*drive);
    }
  }
  SUCCEED();
}

TEST(RandomDamage, HealthyImageReadsFully) {
  const TImageBuilder healthy = HealthyImage(FatType16);
  auto device = healthy.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  // Root: 3000 + 9000 bytes, twice. Deleted: 700 + 100 bytes consecutively; through
  // FAT 1 their free entries end them after the first cluster (512 + 100).
  EXPECT_EQ(WalkAndRead(*drive), 2u * (3000 + 9000) + (700 + 100) + (512 + 100));
}

}  // namespace
