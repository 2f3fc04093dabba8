// Files over unreadable sectors, read as the program reads them: a dead area
// costs a bounded number of reads and is listed exactly as the zeros delivered;
// exFAT files read as FAT ones do; a rescue map's unreadable sectors judge the
// files over them without a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Sinks.h"
#include "diskfs/Directory.h"
#include "diskfs/Names.h"
#include "diskio/MappedImage.h"
#include "diskio/ReadFaults.h"
#include "support/ExfatImageBuilder.h"
#include "support/FakeSources.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

/// Answers every read error question with `Answer` and counts them.
class TReadErrorAnswer : public IMessages {
 public:
  explicit TReadErrorAnswer(TMsgResult answer) : Answer(answer) { SetMessages(this); }
  ~TReadErrorAnswer() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind, TMsgButtons buttons, const std::string&, const std::string&) override {
    if (buttons != TMsgButtons::ReadError) return TMsgResult::Ok;
    ++Asked;
    return Answer;
  }
  TMsgResult Answer;
  int Asked = 0;
};

TFATFile* FileNamed(TFATDirectory& folder, const std::string& name) {
  if (!folder.Children) folder.LoadChildren(false, true);
  for (auto& child : *folder.Children)
    if (auto* file = dynamic_cast<TFATFile*>(child.get()); file && DisplayName(file->Name) == name)
      return file;
  return nullptr;
}

/// The whole file as a save reads it: 64 KiB chunks in one operation of a run.
struct TFileRead {
  bool Ok = false;
  std::vector<uint8_t> Bytes;
  TFileReadState State;
};
TFileRead ReadWholeFile(TFATdrive& drive, const TFATFile& file) {
  TFileRead read;
  TReadFaultRun run;
  TReadFaultOperation operation;
  TFATdrive::InitFileRead(file, read.State);
  read.Bytes.resize(file.Size);
  for (uint64_t at = 0; at < file.Size;) {
    uint32_t got = 0;
    if (!drive.ReadFileData(read.State, 65536, got, drive.FatChoice, read.Bytes.data() + at))
      return read;
    if (got == 0) return read;
    at += got;
  }
  read.Ok = true;
  return read;
}

// Zeros in `bytes` exactly over `ranges`, `original` everywhere else.
void ExpectZerosExactlyOver(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& original,
                            const std::vector<TByteRange>& ranges) {
  std::vector<uint8_t> expected = original;
  for (const TByteRange& r : ranges) std::fill_n(expected.begin() + r.First, r.Count, 0);
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == expected);
}

/// A fresh FAT16 volume by mtools holding one file of 24,000 sectors, which
/// mtools writes in one piece; its source fails the sectors a test chooses.
struct TBigFile {
  const std::vector<uint8_t> Data = PatternBytes(24000);
  TMtoolsImage Image;
  TFakeSource* Source = nullptr;
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
  TFATFile* File = nullptr;
  uint32_t FirstSector = 0;  ///< drive-relative

  void Make() {
    ASSERT_TRUE(Image.Create(32 * 1024, 16, 4)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/BIG.BIN", Data)) << Image.LastError;
    auto fake = std::make_unique<TFakeSource>(Image.ReadImage());
    Source = fake.get();
    Device = MakeTestDevice(std::move(fake));
    Drive = OpenWholeDrive(*Device);
    File = FileNamed(*Drive->RootFolder, "BIG.BIN");
    ASSERT_NE(File, nullptr);
    FirstSector = static_cast<uint32_t>(Drive->ClusterToSector(File->FirstCluster));
  }
};

TEST(UnreadableFiles, ADeadAreaCostsABoundedNumberOfReads) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TBigFile big;
  ASSERT_NO_FATAL_FAILURE(big.Make());
  TFakeSource& source = *big.Source;
  const std::vector<uint8_t>& data = big.Data;
  auto& drive = big.Drive;
  TFATFile* file = big.File;
  const uint32_t first = big.FirstSector;
  constexpr uint32_t DeadFrom = 5000, DeadSectors = 10000;
  source.FailSectors(first + DeadFrom, DeadSectors);
  source.Reads.clear();

