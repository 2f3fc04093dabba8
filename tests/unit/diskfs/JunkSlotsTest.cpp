// Deleted records that are no file (the remains of long-name slots, bytes that were
// never an entry) are left out of the lists and logged, while every deleted file
// that a writer can have left stays, and a save of the volume succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Sinks.h"
#include "common/Endian.h"
#include "diskfs/Names.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// Builds a normal archive record, then puts the 0xE5 marker over its first name byte, so the first
// letter of `name11` never survives. The default stamps are valid on purpose (0x6000 is 12:00,
// 0x5A21 is 1 January 2025), so that a case is judged only by the field it changes.
TDirEntry Deleted(const std::string& name11, uint32_t cluster, uint32_t size,
                  uint16_t time = 0x6000, uint16_t date = 0x5A21) {
  TDirEntry entry = TImageBuilder::MakeEntry(name11, AttrArchive, cluster, size, time, date);
  entry[0] = 0xE5;
  return entry;
}

/// What the marker leaves of a long-name slot of "file.txt" whose attribute byte
/// no longer reads 0x0F: UTF-16 zeros in the name, 0xFFFF padding in size and date.
TDirEntry LongNameSlotRemains(uint8_t attributes) {
  TDirEntry entry{};
  const char16_t units[13] = {u'f', u'i', u'l',   u'e',   u'.',   u't',  u'x',
                              u't', 0,    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  int k = 0;
  // The 13 units lie in three runs of 5, 6 and 2, around the attribute, checksum and cluster
  // fields. Read as a short record, units 9 and 10 land on the write time and date, and the last
  // two make the size 0xFFFFFFFF.
  for (size_t at = 1; at < 11; at += 2) StoreLE16(&entry[at], units[k++]);
  for (size_t at = 14; at < 26; at += 2) StoreLE16(&entry[at], units[k++]);
  for (size_t at = 28; at < 32; at += 2) StoreLE16(&entry[at], units[k++]);
  entry[0] = 0xE5;
  entry[DIR_Attr] = attributes;
  entry[LDIR_Chksum] = 0x5C;
  return entry;
}

// `Make` takes the builder because some records sit exactly at a limit of the volume they go into.
// `IsFile` settles both expectations: whether the record is listed, and whether the log stays
// silent about it.
struct TRecordCase {
  const char* Name;
  std::function<TDirEntry(const TImageBuilder&)> Make;
  bool IsFile;  // a deleted file a writer can leave
};

// Each rejected row breaks one rule and the accepted rows mark the near side. Date 0x5BE1 has
// month bits 1111, so month 15; time 0xF800 >> 11 is hour 31. A zero day is junk in 0x5A20, yet a
// date of all zeros counts as no date and the file stays.
const TRecordCase RecordCases[] = {
    {"LongNameSlotWithAttribute0", [](const auto&) { return LongNameSlotRemains(0x00); }, false},
    {"LongNameSlotWithAttribute2F", [](const auto&) { return LongNameSlotRemains(0x2F); }, false},
    {"ControlCharacterInName",
     [](const auto&) {
       // The literal is split because C is a hex digit: "\x01C" would be the single byte 0x1C.
       return Deleted(
           "AB\x01"
           "C    TXT",
           0, 0);
     },
     false},
    {"WildcardInName", [](const auto&) { return Deleted("AB*C    TXT", 0, 0); }, false},
    {"ReservedAttributeBit",
     [](const auto&) {
       TDirEntry entry = Deleted("RESERVEDBIN", 0, 10);
       entry[DIR_Attr] = 0x80;
       return entry;
     },
     false},
    {"ClusterPastTheVolume",
     [](const TImageBuilder& b) { return Deleted("FAR     BIN", b.ClusterCount() + 2, 100); },
     false},
    {"Cluster1", [](const auto&) { return Deleted("ONE     BIN", 1, 100); }, false},
    {"SizeBeyondTheDataArea",
     [](const TImageBuilder& b) {
       // One byte more than all clusters together hold; LastClusterWholeDataArea has exactly that
       // size and is kept.
       return Deleted("HUGE    BIN", 2, b.ClusterCount() * b.BytesPerCluster() + 1);
     },
     false},
    {"Month15", [](const auto&) { return Deleted("MONTH   BIN", 0, 0, 0x6000, 0x5BE1); }, false},
    {"Day0", [](const auto&) { return Deleted("DAY     BIN", 0, 0, 0x6000, 0x5A20); }, false},
    {"Hour31", [](const auto&) { return Deleted("HOUR    BIN", 0, 0, 0xF800, 0x5A21); }, false},
    {"EmptyFile", [](const auto&) { return Deleted("EMPTY   TXT", 0, 0); }, true},
    {"NoDate", [](const auto&) { return Deleted("NODATE  TXT", 0, 0, 0, 0); }, true},
    {"ClusterFieldCleared", [](const auto&) { return Deleted("CLEARED TXT", 0, 5000); }, true},
    {"LastClusterWholeDataArea",
     [](const TImageBuilder& b) {
       // Clusters are numbered from 2, so with 5000 of them the last is 5001, ClusterCount() + 1.
       // ClusterPastTheVolume uses the next number, 5002, and is rejected.
       return Deleted("LAST    BIN", b.ClusterCount() + 1, b.ClusterCount() * b.BytesPerCluster());
     },
     true},
    {"HighCodePageAndSpaces",
     [](const auto&) {
       return Deleted(
           "D\x99"
           "NER  TXT",
           0, 0);
     },
     true},
};

// The cluster counts must suit the type: FAT12 has fewer than 4085 clusters, FAT16 fewer than
// 65525, and FAT32 at least that many.
struct TJunkVolume {
  const char* Name;
  uint8_t FatType;
  uint32_t Clusters;
};

class DeletedRecords : public testing::TestWithParam<std::tuple<TJunkVolume, TRecordCase>> {};

// Puts the record between two deleted files in a live folder and loads that folder through the
// deleted tree. The neighbours show that a rejected record neither ends the scan nor costs the
// next file its long name.
TEST_P(DeletedRecords, ListedOnlyWhenAWriterCanHaveLeftThem) {
  const auto& [volume, record] = GetParam();
  TImageBuilder b = TImageBuilder::Make(volume.FatType, volume.Clusters);
  b.Format();
  const TDirRef dir = b.AddDirectory(b.Root(), "DIR        ");
  b.AddFile(dir, "BEFORE  TXT", PatternBytes(700, 1), "", true);
  b.AddRecord(dir, record.Make(b));
  b.AddFile(dir, "AFTER   TXT", PatternBytes(900, 2), "After the record.txt", true);
  auto device = b.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  // Cleared just before loading, since LogHas would otherwise also find lines from earlier cases.
  DebugLog().ClearLines();
  drive->DeletedFolder->LoadChildren(true, true);
  auto* folder = ChildNamed<TFATDirectory>(*drive->DeletedFolder, "DIR");
  ASSERT_NE(folder, nullptr);
  folder->LoadChildren(true, true);
  std::vector<std::string> expected = {
      "\xE5"
      "EFORE.TXT",
      "After the record.txt"};
  // The record is expected between its neighbours, in the order of the folder's slots.
  if (record.IsFile) {
    TDirEntry entry = record.Make(b);
    expected.insert(expected.begin() + 1, EntryShortName(entry));
  }
  EXPECT_EQ(ChildNames(*folder), expected);
  // Checked both ways: junk must be logged, and a kept file must not be.
  EXPECT_EQ(LogHas("is no file"), !record.IsFile);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeletedRecords,
                         testing::Combine(testing::Values(TJunkVolume{"Fat12", FatType12, 2000},
                                                          TJunkVolume{"Fat16", FatType16, 5000},
                                                          TJunkVolume{"Fat32", FatType32, 66000}),
                                          testing::ValuesIn(RecordCases)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).Name) +
                                  std::get<1>(test.param).Name;
                         });

