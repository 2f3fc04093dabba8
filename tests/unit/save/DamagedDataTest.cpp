// Saving files whose data ends before their size: the sound part stays, the
// warning and the session say why, and a found file whose size is only a guess
// ends with the volume without counting as damaged.
#include <string>
#include <vector>

#include "SaveSupport.h"
#include "common/Checksums.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"

namespace {

// The image is edited first and `Open` called afterwards, since `Device` and `Drive` stay null
// until then. Members are destroyed in reverse order, so the drive goes before the device it was
// opened on.
struct TVolume {
  explicit TVolume(TImageBuilder image) : Image(std::move(image)) {}
  void Open() {
    Device = Image.MakeDevice();
    Drive = OpenWholeDrive(*Device);
  }
  TImageBuilder Image;
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

TEST(SaveDamagedData, ShortChainKeepsItsSoundPartAndSaysWhy) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  // One sector of 512 bytes per cluster, so the 1500 bytes of A need three clusters.
  const std::vector<uint8_t> data = SeededBytes(1500, 1);
  const uint32_t first = volume.Image.AddFile(volume.Image.Root(), "A       BIN", data);
  volume.Image.AddFile(volume.Image.Root(), "B       TXT", SeededBytes(700, 2));
  // The entry of A's second cluster becomes the end mark, which cuts off the third: 2 * 512 = 1024
  // of the 1500 bytes can still be reached.
  volume.Image.SetFAT(volume.Image.GetFAT(first), volume.Image.EndMark());
  // Still valid after the cut: only the second cluster's own entry changed, and the first still
  // points to it.
  const uint32_t second = volume.Image.GetFAT(first);
  volume.Open();
  TTempDir dest;
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TSaveSession session;
  session.RecordItems = true;
  SaveItems(*volume.Drive, ChildrenOf(*volume.Drive->RootFolder, false), false, select, nullptr,
            &session);

  const std::string part = AsText(data).substr(0, 1024);
  EXPECT_EQ(Snapshot(dest.Path), (std::map<std::string, std::string>{
                                     {"A.BIN", part}, {"B.TXT", AsText(SeededBytes(700, 2))}}));
  const std::string reason =
      "chain ends after 1024 of 1500 bytes: the end mark follows cluster " + std::to_string(second);
  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0].Kind, TMsgKind::Warning);
  EXPECT_EQ(messages.Shown[0].Text, "Saved in part: " + dest.Path + "/A.BIN (" + reason + ")");
  ASSERT_EQ(session.Failed.size(), 1u);
  EXPECT_EQ(session.Failed[0].Path, "Root/A.BIN");
  EXPECT_EQ(session.Failed[0].Error, reason);
  EXPECT_TRUE(session.Failed[0].Partial);
  // A file saved in part counts as damaged only: `Files` and `Bytes` cover just B with its 700
  // bytes.
  EXPECT_EQ(session.Damaged, 1u);
  EXPECT_EQ(session.Files, 1u);
  EXPECT_EQ(session.Bytes, 700u);
  ASSERT_EQ(session.Records.size(), 2u);
  EXPECT_EQ(session.Records[0].Status, "damaged");
  EXPECT_EQ(session.Records[0].Error, reason);
  // The checksum covers the 1024 bytes that were written, not the 1500 of the source.
  EXPECT_EQ(session.Records[0].Sha256, Sha256Hex(part));
  EXPECT_EQ(session.Records[0].ClustersRead, 2u);
}

TEST(SaveDamagedData, FoundFileWithAGuessedSizeEndsWithTheVolume) {
  TVolume volume(TImageBuilder::Make(FatType16, 5000, 1));
  // Cluster numbers start at 2, so the highest is the count plus one.
  const uint32_t last = volume.Image.ClusterCount() + 1;
  volume.Image.WriteData({last - 1, last}, SeededBytes(1024, 3));
  volume.Open();
  for (const bool guessed : {true, false}) {
    SCOPED_TRACE(guessed ? "size guessed" : "size from the format");
    auto file = std::make_unique<TFATFile>();
    file->Name = "cluster " + std::to_string(last - 1) + ".JPG";
    file->Drive = volume.Drive.get();
    file->State = StateLost;
    file->FirstCluster = last - 1;
    // 12345 bytes would take 25 clusters of 512, but from `last - 1` only two are left.
    file->Size = 12345;
    file->SizeEstimated = guessed;
    // The lost folder owns the file from here on; `found` only points to it.
    TObject* found = volume.Drive->LostFolder->AddChild(std::move(file));
    TTempDir dest;
    TScriptedMessages messages;
    TFixedDirSelect select;
    select.Destination = dest.Path;
    TSaveSession session;
    SaveItems(*volume.Drive, {found}, false, select, nullptr, &session);

    // Consecutive clusters, as everything under "Lost": the two up to the end.
    EXPECT_EQ(ReadWholeFile(dest.Path + "/cluster " + std::to_string(last - 1) + ".JPG"),
              AsText(SeededBytes(1024, 3)));
    // The same short read has two outcomes: with a guessed size the file counts as saved whole and
    // no message appears, otherwise it is a failure with its reason.
    if (guessed) {
      EXPECT_TRUE(session.Failed.empty()) << session.Failed[0].Error;
      EXPECT_EQ(session.Files, 1u);
      EXPECT_TRUE(messages.Shown.empty());
    } else {
      ASSERT_EQ(session.Failed.size(), 1u);
      EXPECT_EQ(session.Failed[0].Error,
                "data ends after 1024 of 12345 bytes: the volume ends at cluster " +
                    std::to_string(last));
      EXPECT_EQ(session.Damaged, 1u);
    }
    // Destroys this pass's file, so `found` must not be used beyond this point and the next pass
    // adds its own to an empty folder.
    volume.Drive->LostFolder->ClearChildren();
  }
}

}  // namespace