  TReadErrorAnswer answers(TMsgResult::SkipFile);
  const TFileRead read = ReadWholeFile(*drive, *file);
  ASSERT_TRUE(read.Ok);
  EXPECT_EQ(answers.Asked, 1);
  size_t failed = 0;
  for (const TRecordedRead& r : source.Reads) failed += r.Result != 0;
  EXPECT_LE(failed, 30u) << "reads that failed over the dead area";  // 16 measured
  EXPECT_LE(source.Reads.size(), 400u);
  // One range: the dead area, and at most the last step's sectors past it.
  ASSERT_EQ(read.State.Unreadable.size(), 1u);
  EXPECT_EQ(read.State.Unreadable[0].First, uint64_t{DeadFrom} * 512);
  EXPECT_GE(read.State.Unreadable[0].Count, uint64_t{DeadSectors} * 512);
  EXPECT_LE(read.State.Unreadable[0].Count, uint64_t{DeadSectors + 2048} * 512);
  ExpectZerosExactlyOver(read.Bytes, data, read.State.Unreadable);
}

TEST(UnreadableFiles, ComingBackToAPassedAreaLeavesOnlyTheDeadSectorsUnreadable) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TBigFile big;
  ASSERT_NO_FATAL_FAILURE(big.Make());
  TFakeSource& source = *big.Source;
  const std::vector<uint8_t>& data = big.Data;
  auto& drive = big.Drive;
  TFATFile* file = big.File;
  const uint32_t first = big.FirstSector;
  // Dead areas that end inside a passing step, one of them two sectors short.
  const std::vector<TByteRange> dead = {{3000, 150}, {9000, 37}, {15000, 2}};
  for (const TByteRange& area : dead)
    source.FailSectors(first + static_cast<uint32_t>(area.First),
                       static_cast<uint32_t>(area.Count));

  TReadErrorAnswer answers(TMsgResult::SkipAll);
  TFileRead read = ReadWholeFile(*drive, *file);
  ASSERT_TRUE(read.Ok);
  source.Reads.clear();
  ASSERT_TRUE(
      drive->ComeBackToPassedOver(read.State, [&](uint64_t at, const uint8_t* bytes, size_t size) {
        std::copy_n(bytes, size, read.Bytes.begin() + static_cast<ptrdiff_t>(at));
        return true;
      }));
  EXPECT_EQ(answers.Asked, 1);
  ASSERT_EQ(read.State.Unreadable.size(), dead.size());
  for (size_t i = 0; i < dead.size(); ++i) {
    EXPECT_EQ(read.State.Unreadable[i].First, dead[i].First * 512) << i;
    EXPECT_EQ(read.State.Unreadable[i].Count, dead[i].Count * 512) << i;
  }
  ExpectZerosExactlyOver(read.Bytes, data, read.State.Unreadable);
  // Each passed sector is tried once at most, and a passed run inside a dead
  // area costs one failing read.
  size_t failed = 0;
  for (const TRecordedRead& r : source.Reads) failed += r.Result != 0;
  EXPECT_LE(failed, 12u);
  std::vector<uint64_t> offsets;
  for (const TRecordedRead& r : source.Reads) offsets.push_back(r.Offset);
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end());
}

