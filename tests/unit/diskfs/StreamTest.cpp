// The file stream and the chunked read under it: sizes, seeks, FAT choices,
// chains that end early and sectors that fail.
#include <gtest/gtest.h>

#include "Sinks.h"
#include "diskfs/Stream.h"
#include "diskio/ReadFaults.h"
#include "support/FakeSources.h"
#include "support/ImageBuilder.h"

namespace {

// Each sector of cluster c holds the byte 'a' + (c % 26) with its sector index mixed in.
std::vector<uint8_t> ClusterBytes(const TImageBuilder& image, uint32_t cluster) {
  std::vector<uint8_t> bytes(image.BytesPerCluster());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // With two sectors per cluster the highest value is 97 + 25 + 100 = 222, which still fits a
    // byte. Cluster 2 holds 99 in its first sector and 199 in its second. The pattern repeats
    // every 26 clusters, so a test that must tell two clusters apart has to pick numbers that
    // differ modulo 26.
    bytes[i] = static_cast<uint8_t>('a' + cluster % 26 + (i / 512) * 100);
  }
  return bytes;
}

// FAT16, two sectors per cluster, every cluster filled with its own bytes.
class StreamVolume : public testing::Test {
 protected:
  // Fills the data area but links no chain. Tests that follow the FAT call SetChain themselves,
  // before Open builds a device from the image.
  void SetUp() override {
    Image = TImageBuilder::Make(FatType16, 5000, 2);
    for (uint32_t c = 2; c < 40; ++c) Image.WriteData({c}, ClusterBytes(Image, c));
    Image.ReserveUpTo(40);
  }
  // The fixture owns both objects, so the returned reference lasts until the test ends. Drive is
  // declared after Device and is therefore destroyed first, while the device it was opened on
  // still exists.
  TFATdrive& Open() {
    Device = Image.MakeDevice();
    Drive = OpenWholeDrive(*Device);
    return *Drive;
  }
  // Joins the clusters in the given order and cuts the result to the file size. Expected({5, 9,
  // 7}, 2972) builds 3072 bytes and drops the last 100. A size beyond the clusters' total would be
  // padded with zeros.
  std::vector<uint8_t> Expected(const std::vector<uint32_t>& clusters, size_t size) {
    std::vector<uint8_t> bytes;
    for (uint32_t c : clusters) {
      const auto part = ClusterBytes(Image, c);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    bytes.resize(size);
    return bytes;
  }
  // Reads until a call returns zero or less, and appends only the n bytes that call delivered.
  // 2972 bytes in chunks of 700 come as four full reads and one of 172. The chunk must be
  // positive.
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
  // After the drive come the FAT to follow (0 for none), the file size in bytes and the first
  // cluster.
  TFATStream stream(drive, 1, 1000, 2);
  std::vector<uint8_t> buffer(300);
  EXPECT_EQ(stream.Seek(900, TFATStream::FromBeginning), 900);
  // Only 100 bytes lie between 900 and the size, so the read is cut short there, although cluster
  // 2 goes on to 1024.
  EXPECT_EQ(stream.Read(buffer.data(), 200), 100);
  EXPECT_EQ(buffer[0], ClusterBytes(Image, 2)[900]);
  EXPECT_EQ(stream.Position, 1000);
  EXPECT_EQ(stream.Read(buffer.data(), 200), 0);

  TFATStream empty(drive, 1, 0, 2);
  EXPECT_EQ(empty.Read(buffer.data(), 10), 0);
  TFileReadState state;
  TFATdrive::InitFileRead(2, 1000, state);
  // Starts at a nonzero value so that the check below proves the call itself sets the count to 0.
  uint32_t got = 7;
  state.Position = 1000;
  EXPECT_TRUE(drive.ReadFileData(state, 10, got, 1, buffer.data()));
  EXPECT_EQ(got, 0u);
  // Standing exactly at the size is a successful read of nothing; one byte beyond it is an error.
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
  // Reading a byte shows that the place the data comes from has stayed put too, not just the
  // reported Position.
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, Expected({2, 3}, 3000)[1234]);
  EXPECT_EQ(stream.Seek(-1, TFATStream::FromEnd), 2999);
  // The origin is the 2999 left by the seek before: 2999 - 999 = 2000.
  EXPECT_EQ(stream.Seek(-999, TFATStream::FromCurrent), 2000);
  EXPECT_EQ(stream.Seek(5, 7), 2000);  // unknown origin leaves the position
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, Expected({2, 3}, 3000)[2000]);
}

TEST_F(StreamVolume, FatChoiceDecidesTheClusters) {
  // The chain jumps ahead and then back, so following it cannot be mistaken for reading 5, 6, 7 in
  // a row.
  Image.SetChain({5, 9, 7});
  TFATdrive& drive = Open();
  const uint32_t size = 3 * 1024 - 100;
  TFATStream byFat(drive, 1, size, 5);
  // The chunk sizes differ on purpose: 700 straddles sectors and clusters, 4096 asks for more than
  // the whole file, and 511 shifts by one byte against the sectors at each read.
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
  // A negative position is accepted and reported as it is, but nothing can be read from it.
  // Seeking back to 0 makes the same stream readable again.
  EXPECT_EQ(stream.Seek(-5, TFATStream::FromBeginning), -5);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 0);
  EXPECT_EQ(stream.Seek(0, TFATStream::FromBeginning), 0);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 100);
  EXPECT_EQ(buffer[0], ClusterBytes(Image, 2)[0]);
}

