// Directory entry sets on builder volumes: every kind of file comes back with
// its name, flags, lengths and bytes; sets that cross clusters, are cut short,
// overwritten, damaged or lie among garbage are returned or skipped as they
// should, and no directory walk can run away.
#include <gtest/gtest.h>

#include "ExfatSupport.h"
#include "common/Endian.h"
#include "support/MtoolsImage.h"

namespace {

// Reads the sample volume back: Open takes the label, bitmap and up-case table from the root, then
// a TExfatDirectory walk yields the file sets. Sets and expected files are compared by index, so
// both have to be in the order in which SampleVolume wrote them.
TEST(ExfatDirectory, RootListsEveryFileSetWithItsBytes) {
  std::vector<TSampleFile> files;
  TExfatImageBuilder b = SampleVolume(files);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image))) << volume.Reason;
  // front() is evaluated when the check fails, and then Notes isn't empty.
  EXPECT_TRUE(volume.Notes.empty()) << volume.Notes.front();
  EXPECT_EQ(volume.Label, "TESTVOL");
  EXPECT_TRUE(volume.Upcase.FromVolume());
  TExfatDirectory root(volume);
  const std::vector<TExfatEntrySet> sets = FileSets(root);
  EXPECT_EQ(root.Problem, "");
  ASSERT_EQ(sets.size(), files.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    const TExfatEntrySet& set = sets[i];
    const TSampleFile& want = files[i];
    SCOPED_TRACE(want.Name);
    EXPECT_EQ(set.Name, want.Name);
    EXPECT_EQ(set.InUse, !want.Deleted);
    EXPECT_EQ(set.NoFatChain, want.NoFatChain);
    EXPECT_EQ(set.IsDirectory(), want.Directory);
    EXPECT_TRUE(set.ChecksumOk) << set.Problem;
    EXPECT_TRUE(set.NameHashOk);
    EXPECT_EQ(set.Problem, "");
    if (want.Directory) continue;
    EXPECT_EQ(set.DataLength, want.Data.size());
    const TExfatFileLayout layout = volume.FileLayout(set);
    EXPECT_TRUE(layout.Complete()) << layout.Problem;
    EXPECT_EQ(FileBytes(volume, set), want.Data);
    // A deleted file's clusters are free, a live file's are not.
    if (!layout.Runs.empty()) {
      EXPECT_EQ(volume.Bitmap.IsFree(layout.Runs.front().First), want.Deleted);
    }
  }
  // 46 units at 15 to a name entry need four entries; the primary and the stream extension make
  // six. SecondaryCount leaves out the primary, so the 14-character name of sets[2] gives one name
  // entry plus the stream, 2.
  EXPECT_EQ(sets[5].NameUnits.size(), 46u);
  EXPECT_EQ(sets[5].EntryCount, 2u + 4u);
  EXPECT_EQ(sets[2].SecondaryCount, 2u);
}

TEST(ExfatDirectory, FoldersLiveAndDeletedListTheirFiles) {
  std::vector<TSampleFile> files;
  TExfatImageBuilder b = SampleVolume(files);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  TExfatDirectory root(volume);
  std::vector<std::string> seen;
  for (const TExfatEntrySet& folder : FileSets(root)) {
    if (!folder.IsDirectory()) continue;
    // The folder's own set supplies cluster, chain flag and length. Old folder is deleted but
    // contiguous, so its clusters follow from the first one and the length without the FAT.
    TExfatDirectory dir(volume, folder.FirstCluster, folder.NoFatChain, folder.DataLength);
    for (const TExfatEntrySet& set : FileSets(dir))
      seen.push_back(folder.Name + "/" + set.Name + (set.InUse ? "" : " (deleted)") + " " +
                     std::to_string(FileBytes(volume, set).size()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Docs/inside.txt 500",
                                            "Old folder/was inside.txt (deleted) 500"}));
}