TEST(UnreadableFiles, AnExfatFileListsItsUnreadableSectorsAsAFatFileDoes) {
  for (bool noFatChain : {false, true}) {
    TExfatImageBuilder builder;
    builder.Format();
    TExfatImageBuilder::TFile spec;
    spec.Name = "photo.jpg";
    spec.Data = PatternBytes(size_t{40960}, 3);  // 40,960 bytes, ten 4 KiB clusters
    spec.NoFatChain = noFatChain;
    spec.Fragmented = !noFatChain;
    const uint32_t cluster = builder.AddFile(builder.Root(), spec).FirstCluster;
    auto fake = std::make_unique<TFakeSource>(builder.Image);
    TFakeSource& source = *fake;
    auto device = MakeTestDevice(std::move(fake));
    auto drive = OpenWholeDrive(*device);
    TFATFile* file = FileNamed(*drive->RootFolder, "photo.jpg");
    ASSERT_NE(file, nullptr);
    // Sectors 2 and 3 of the first cluster, and sector 1 of the second one.
    const auto at = [&](uint32_t c) {
      return static_cast<uint32_t>(builder.ClusterOffset(c) / 512);
    };
    const uint32_t second = noFatChain ? cluster + 1 : cluster + 2;
    for (uint32_t s : {at(cluster) + 2, at(cluster) + 3, at(second) + 1}) source.FailSector(s);

    TReadErrorAnswer answers(TMsgResult::SkipFile);
    const TFileRead read = ReadWholeFile(*drive, *file);
    ASSERT_TRUE(read.Ok) << noFatChain;
    EXPECT_EQ(answers.Asked, 1);
    ASSERT_EQ(read.State.Unreadable.size(), 2u);
    EXPECT_EQ(read.State.Unreadable[0].First, 1024u);
    EXPECT_EQ(read.State.Unreadable[0].Count, 1024u);
    EXPECT_EQ(read.State.Unreadable[1].First, 4096u + 512);
    EXPECT_EQ(read.State.Unreadable[1].Count, 512u);
    ExpectZerosExactlyOver(read.Bytes, spec.Data, read.State.Unreadable);

    TReadErrorAnswer cancel(TMsgResult::Cancel);
    EXPECT_FALSE(ReadWholeFile(*drive, *file).Ok);
  }
}

TEST(UnreadableFiles, ARescueMapJudgesTheFilesOverItsHolesWithoutAReadOfThem) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(4 * 1024, 12, 4)) << image.LastError;
  ASSERT_TRUE(image.CopyIn("/A.BIN", PatternBytes(size_t{20480}, 1)) &&
              image.CopyIn("/B.BIN", PatternBytes(size_t{20480}, 2)) &&
              image.CopyIn("/C.BIN", PatternBytes(size_t{20480}, 3)))
      << image.LastError;
  uint64_t bStart = 0;
  {
    auto device = image.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    TFATFile* b = FileNamed(*drive->RootFolder, "B.BIN");
    ASSERT_NE(b, nullptr);
    bStart = drive->ClusterToSector(b->FirstCluster) * 512;
  }
  // The copy could not read one sector inside B.BIN.
  const uint64_t size = image.ReadImage().size();
  std::ofstream(image.ImagePath + ".map")
      << "# Mapfile\n0x0 + 1\n0x0 0x" << std::hex << bStart + 8192 << " +\n0x" << bStart + 8192
      << " 0x200 -\n0x" << bStart + 8192 + 512 << " 0x" << size - bStart - 8192 - 512 << " +\n";
  std::string error;
  auto counting = std::make_unique<TCountingSource>(OpenSectorSource(image.ImagePath, error));
  TCountingSource& reads = *counting;
  auto mapped = WithImageMap(std::move(counting), image.ImagePath, error);
  ASSERT_TRUE(mapped) << error;
  auto device = MakeTestDevice(std::move(mapped));
  auto drive = OpenWholeDrive(*device);
  for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) {
    TFATFile* file = FileNamed(*drive->RootFolder, name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Condition == ConditionUnreadable, std::string(name) == "B.BIN") << name;
  }
  // The files' data was not read to judge them.
  for (const TRecordedRead& r : reads.Reads)
    EXPECT_FALSE(r.Offset + r.Bytes > bStart && r.Offset < bStart + 20480) << r.Offset;

  // A sector met unreadable earlier in the run counts the same, and the kernel
  // copy of a save (which takes runs from FileRunAt) is not offered over it.
  TFATFile* c = FileNamed(*drive->RootFolder, "C.BIN");
  ASSERT_NE(c, nullptr);
  TFileReadState state;
  TFATdrive::InitFileRead(*c, state);
  uint64_t sector = 0;
  uint32_t bytes = 0;
  TFileReadState next;
  EXPECT_TRUE(drive->FileRunAt(state, 1 << 20, drive->FatChoice, sector, bytes, next));
  device->MarkUnreadable(static_cast<uint32_t>(drive->ClusterToSector(c->FirstCluster) + 5), 1,
                         EIO);
  EXPECT_FALSE(drive->FileRunAt(state, 1 << 20, drive->FatChoice, sector, bytes, next));
  EXPECT_TRUE(drive->TouchesKnownUnreadable(*c, drive->FatChoice));
}

}  // namespace
