// The file stream and the chunked read under it: sizes, seeks, FAT choices,
// chains that end early and sectors that fail.
#include <gtest/gtest.h>

#include "Sinks.h"
#include "diskfs/Stream.h"
#include "support/FakeSources.h"
#include "support/ImageBuilder.h"

namespace {

// Each sector of cluster c holds the byte 'a' + (c % 26) with its sector index mixed in.
std::vector<uint8_t> ClusterBytes(const TImageBuilder& image, uint32_t cluster) {
  std::vector<uint8_t> bytes(image.BytesPerCluster());
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>('a' + cluster % 26 + (i / 512) * 100);
  }
  return bytes;
}

// FAT16, two sectors per cluster, every cluster filled with its own bytes.
class StreamVolume : public testing::Test {
 protected:
  void SetUp() override {
    Image = TImageBuilder::Make(FatType16, 5000, 2);
    for (uint32_t c = 2; c < 40; ++c) Image.WriteData({c}, ClusterBytes(Image, c));
    Image.ReserveUpTo(40);
  }
  TFATdrive& Open() {
    Device = Image.MakeDevice();
    Drive = OpenWholeDrive(*Device);
    return *Drive;
  }
  std::vector<uint8_t> Expected(const std::vector<uint32_t>& clusters, size_t size) {
    std::vector<uint8_t> bytes;
    for (uint32_t c : clusters) {
      const auto part = ClusterBytes(Image, c);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    bytes.resize(size);
    return bytes;
  }
  std::vector<uint8_t> ReadAll(TFATStream& stream, int32_t chunk) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (int32_t n; (n = stream.Read(buffer.data(), chunk)) > 0;) {
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    return bytes;
  }

  TImageBuilder Image;
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

TEST_F(StreamVolume, ReadsStopAtTheSize) {
  Image.SetChain({2});
  TFATdrive& drive = Open();
  TFATStream stream(drive, 1, 1000, 2);
  std::vector<uint8_t> buffer(300);
  EXPECT_EQ(stream.Seek(900, TFATStream::FromBeginning), 900);
  EXPECT_EQ(stream.Read(buffer.data(), 200), 100);
  EXPECT_EQ(buffer[0], ClusterBytes(Image, 2)[900]);
  EXPECT_EQ(stream.Position, 1000);
  EXPECT_EQ(stream.Read(buffer.data(), 200), 0);

  TFATStream empty(drive, 1, 0, 2);
  EXPECT_EQ(empty.Read(buffer.data(), 10), 0);
  TFileReadState state;
  TFATdrive::InitFileRead(2, 1000, state);
  uint32_t got = 7;
  state.Position = 1000;
  EXPECT_TRUE(drive.ReadFileData(state, 10, got, 1, buffer.data()));
  EXPECT_EQ(got, 0u);
  state.Position = 1001;
  EXPECT_FALSE(drive.ReadFileData(state, 10, got, 1, buffer.data()));
}

TEST_F(StreamVolume, SizeQueryKeepsThePosition) {
  Image.SetChain({2, 3});
  TFATdrive& drive = Open();
  TFATStream stream(drive, 1, 3000, 2);
  EXPECT_EQ(stream.Seek(1234, TFATStream::FromBeginning), 1234);
  EXPECT_EQ(stream.GetSize(), 3000);
  EXPECT_EQ(stream.Position, 1234);
  uint8_t byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, Expected({2, 3}, 3000)[1234]);
  EXPECT_EQ(stream.Seek(-1, TFATStream::FromEnd), 2999);
  EXPECT_EQ(stream.Seek(-999, TFATStream::FromCurrent), 2000);
  EXPECT_EQ(stream.Seek(5, 7), 2000);  // unknown origin leaves the position
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, Expected({2, 3}, 3000)[2000]);
}

TEST_F(StreamVolume, FatChoiceDecidesTheClusters) {
  Image.SetChain({5, 9, 7});
  TFATdrive& drive = Open();
  const uint32_t size = 3 * 1024 - 100;
  TFATStream byFat(drive, 1, size, 5);
  EXPECT_EQ(ReadAll(byFat, 700), Expected({5, 9, 7}, size));
  TFATStream byFat2(drive, 2, size, 5);
  EXPECT_EQ(ReadAll(byFat2, 4096), Expected({5, 9, 7}, size));
  // Consecutive clusters, whatever the FAT says.
  TFATStream consecutive(drive, 0, size, 5);
  EXPECT_EQ(ReadAll(consecutive, 511), Expected({5, 6, 7}, size));
}

