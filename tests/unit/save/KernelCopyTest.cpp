// Saving from an image file copies runs of clusters in the kernel. Where such a
// copy fails part way, the piece is read instead and written over what arrived,
// and the rest of the save reads.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SaveSupport.h"
#include "common/Log.h"

namespace {

TEST(SaveKernelCopy, AnImageCutShortAfterOpeningIsReadInstead) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat/mtools not installed";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(20000, 16, 4)) << image.LastError;
  const std::vector<uint8_t> a = SeededBytes(30000, 1);
  const std::vector<uint8_t> b = SeededBytes(30000, 2);
  ASSERT_TRUE(image.CopyIn("/A.BIN", a) && image.CopyIn("/B.BIN", b)) << image.LastError;

  TOpenedImage opened = OpenImageFile(image.ImagePath);
  TFATdrive& drive = *opened.Drive;
  auto* fileA = dynamic_cast<TFATFile*>(ChildByName(*drive.RootFolder, "A.BIN"));
  auto* fileB = dynamic_cast<TFATFile*>(ChildByName(*drive.RootFolder, "B.BIN"));
  ASSERT_TRUE(fileA && fileB);
  const uint64_t startA = drive.ClusterToSector(fileA->FirstCluster) * FatSectorSize;
  const uint64_t startB = drive.ClusterToSector(fileB->FirstCluster) * FatSectorSize;
  ASSERT_LT(startA + a.size(), startB) << "mtools laid B.BIN before A.BIN";
  // The image now ends 100 bytes into sector 20 of B.BIN; the drive still
  // counts the sectors it had when opened.
  const uint64_t kept = 20 * FatSectorSize;
  ASSERT_EQ(::truncate(image.ImagePath.c_str(), static_cast<off_t>(startB + kept + 100)), 0);

  TScriptedMessages messages;  // skips the unreadable sectors of each file
  TTempDir dest;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  select.Fat = 1;
  TSaveSession session;
  DebugLog().ClearLines();
  SaveItems(drive, {fileB, fileA}, false, select, nullptr, &session);

  std::string expectedB = AsText(b).substr(0, kept);
  expectedB.resize(b.size(), '\0');  // the missing sectors, skipped, give zeros
  EXPECT_EQ(ReadWholeFile(dest.Path + "/B.BIN"), expectedB);
  EXPECT_EQ(ReadWholeFile(dest.Path + "/A.BIN"), AsText(a));
  EXPECT_EQ(session.Files, 1u);
  EXPECT_EQ(session.Unreadable, 1u);  // B.BIN, saved with its missing sectors as zeros
  EXPECT_GT(messages.CountStartingWith("Cannot read sector"), 0u);
  const auto& lines = DebugLog().Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("the kernel copy to") != std::string::npos;
  })) << "B.BIN was never copied in the kernel";
}

}  // namespace
