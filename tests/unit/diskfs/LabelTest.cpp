// The volume label: the root directory's label entry is the drive's caption, as
// fatlabel prints it, whatever the boot sector's stale copy says; a label entry
// that owns clusters is listed as a file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Sinks.h"
#include "common/Endian.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

struct TLabelVolume {
  const char* Name;
  uint32_t SizeKiB;
  int FatBits;
};

enum class TWriter { Mlabel, Fatlabel, MkfsOnly };

struct TLabelCase {
  const char* Name;
  TWriter Writer;
  const char* Label;     // what the writer is given
  bool StaleBoot;        // the boot sector's copy is set back to "OLD"
  bool DeleteEntry;      // the root's label entry gets the deletion marker
  const char* Expected;  // nullptr: what fatlabel prints
};

const TLabelCase LabelCases[] = {
    {"MlabelStaleBoot", TWriter::Mlabel, "NEWLABEL", true, false, nullptr},
    {"MlabelBlanks", TWriter::Mlabel, "MY DISK", true, false, nullptr},
    {"MlabelCodePage", TWriter::Mlabel, "V\xC3\x89LO", true, false, nullptr},
    {"FatlabelStaleBoot", TWriter::Fatlabel, "FATLAB", true, false, nullptr},
    {"MkfsStaleBoot", TWriter::MkfsOnly, "MKFSNAME", true, false, nullptr},
    {"MkfsInBoth", TWriter::MkfsOnly, "BOTH", false, false, nullptr},
    // A deleted label entry is no label: the boot sector's copy stays.
    {"DeletedEntry", TWriter::MkfsOnly, "GONE", true, true, "OLD"},
};

// Byte offset of the root directory's first record.
uint64_t RootOffset(const std::vector<uint8_t>& image) {
  const uint32_t reserved = LoadLE16(&image[BPB_RsvdSecCnt]);
  const uint16_t fat16 = LoadLE16(&image[BPB_FATSz16]);
  const uint32_t fatSize = fat16 != 0 ? fat16 : LoadLE32(&image[BPB_FATSz32]);
  const uint32_t firstFat = reserved + image[BPB_NumFATs] * fatSize;
  if (fat16 != 0) return uint64_t{firstFat} * 512;
  const uint32_t rootCluster = LoadLE32(&image[BPB_RootClus]);
  return (uint64_t{firstFat} + uint64_t{rootCluster - 2} * image[BPB_SecPerClus]) * 512;
}

class RootLabel : public testing::TestWithParam<std::tuple<TLabelVolume, TLabelCase>> {};

TEST_P(RootLabel, CaptionIsTheRootLabelAsFatlabelPrintsIt) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
  const auto& [volume, c] = GetParam();
  TMtoolsImage image;
  const bool mkfsLabel = c.Writer == TWriter::MkfsOnly;
  ASSERT_TRUE(image.Create(volume.SizeKiB, volume.FatBits, 1, mkfsLabel ? c.Label : "OLD"))
      << image.LastError;
  ASSERT_TRUE(image.CopyIn("/FILE.TXT", PatternBytes(100, 1)));
  if (c.Writer == TWriter::Mlabel) {
    ASSERT_TRUE(image.RunTool({"mlabel", std::string("::") + c.Label}));
  }
  if (c.Writer == TWriter::Fatlabel) {
    std::string output;
    ASSERT_EQ(RunProgram({"fatlabel", image.ImagePath, c.Label}, &output), 0) << output;
  }
  std::vector<uint8_t> bytes = image.ReadImage();
  const size_t bootLabel = volume.FatBits == 32 ? BS_VolLab32 : BS_VolLab16;
  if (c.StaleBoot) std::copy_n("OLD        ", 11, bytes.begin() + bootLabel);
  const uint64_t root = RootOffset(bytes);
  uint64_t at = root;
  while (bytes[at] != 0 &&
         (bytes[at + DIR_Attr] == AttrLongName || (bytes[at + DIR_Attr] & AttrVolumeLabel) == 0))
    at += DirEntrySize;
  ASSERT_EQ(bytes[at + DIR_Attr] & AttrVolumeLabel, AttrVolumeLabel) << "no label entry";
  if (c.DeleteEntry) bytes[at] = 0xE5;
  WriteFileBytes(image.ImagePath, bytes);
  std::string expected = c.Expected ? c.Expected : "";
  if (!c.Expected) {
    ASSERT_EQ(RunProgram({"fatlabel", image.ImagePath}, &expected), 0) << expected;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' '))
      expected.pop_back();
    // The label is the last line; warnings about the FAT32 backup boot sector come first.
    if (const size_t newline = expected.rfind('\n'); newline != std::string::npos)
      expected.erase(0, newline + 1);
    ASSERT_FALSE(expected.empty());
  }
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  ASSERT_TRUE(drive->LayoutValid);
  std::string caption = drive->Caption;
  while (!caption.empty() && caption.back() == ' ') caption.pop_back();  // the boot copy's blanks
  EXPECT_EQ(caption, expected);
  // The label entry (no clusters) is no file.
  drive->RootFolder->LoadChildren(false, false);
  EXPECT_EQ(ChildNames(*drive->RootFolder), std::vector<std::string>{"FILE.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Cases, RootLabel,
                         testing::Combine(testing::Values(TLabelVolume{"Fat12", 1440, 12},
                                                          TLabelVolume{"Fat16", 8192, 16},
                                                          TLabelVolume{"Fat32", 70000, 32}),
                                          testing::ValuesIn(LabelCases)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).Name) +
                                  std::get<1>(test.param).Name;
                         });

TEST(RootLabel, LabelEntryWithClustersIsListedAsAFile) {
  TImageBuilder b = TImageBuilder::Make(FatType16, 5000);
  b.Format();
  b.AddRecord(b.Root(), TImageBuilder::MakeEntry("PLAIN      ", AttrVolumeLabel, 0, 0));
  const std::vector<uint8_t> hidden = PatternBytes(3000, 7);
  const std::vector<uint32_t> clusters = b.AllocateClusters(6);
  b.WriteData(clusters, hidden);
  b.SetChain(clusters);
  b.AddRecord(b.Root(),
              TImageBuilder::MakeEntry("HIDDEN  DAT", AttrVolumeLabel | AttrArchive, clusters[0],
                                       static_cast<uint32_t>(hidden.size())));
  auto device = b.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  EXPECT_EQ(drive->Caption, "PLAIN");
  drive->RootFolder->LoadChildren(false, false);
  EXPECT_EQ(ChildNames(*drive->RootFolder), std::vector<std::string>{"HIDDEN.DAT"});
  auto* file = ChildNamed<TFATFile>(*drive->RootFolder, "HIDDEN.DAT");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadWholeFile(*drive, file->FirstCluster, file->Size, 1), hidden);
}

}  // namespace