TEST_F(StreamVolume, FirstClusterZeroReadsNothing) {
  TFATdrive& drive = Open();
  // The size is 100, so the empty result comes from the first cluster 0 and not from the end of
  // the file.
  TFATStream stream(drive, 0, 100, 0);
  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(stream.Seek(50, TFATStream::FromBeginning), 50);
  EXPECT_EQ(stream.Read(buffer.data(), 100), 0);
}

/// Answers every read error question with `Answer` and counts them.
class TReadErrorAnswer : public IMessages {
 public:
  explicit TReadErrorAnswer(TMsgResult answer) : Answer(answer) { SetMessages(this); }
  ~TReadErrorAnswer() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind, TMsgButtons buttons, const std::string&,
                  const std::string& text) override {
    if (buttons != TMsgButtons::ReadError) return TMsgResult::Ok;
    Asked.push_back(text);
    return Answer;
  }
  TMsgResult Answer;
  std::vector<std::string> Asked;
};

// Bad sectors inside one file: zeros exactly there, their byte ranges listed,
// one question for the file, an answer for all that holds for the next file,
// and Cancel that makes the read fail.
TEST_F(StreamVolume, UnreadableSectorsAreZerosListedAndAskedOncePerFile) {
  Image.SetChain({2, 3, 4, 5, 6, 7, 8, 9});
  auto fake = std::make_unique<TFakeSource>(Image.Image, "/dev/sdz");
  TFakeSource& source = *fake;
  auto device = MakeMemoryDevice(Image.Image);
  device->Source = std::move(fake);
  device->Path = "/dev/sdz";
  auto drive = OpenWholeDrive(*device);
  const uint32_t first = static_cast<uint32_t>(drive->ClusterToSector(2));
  // File sectors 1, 6 and 7 (two of them side by side).
  for (uint32_t s : {1u, 6u, 7u}) source.FailSector(first + s);
  const auto expected = Expected({2, 3, 4, 5, 6, 7, 8, 9}, 8192);
  auto readFile = [&](TFileReadState& state, std::vector<uint8_t>& bytes) {
    TFATdrive::InitFileRead(2, 8192, state);
    bytes.assign(8192, 0xEE);
    uint64_t at = 0;
    // Chunks that end inside sectors, as a viewer's reads do.
    for (uint32_t got = 0; at < 8192; at += got)
      if (!drive->ReadFileData(state, 700, got, 1, bytes.data() + at) || got == 0) return false;
    return true;
  };

  {
    TReadFaultRun run;
    TReadFaultOperation file;
    TReadErrorAnswer answers(TMsgResult::SkipFile);
    TFileReadState state;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(state, bytes));
    ASSERT_EQ(answers.Asked.size(), 1u);
    EXPECT_EQ(answers.Asked[0], "Cannot read sector " + std::to_string(first + 1) +
                                    " of /dev/sdz (input/output error).");
    std::vector<uint8_t> want = expected;
    std::fill_n(want.begin() + 512, 512, 0);
    std::fill_n(want.begin() + 6 * 512, 1024, 0);
    EXPECT_TRUE(bytes == want);
    ASSERT_EQ(state.Unreadable.size(), 2u);
    EXPECT_EQ(state.Unreadable[0].First, 512u);
    EXPECT_EQ(state.Unreadable[0].Count, 512u);
    EXPECT_EQ(state.Unreadable[1].First, 6u * 512);
    EXPECT_EQ(state.Unreadable[1].Count, 1024u);
  }
  {
    // Each file of a run asks; "all" then holds for the rest of the run.
    TReadFaultRun run;
    TReadErrorAnswer answers(TMsgResult::SkipAll);
    for (int i = 0; i < 2; ++i) {
      TReadFaultOperation file;
      TFileReadState state;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(readFile(state, bytes));
      EXPECT_EQ(state.Unreadable.size(), 2u);
    }
    EXPECT_EQ(answers.Asked.size(), 1u);
  }
  {
    TReadFaultRun run;
    TReadFaultOperation file;
    TReadErrorAnswer answers(TMsgResult::Cancel);
    TFileReadState state;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(readFile(state, bytes));
    EXPECT_EQ(answers.Asked.size(), 1u);
  }
  // Retry reads a sector again, known unreadable or not: once readable, it reads well.
  device->Source = std::make_unique<TFakeSource>(Image.Image);
  {
    TReadFaultRun run;
    TReadFaultOperation file;
    TReadErrorAnswer answers(TMsgResult::Retry);
    TFileReadState state;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(state, bytes));
    EXPECT_TRUE(bytes == expected);
    EXPECT_TRUE(state.Unreadable.empty());
  }
}

}  // namespace