TEST_F(StreamVolume, ChainEndingEarlyEndsTheData) {
  Image.SetChain({4, 6});
  TFATdrive& drive = Open();
  const uint32_t size = 4 * 1024;
  TFATStream stream(drive, 1, size, 4);
  EXPECT_EQ(ReadAll(stream, 1000), Expected({4, 6}, 2 * 1024));
  EXPECT_EQ(DataEndText(stream.ReadState),
            "chain ends after 2048 of 4096 bytes: the end mark follows cluster 6");
  // Past the chain's end the position moves, yet nothing is read there: no cluster
  // is repeated and nothing is made up.
  EXPECT_EQ(stream.Seek(3 * 1024 + 10, TFATStream::FromBeginning), 3 * 1024 + 10);
  uint8_t byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_EQ(stream.Seek(1024 + 7, TFATStream::FromBeginning), 1024 + 7);
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, Expected({4, 6}, size)[1024 + 7]);
  TFileReadState state;
  TFATdrive::InitFileRead(4, size, state);
  EXPECT_FALSE(drive.SeekFileData(state, 3 * 1024, 1));
  EXPECT_EQ(state.Position, 0u);
  EXPECT_TRUE(drive.SeekFileData(state, 1024 + 5, 1));
  EXPECT_EQ(state.CurrentCluster, 6u);
}

TEST_F(StreamVolume, SeekToTheEndLeavesNothingToRead) {
  Image.SetChain({2, 3});
  TFATdrive& drive = Open();
  TFATStream stream(drive, 1, 2048, 2);
  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 100);
  EXPECT_EQ(stream.Seek(0, TFATStream::FromEnd), 2048);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 0);
  EXPECT_EQ(stream.Seek(-5, TFATStream::FromBeginning), -5);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 0);
  EXPECT_EQ(stream.Seek(0, TFATStream::FromBeginning), 0);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 100);
  EXPECT_EQ(buffer[0], ClusterBytes(Image, 2)[0]);
}

TEST_F(StreamVolume, FirstClusterZeroReadsNothing) {
  TFATdrive& drive = Open();
  TFATStream stream(drive, 0, 100, 0);
  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(stream.Seek(50, TFATStream::FromBeginning), 50);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 0);
}

TEST_F(StreamVolume, FailedSectorEndsTheChunkAndTheNextReadGoesOn) {
  Image.SetChain({2, 3});
  auto fake = std::make_unique<TFakeSource>(Image.Image);
  TFakeSource& source = *fake;
  auto device = MakeMemoryDevice(Image.Image);
  device->Source = std::move(fake);
  auto drive = OpenWholeDrive(*device);
  // The second sector of cluster 2 fails.
  const uint32_t bad = static_cast<uint32_t>(drive->ClusterToSector(2)) + 1;
  source.FailSector(bad);
  TMessageRecorder messages;  // answers Abort to the read error question
  TFileReadState state;
  TFATdrive::InitFileRead(2, 2048, state);
  std::vector<uint8_t> buffer(2048, 0xEE);
  uint32_t got = 0;
  ASSERT_TRUE(drive->ReadFileData(state, 2048, got, 1, buffer.data()));
  EXPECT_EQ(got, 1024u);  // up to and including the failed sector
  const auto expected = Expected({2, 3}, 2048);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, expected.begin()));
  EXPECT_TRUE(
      std::all_of(buffer.begin() + 512, buffer.begin() + 1024, [](uint8_t b) { return b == 0; }));
  ASSERT_TRUE(drive->ReadFileData(state, 2048, got, 1, buffer.data()));
  EXPECT_EQ(got, 1024u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1024, expected.begin() + 1024));
  // The failed sector is not kept as read: once readable, it reads well.
  device->Source = std::make_unique<TFakeSource>(Image.Image);
  TFATdrive::InitFileRead(2, 2048, state);
  ASSERT_TRUE(drive->ReadFileData(state, 2048, got, 1, buffer.data()));
  EXPECT_EQ(got, 2048u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 2048), expected);
}

}  // namespace