TEST(ExfatDirectory, SetsAcrossClusterBoundariesReadWhole) {
  // 512-byte clusters: a 19-entry set (608 bytes) spans three clusters.
  TExfatImageBuilder::TParams params;
  params.SectorsPerClusterShift = 0;
  // 2100 clusters of 512 bytes make 1075200 bytes, just above the 1 MiB minimum a volume has to
  // reach.
  params.ClusterCount = 2100;
  params.RootClusters = 4;
  TExfatImageBuilder b(params);
  b.Format();
  const std::string longName(255, 'x');
  TExfatImageBuilder::TFile f;
  f.Name = longName;
  f.Data = PatternBytes(700, 9);
  // A cluster holds 16 entries. Three are taken and 16 - 3 - 1 = 12 are skipped, so the primary
  // lands in slot 15, the last of the first cluster. The other 18 entries, a stream and 255 / 15 =
  // 17 name entries, fill the second cluster and take two slots of the third.
  b.SkipEntries(b.Root(), b.EntriesPerCluster() - 3 - 1);  // label, bitmap, up-case first
  b.AddFile(b.Root(), f);
  f.Name = "after";
  b.AddFile(b.Root(), f);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  TExfatDirectory root(volume);
  const std::vector<TExfatEntrySet> sets = FileSets(root);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].Name, longName);
  EXPECT_EQ(sets[0].EntryCount, 19u);
  EXPECT_TRUE(sets[0].ChecksumOk);
  EXPECT_EQ(sets[0].EntryIndex, b.EntriesPerCluster() - 1);
  EXPECT_EQ(sets[1].Name, "after");
  EXPECT_EQ(FileBytes(volume, sets[1]), f.Data);
}

// One kind of damage and how the victim should come back. When Listed is false, the name, flags
// and problem text of the row aren't checked.
struct TDamageCase {
  const char* Name;
  // Damages the set of "victim.txt" (its primary entry at `at`) of builder `b`.
  void (*Damage)(TExfatImageBuilder& b, uint8_t* at);
  bool Listed;  // the victim's set is still returned
  const char* VictimName;
  bool ChecksumOk;
  bool Truncated;
  const char* Problem;  // part of the victim's problem
  uint64_t Orphans;
};

class ExfatDamagedSets : public testing::TestWithParam<TDamageCase> {};

// The victim and "next.txt" lie back to back, so a walk that took too many or too few entries for
// the damaged set would lose or spoil the second one.
TEST_P(ExfatDamagedSets, DamagedSetIsFlaggedAndTheNextOneStillFound) {
  const TDamageCase& c = GetParam();
  TExfatImageBuilder b;
  b.Format();
  TExfatImageBuilder::TFile f;
  f.Name = "victim.txt";
  f.Data = PatternBytes(100, 1);
  const uint64_t at = b.AddFile(b.Root(), f).EntryOffset;
  f.Name = "next.txt";
  f.Data = PatternBytes(200, 2);
  b.AddFile(b.Root(), f);
  // An offset is kept and turned into a pointer after the last AddFile, so a reallocation of Image
  // in between can't leave it dangling.
  c.Damage(b, b.Image.data() + at);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  TExfatDirectory root(volume);
  const std::vector<TExfatEntrySet> sets = FileSets(root);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back().Name, "next.txt");
  EXPECT_TRUE(sets.back().ChecksumOk);
  EXPECT_EQ(FileBytes(volume, sets.back()), f.Data);
  EXPECT_EQ(root.OrphanEntries, c.Orphans);
  if (!c.Listed) {
    EXPECT_EQ(sets.size(), 1u);
    return;
  }
  ASSERT_EQ(sets.size(), 2u);
  const TExfatEntrySet& victim = sets.front();
  EXPECT_EQ(victim.Name, c.VictimName);
  EXPECT_EQ(victim.ChecksumOk, c.ChecksumOk);
  EXPECT_EQ(victim.Truncated, c.Truncated);
  EXPECT_NE(victim.Problem.find(c.Problem), std::string::npos) << victim.Problem;
}