// An mtools volume with deleted files and junk after them in its root: the
// junk is listed nowhere and a whole save succeeds.
TEST(DeletedRecords, RecoverOfAVolumeWithJunkSucceeds) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(8192, 16, 2)) << image.LastError;
  ASSERT_TRUE(image.CopyIn("/Kept file.txt", PatternBytes(3000, 1)));
  ASSERT_TRUE(image.CopyIn("/Gone file.txt", PatternBytes(5000, 2)));
  ASSERT_TRUE(image.CopyIn("/EMPTY.DAT", {}));
  // Deleting only after all the copies keeps the freed clusters from being reused, so the content
  // can be compared below.
  ASSERT_TRUE(image.Delete("/Gone file.txt"));
  ASSERT_TRUE(image.Delete("/EMPTY.DAT"));
  std::vector<uint8_t> bytes = image.ReadImage();
  // The fixed root folder of FAT12 and FAT16 follows the reserved sectors and the FATs. With 4
  // reserved sectors and two FATs of 32, it would start at (4 + 64) * 512 = 34816.
  const uint32_t rootOffset =
      (LoadLE16(&bytes[BPB_RsvdSecCnt]) + bytes[BPB_NumFATs] * LoadLE16(&bytes[BPB_FATSz16])) * 512;
  // A first byte of 0 ends a folder, so the junk must start at that very slot to be read at all.
  // Deleted records begin with 0xE5 and are stepped over.
  uint32_t free = rootOffset;
  while (bytes[free] != 0) free += DirEntrySize;
  for (const TDirEntry& junk : {LongNameSlotRemains(0x00), Deleted("FAR     BIN", 0x00FFFFF0, 100),
                                Deleted("MONTH   BIN", 0, 0, 0x6000, 0x5BE1)}) {
    std::copy(junk.begin(), junk.end(), bytes.begin() + free);
    free += DirEntrySize;
  }
  const std::string path = image.Folder + "/junk.img";
  WriteFileBytes(path, bytes);

  const TCliRun listing = RunCli(image.Folder, {"ls", path, "Deleted"});
  if (listing.Code == -1) GTEST_SKIP() << "TOLVANE_CLI is not set";
  EXPECT_EQ(listing.Code, 0) << listing.Err;
  EXPECT_NE(listing.Out.find("Gone file.txt"), std::string::npos) << listing.Out;
  // EMPTY.DAT has no long name to restore its first letter from, so an underscore stands in; "Gone
  // file.txt" gets its name back from its long-name slots.
  EXPECT_NE(listing.Out.find("_MPTY.DAT"), std::string::npos) << listing.Out;
  // 4294967295 is 0xFFFFFFFF, the size that the slot remains would show if listed.
  EXPECT_EQ(listing.Out.find("4294967295"), std::string::npos) << listing.Out;
  EXPECT_EQ(listing.Out.find(".BIN"), std::string::npos) << listing.Out;
  const std::string to = image.Folder + "/out";
  const TCliRun recover =
      RunCli(image.Folder, {"--no-progress", "recover", path, "Root", "Deleted", "--to", to});
  EXPECT_EQ(recover.Code, 0) << recover.Out << recover.Err;
  const auto saved = TreeDigest(to);
  std::string tree;
  for (const auto& [file, digest] : saved) tree += file + "  " + digest + "\n";
  const std::vector<uint8_t> gone = PatternBytes(5000, 2);
  // The top folders' contents go straight into the destination.
  EXPECT_EQ(saved.size(), 3u) << tree;
  EXPECT_EQ(saved.count("_MPTY.DAT"), 1u) << tree;
  // The count check keeps at() from throwing when the file is missing; the comparison then fails
  // and prints the tree.
  EXPECT_EQ(saved.count("Gone file.txt") ? saved.at("Gone file.txt") : "",
            Digest(std::string(gone.begin(), gone.end())))
      << tree;
}

}  // namespace