// In the three-entry set the primary is at e, the stream extension at e + 32 and the name entry at
// e + 64, with name units from byte 66. Rows that leave the set checksum stale expect ChecksumOk
// false. An entry holds 15 units, so a stated length of 20 reads as 15 of 20. A secondary count of
// 0 cuts the stream and name entries loose, and they are counted as 2 orphans.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatDamagedSets,
    testing::Values(
        TDamageCase{"NameChanged", [](TExfatImageBuilder&, uint8_t* e) { e[64 + 2] = 'W'; }, true,
                    "Wictim.txt", false, false, "set checksum", 0},
        TDamageCase{"ChecksumChanged", [](TExfatImageBuilder&, uint8_t* e) { e[2] ^= 1; }, true,
                    "victim.txt", false, false, "set checksum", 0},
        // One more secondary stated than written: "next.txt"'s primary ends it.
        TDamageCase{"CountTooHigh", [](TExfatImageBuilder&, uint8_t* e) { e[1] = 3; }, true,
                    "victim.txt", false, true, "2 of 3 secondary entries", 0},
        TDamageCase{"NameEntryLost",
                    [](TExfatImageBuilder&, uint8_t* e) { std::fill_n(e + 64, 32, 0x01); }, true,
                    "", false, true, "1 of 2 secondary entries", 0},
        TDamageCase{"StreamLost", [](TExfatImageBuilder&, uint8_t* e) { e[32] = 0xC1; }, true, "",
                    false, false, "no stream extension", 0},
        TDamageCase{"NameLongerThanEntries",
                    [](TExfatImageBuilder&, uint8_t* e) { e[32 + 3] = 20; }, true, "victim.txt",
                    false, false, "15 of 20 name characters", 0},
        TDamageCase{"HashWrong", [](TExfatImageBuilder&, uint8_t* e) { e[32 + 4] ^= 0x55; }, true,
                    "victim.txt", false, false, "name hash", 0},
        // Sound checksums around names no writer may make.
        TDamageCase{"NameWithSlash",
                    [](TExfatImageBuilder&, uint8_t* e) {
                      // Unit 3 of the name, at 64 + 2 + 2 * 3 = 72, is the t of victim.
                      e[64 + 2 + 2 * 3] = '/';
                      // Redone last over the three entries, so the checksum holds and the name is
                      // what gets reported.
                      StoreLE16(e + 2, ExfatSetChecksum(e, 3));
                    },
                    true, "vic/im.txt", true, false, "U+002F", 0},
        TDamageCase{"NameWithControl",
                    [](TExfatImageBuilder&, uint8_t* e) {
                      e[64 + 2] = 0x07;
                      StoreLE16(e + 2, ExfatSetChecksum(e, 3));
                    },
                    true, "\aictim.txt", true, false, "U+0007", 0},
        TDamageCase{"DotName",
                    [](TExfatImageBuilder&, uint8_t* e) {
                      e[32 + 3] = 2;  // "vi" would be the name; make it ".."
                      e[64 + 2] = '.';
                      e[64 + 4] = '.';
                      StoreLE16(e + 2, ExfatSetChecksum(e, 3));
                    },
                    true, "..", true, false, "dot entry", 0},
        TDamageCase{"SecondaryCountZero", [](TExfatImageBuilder&, uint8_t* e) { e[1] = 0; }, true,
                    "", false, false, "with 0 secondary entries", 2},
        // The primary overwritten by garbage: its secondaries are orphans.
        TDamageCase{"PrimaryGarbage",
                    [](TExfatImageBuilder&, uint8_t* e) { std::fill_n(e, 32, 0x3C); }, false, "",
                    false, false, "", 2}),
    [](const auto& row) { return std::string(row.param.Name); });

// Forty characters take name entries of 15, 15 and 10, five entries in all. Copying a three-entry
// set to slot 3 replaces the last two name entries and the slot after them.
TEST(ExfatDirectory, DeletedSetKeepsItsNameAfterPartialOverwrite) {
  // A deleted set of three name entries whose last two were taken by a new live set.
  TExfatImageBuilder b;
  b.Format();
  TExfatImageBuilder::TFile f;
  f.Name = std::string(40, 'd');
  f.Data = PatternBytes(100, 1);
  f.Deleted = true;
  const TExfatImageBuilder::TPlaced gone = b.AddFile(b.Root(), f);
  // The new set is built in a second volume because AddFile on b would place it after the deleted
  // one.
  TExfatImageBuilder fresh;
  fresh.Format();
  f.Deleted = false;
  f.Name = "new";
  const uint64_t at = fresh.AddFile(fresh.Root(), f).EntryOffset;
  std::copy_n(fresh.Image.begin() + at, 3 * 32, b.Image.begin() + gone.EntryOffset + 3 * 32);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  TExfatDirectory root(volume);
  const std::vector<TExfatEntrySet> sets = FileSets(root);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_FALSE(sets[0].InUse);
  EXPECT_TRUE(sets[0].Truncated);
  EXPECT_EQ(sets[0].Name, std::string(15, 'd'));  // the surviving name entry
  // The stream extension in slot 1 is untouched, so cluster and length survive the loss of part of
  // the name.
  EXPECT_EQ(sets[0].FirstCluster, gone.FirstCluster);
  EXPECT_EQ(sets[0].DataLength, 100u);
  EXPECT_TRUE(sets[1].InUse);
  EXPECT_EQ(sets[1].Name, "new");
  EXPECT_TRUE(sets[1].ChecksumOk);
}

TEST(ExfatDirectory, GuidAndVendorEntriesAreSkipped) {
  TExfatImageBuilder b;
  b.Format();
  uint8_t guid[32] = {0xA0};
  guid[1] = 0;
  StoreLE16(guid + 2, ExfatSetChecksum(guid, 1));
  b.AddRawEntry(b.Root(), guid);
  // A file set with a vendor extension and a vendor allocation after its name.
  uint8_t set[5][32] = {{0x85, 4}, {0xC0, 0x01}, {0xC1}, {0xE0}, {0xE1}};
  set[1][3] = 1;
  set[2][2] = 'v';
  // The hash goes in first: it lies in the stream extension, which the set checksum covers. The
  // rows of the array are contiguous, so the checksum runs over 5 * 32 = 160 bytes from the first.
  StoreLE16(set[1] + 4, TExfatUpcase().NameHash(u"v"));
  StoreLE16(set[0] + 2, ExfatSetChecksum(&set[0][0], 5));
  for (auto& e : set) b.AddRawEntry(b.Root(), e);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  TExfatDirectory root(volume);
  std::vector<TExfatSetKind> kinds;
  TExfatEntrySet s;
  while (root.Next(s)) kinds.push_back(s.Kind);
  EXPECT_EQ(kinds, (std::vector<TExfatSetKind>{TExfatSetKind::VolumeLabel, TExfatSetKind::Bitmap,
                                               TExfatSetKind::Upcase, TExfatSetKind::Guid,
                                               TExfatSetKind::File}));
  // Next has returned false by now; s is expected to hold the last set it returned, here the file.
  EXPECT_EQ(s.Name, "v");
  EXPECT_EQ(s.EntryCount, 5u);
  EXPECT_TRUE(s.ChecksumOk);
  EXPECT_EQ(s.Problem, "") << s.Problem;
}

TEST(ExfatDirectory, NameHashesNeedTheVolumesTableBeyondAscii) {
  // The table fails its checksum: ASCII names are still judged by their hash,
  // others are not taken for damaged because of it.
  TExfatImageBuilder b;
  b.Format();
  TExfatImageBuilder::TFile f;
  for (const char* name : {"Ünïcödé.txt", "plain.txt", "bad hash.txt"}) {
    f.Name = name;
    f.Data = PatternBytes(100, 1);
    const TExfatImageBuilder::TPlaced placed = b.AddFile(b.Root(), f);
    if (f.Name == "bad hash.txt") {
      uint8_t* set = b.Image.data() + placed.EntryOffset;
      set[32 + 4] ^= 1;
      // With the set checksum redone, the name hash is the one thing wrong with this set.
      StoreLE16(set + 2, ExfatSetChecksum(set, placed.EntryCount));
    }
  }
  // Index 2, because label and bitmap come first. The flipped bit makes Open reject the volume's
  // table.
  b.Image[b.ClusterOffset(b.Root()) + 2 * 32 + 4] ^= 1;  // the up-case entry's checksum
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  ASSERT_FALSE(volume.Upcase.FromVolume());
  TExfatDirectory root(volume);
  const std::vector<TExfatEntrySet> sets = FileSets(root);
  ASSERT_EQ(sets.size(), 3u);
  // True here means not shown to be wrong: the name goes beyond ASCII and the volume's table can't
  // be used to judge it.
  EXPECT_TRUE(sets[0].NameHashOk);
  EXPECT_EQ(sets[0].Problem, "");
  EXPECT_TRUE(sets[1].NameHashOk);
  EXPECT_FALSE(sets[2].NameHashOk);
}

TEST(ExfatDirectory, GarbageClustersEndEveryWalk) {
  // Every directory of random bytes and every looping or broken chain ends,
  // whatever it holds.
  TExfatImageBuilder::TParams params;
  params.SectorsPerClusterShift = 0;
  params.ClusterCount = 2100;
  // 8 clusters of 16 entries make 128 entries, the ceiling for a walk that visits no cluster
  // twice.
  params.RootClusters = 8;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    TExfatImageBuilder b(params);
    b.Format();
    const std::vector<uint8_t> junk = PatternBytes(8 * 512, seed);
    // The label, bitmap and up-case entries stay in the first 96 bytes.
    std::copy(junk.begin(), junk.end(), b.Image.begin() + b.ClusterOffset(b.Root()) + 96);
    // Seeds divisible by 3 send the sixth root cluster back to the third. Seeds with remainder 1
    // end the fourth in a link past the heap, and the rest keep their chain intact.
    if (seed % 3 == 0) b.SetFat(b.Root() + 5, b.Root() + 2);  // a loop
    if (seed % 3 == 1) b.SetFat(b.Root() + 3, 0x7FFFFFFF);    // out of the heap
    TExfatVolume volume;
    ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
    TExfatDirectory root(volume);
    TExfatEntrySet set;
    uint64_t count = 0;
    root.PastEnd = true;
    while (root.Next(set)) {
      ASSERT_LE(set.EntryIndex, root.EntryCount());
      ASSERT_GE(set.EntryCount, 1u);
      ++count;
      if (set.Kind == TExfatSetKind::File) {
        // Reading any file the garbage names stays bounded too.
        const TExfatFileLayout layout = volume.FileLayout(set);
        // A garbage DataLength can state far more; the layout may not exceed the heap of 2100 *
        // 512 = 1075200 bytes.
        EXPECT_LE(layout.ClusterBytes, uint64_t{2100} * 512);
      }
    }
    EXPECT_LE(count, root.EntryCount());
    EXPECT_LE(root.Clusters().Clusters, 8u);
  }
}

// Raw is a packed DOS date and time; Increment adds units of 10 ms; Offset holds a valid bit,
// 0x80, over a signed 7-bit count of quarter hours.
struct TTimeCase {
  uint32_t Raw;
  uint8_t Increment;
  uint8_t Offset;
  bool Valid;
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
  bool OffsetValid;
  int OffsetMinutes;
};

TEST(ExfatTime, FieldsDecodeWith10msAndUtcOffset) {
  // 2025-07-14 13:45:58 is year 45, month 7, day 14, hour 13, minute 45, 29 double seconds.
  const uint32_t t = (45u << 25) | (7u << 21) | (14u << 16) | (13u << 11) | (45u << 5) | 29u;
  // 199 increments are 1990 ms, so 58 s becomes 59.990. 0x80 | 8 is 8 * 15 = 120 minutes; 0x7C is
  // 124 - 128 = -4 quarter hours, -60 minutes. An increment of 200 would reach two full seconds
  // and makes the time invalid, as do month 0, month 13 and day 0.
  const TTimeCase cases[] = {
      {t, 0, 0, true, 2025, 7, 14, 13, 45, 58, 0, false, 0},
      {t, 199, 0, true, 2025, 7, 14, 13, 45, 59, 990, false, 0},
      {t, 5, 0x80 | 8, true, 2025, 7, 14, 13, 45, 58, 50, true, 120},      // UTC+2
      {t, 100, 0x80 | 0x7C, true, 2025, 7, 14, 13, 45, 59, 0, true, -60},  // UTC-1
      {t, 0, 0x08, true, 2025, 7, 14, 13, 45, 58, 0, false, 0},  // offset not marked valid
      {t, 200, 0, false, 2025, 7, 14, 13, 45, 58, 0, false, 0},
      {0, 0, 0, false, 1980, 0, 0, 0, 0, 0, 0, false, 0},
      {(1u << 21) | (0u << 16), 0, 0, false, 1980, 1, 0, 0, 0, 0, 0, false, 0},  // day 0
      {(13u << 21) | (1u << 16), 0, 0, false, 1980, 13, 1, 0, 0, 0, 0, false, 0},
  };
  for (const TTimeCase& c : cases) {
    const TExfatTime d = DecodeExfatTime(c.Raw, c.Increment, c.Offset);
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.Raw << " " << int(c.Increment) << " " << int(c.Offset));
    EXPECT_EQ(d.Valid, c.Valid);
    EXPECT_EQ(d.Year, c.Year);
    EXPECT_EQ(d.Month, c.Month);
    EXPECT_EQ(d.Day, c.Day);
    // An invalid time has its date fields checked but not its clock, so the clock values in those
    // rows have no effect.
    if (!c.Valid) continue;
    EXPECT_EQ(d.Hour, c.Hour);
    EXPECT_EQ(d.Minute, c.Minute);
    EXPECT_EQ(d.Second, c.Second);
    EXPECT_EQ(d.Millisecond, c.Millisecond);
    EXPECT_EQ(d.OffsetValid, c.OffsetValid);
    EXPECT_EQ(d.UtcOffsetMinutes, c.OffsetMinutes);
  }
}

TEST(ExfatTime, FileSetCarriesItsThreeTimes) {
  TExfatImageBuilder b;
  b.Format();
  TExfatImageBuilder::TFile f;
  f.Name = "t";
  // 5 double seconds are 10 s, and 150 increments add 1.5 s: 11 s and 500 ms. The offset of 4
  // quarter hours is 60 minutes.
  f.Created = (44u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 5u;
  f.Created10ms = 150;
  f.CreatedUtcOffset = 0x80 | 4;
  f.Modified = (45u << 25) | (6u << 21) | (7u << 16);
  f.Accessed = (46u << 25) | (8u << 21) | (9u << 16);
  f.AccessedUtcOffset = 0x80 | 0x7F;  // UTC-0:15
  b.AddFile(b.Root(), f);
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOver(b.Image)));
  TExfatDirectory root(volume);
  const std::vector<TExfatEntrySet> sets = FileSets(root);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].Created.Year, 2024);
  EXPECT_EQ(sets[0].Created.Second, 11);
  EXPECT_EQ(sets[0].Created.Millisecond, 500);
  EXPECT_EQ(sets[0].Created.UtcOffsetMinutes, 60);
  EXPECT_EQ(sets[0].Modified.Month, 6);
  EXPECT_EQ(sets[0].Accessed.Day, 9);
  EXPECT_EQ(sets[0].Accessed.UtcOffsetMinutes, -15);
  EXPECT_EQ(sets[0].Attributes, ExfatAttrArchive);
}

}  // namespace

namespace {

// Judges raw bytes with no volume around them: the caller hands over a block, its size and the
// volume's cluster count, which serves to test the clusters named by the sets. The label, bitmap
// and up-case entries don't count among SoundSets.
TEST(ExfatDirectoryBlock, SoundSetsMakeADirectoryAndJunkDoesNot) {
  std::vector<TSampleFile> files;
  TExfatImageBuilder b = SampleVolume(files);
  const uint8_t* root = b.Image.data() + b.ClusterOffset(b.Root());
  const uint32_t size = b.BytesPerCluster();
  TExfatBlockVerdict v = JudgeExfatDirectoryBlock(root, size, 300);
  EXPECT_TRUE(v.LooksLikeDirectory());
  EXPECT_EQ(v.SoundSets, files.size());
  EXPECT_EQ(v.BadSets, 0u);
  EXPECT_TRUE(v.StartsWithSet);  // the label

  // Cut in the middle of a set: the cut set is left to the next block.
  v = JudgeExfatDirectoryBlock(root, 3 * 32 + 3 * 32 + 64, 300);
  // The cut block is 256 bytes: three system entries, the three of readme.txt, and two of the four
  // that "Contiguous file.bin" needs for its 19 characters.
  EXPECT_EQ(v.SoundSets, 1u);
  EXPECT_EQ(v.CutSets, 1u);

  // A cluster count too small for the files' clusters makes them bad.
  EXPECT_FALSE(JudgeExfatDirectoryBlock(root, size, 10).LooksLikeDirectory());

  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const std::vector<uint8_t> junk = PatternBytes(4096, seed);
    EXPECT_FALSE(JudgeExfatDirectoryBlock(junk.data(), junk.size(), 300).LooksLikeDirectory())
        << seed;
  }
  // File data, text and zeros are no directory either.
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_FALSE(JudgeExfatDirectoryBlock(zeros.data(), zeros.size(), 300).LooksLikeDirectory());
  const std::string text(4096, 'a');
  EXPECT_FALSE(
      JudgeExfatDirectoryBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 300)
          .LooksLikeDirectory());
}

}  // namespace
