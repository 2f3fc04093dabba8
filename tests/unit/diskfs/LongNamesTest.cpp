// Long names as writers leave them: up to 255 characters (20 slots), runs that
// cross into a folder's next cluster, and deleted runs that later entries have
// partly overwritten, which fall back to the short name rather than show a piece.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Sinks.h"
#include "common/Endian.h"
#include "diskfs/Names.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

// The length includes the four characters of ".txt" and must be at least 4, since the subtraction
// is unsigned. 13 gives nine fill characters and the extension.
std::string NameOfLength(size_t length, char fill) {
  return std::string(length - 4, fill) + ".txt";
}

// Drops the list from any earlier load before loading again, so the names come from the disk in
// the mode asked for. The flag goes into both arguments of LoadChildren.
std::vector<std::string> Names(TFATDirectory& folder, bool deletedMode) {
  folder.Children.reset();
  folder.LoadChildren(deletedMode, deletedMode);
  return ChildNames(folder);
}

struct TLongNameVolume {
  const char* Name;
  uint32_t SizeKiB;
  int FatBits;
};

class MtoolsLongNames : public testing::TestWithParam<TLongNameVolume> {};

// Lengths around the slot counts 17 to 20 (13 characters a slot).
const size_t Lengths[] = {13, 221, 222, 234, 235, 247, 248, 255};

TEST_P(MtoolsLongNames, LongestNamesAndDeletedNamesAcrossClusters) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
  TMtoolsImage image;
  // mtools grows a folder by one cluster at a time: a cluster must hold a
  // 21-record name.
  constexpr int SectorsPerCluster = 2;
  ASSERT_TRUE(image.Create(GetParam().SizeKiB, GetParam().FatBits, SectorsPerCluster))
      << image.LastError;
  std::vector<std::string> rootNames;
  char fill = 'a';
  // 221, 234 and 247 fill 17, 18 and 19 slots to the last character, and one character more needs
  // another slot. 255 takes 20 slots with five places left over. A new fill letter for each length
  // keeps the names distinct.
  for (size_t length : Lengths) {
    rootNames.push_back(NameOfLength(length, fill++));
    ASSERT_TRUE(image.CopyIn("/" + rootNames.back(), PatternBytes(length, 1))) << image.LastError;
  }
  // With r records a cluster: ".", "..", r - 13 8.3 names, a 20-slot name from
  // record r - 11 to r + 9, more 8.3 names up to record 2r - 3 and a 5-slot name
  // from 2r - 2: each name crosses into the folder's next cluster.
  const int perCluster = 16 * SectorsPerCluster;
  ASSERT_TRUE(image.MakeDir("/DIR"));
  std::vector<std::string> dirNames;
  for (int i = 0; i < perCluster - 13; ++i) dirNames.push_back('F' + std::to_string(i) + ".TXT");
  const std::string longest = NameOfLength(255, 'L');
  const std::string straddling = NameOfLength(60, 'S');
  dirNames.push_back(longest);
  for (int i = 0; i < perCluster - 13; ++i) dirNames.push_back('G' + std::to_string(i) + ".TXT");
  dirNames.push_back(straddling);
  for (const std::string& name : dirNames)
    ASSERT_TRUE(image.CopyIn("/DIR/" + name, PatternBytes(name == longest ? 3000 : 10, 3)));
  {
    auto device = image.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    std::vector<std::string> names = Names(*drive->RootFolder, false);
    // DIR was created after the long-named files and so is listed behind them. Cutting the list to
    // the first eight names leaves what is to be compared.
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(rootNames.size()), names.end());
    EXPECT_EQ(names, rootNames);
    auto* dir = ChildNamed<TFATDirectory>(*drive->RootFolder, "DIR");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(Names(*dir, false), dirNames);
  }
  // The block above has closed its device and drive, so the deletions happen with nothing open on
  // the image, and a new pair then reads the changed folder.
  ASSERT_TRUE(image.Delete("/DIR/" + longest));
  ASSERT_TRUE(image.Delete("/DIR/" + straddling));
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  // The returned names are not needed; the call loads the folder so that DIR can be found in it.
  // DIR itself is still live, and it is listed there as the way to the deleted files inside.
  Names(*drive->DeletedFolder, true);
  auto* dir = ChildNamed<TFATDirectory>(*drive->DeletedFolder, "DIR");
  ASSERT_NE(dir, nullptr);
  // Deleting overwrites just the first byte of each record. In a slot that is the sequence number,
  // while the characters start at byte 1, so the full names can still be put together, even across
  // the cluster border.
  EXPECT_EQ(Names(*dir, true), (std::vector<std::string>{longest, straddling}));
  auto* file = ChildNamed<TFATFile>(*dir, longest);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size, 3000u);
}

INSTANTIATE_TEST_SUITE_P(Types, MtoolsLongNames,
                         testing::Values(TLongNameVolume{"Fat12", 1440, 12},
                                         TLongNameVolume{"Fat16", 8192, 16},
                                         TLongNameVolume{"Fat32", 70000, 32}),
                         [](const auto& test) { return std::string(test.param.Name); });

// The long-name slots of `name` for the short name `name11`, in disk order, as a
// writer makes them; `deleted` gives each the deletion marker.
std::vector<TDirEntry> LongNameSlots(const std::string& name, const std::string& name11,
                                     bool deleted) {
  const std::vector<uint16_t> nameUnits = TImageBuilder::Utf16Of(name);
  // Rounds up to whole slots: the 37 characters of Holiday need three, with 39 places. The two
  // spare places get a terminating 0 and one 0xFFFF as padding.
  const size_t count = (nameUnits.size() + 12) / 13;
  std::vector<uint16_t> units(count * 13, 0xFFFF);
  std::copy(nameUnits.begin(), nameUnits.end(), units.begin());
  // A name that fills its last slot gets no terminator: the 26 characters of
  // "abcdefghijklmnopqrstuv.txt" take exactly two slots. A reader can't count on finding a 0.
  if (nameUnits.size() < units.size()) units[nameUnits.size()] = 0;
  std::vector<TDirEntry> slots;
  // The end of the name comes first on disk, numbered highest and marked with 0x40, so Holiday's
  // slots begin with 0x43, 2 and 1. In a deleted run all three become 0xE5, and the numbering is
  // lost.
  for (size_t n = count; n >= 1; --n) {
    TDirEntry slot{};
    slot[0] = deleted ? 0xE5 : static_cast<uint8_t>(n | (n == count ? 0x40 : 0));
    slot[DIR_Attr] = AttrLongName;
    // Computed over the undamaged short name even for deleted slots, since deletion leaves this
    // byte alone. It is what still ties a slot to its short entry.
    slot[LDIR_Chksum] =
        TImageBuilder::ShortNameChecksum(reinterpret_cast<const uint8_t*>(name11.data()));
    const uint16_t* part = &units[(n - 1) * 13];
    int k = 0;
    // The 13 characters lie in three pieces, five from byte 1, six from byte 14 and two from byte
    // 28, around the attribute, checksum and cluster fields. k runs on through all three loops.
    for (size_t at = 1; at < 11; at += 2) StoreLE16(&slot[at], part[k++]);
    for (size_t at = 14; at < 26; at += 2) StoreLE16(&slot[at], part[k++]);
    for (size_t at = 28; at < 32; at += 2) StoreLE16(&slot[at], part[k++]);
    slots.push_back(slot);
  }
  return slots;
}

TDirEntry ShortEntry(const std::string& name11, bool deleted) {
  TDirEntry entry = TImageBuilder::MakeEntry(name11, AttrArchive, 0, 0);
  if (deleted) entry[0] = 0xE5;
  return entry;
}

// Expected lists the names in disk order. A leading \xE5 is the deletion marker itself, kept where
// the first letter of the short name was lost and no long name replaces it.
struct TRunCase {
  const char* Name;
  std::function<std::vector<TDirEntry>()> Records;
  std::vector<std::string> Expected;  // stored names, deleted mode with live files
};

std::vector<TDirEntry> Join(std::vector<TDirEntry> a, const std::vector<TDirEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string Holiday = "A rather long holiday photo name.jpeg";

const TRunCase RunCases[] = {
    {"DeletedWhole",
     [] {
       return Join(LongNameSlots(Holiday, "ARATHE~1JPE", true), {ShortEntry("ARATHE~1JPE", true)});
     },
     {Holiday}},
    {"DeletedNameFillingItsLastSlot",
     [] {
       return Join(LongNameSlots("abcdefghijklmnopqrstuv.txt", "ABCDEF~1TXT", true),
                   {ShortEntry("ABCDEF~1TXT", true)});
     },
     {"abcdefghijklmnopqrstuv.txt"}},
    {"DeletedEndSlotTakenByANewFile",
     [] {
       std::vector<TDirEntry> records = LongNameSlots(Holiday, "ARATHE~1JPE", true);
       // Record 0 held the end of the name, "o name.jpeg". The two slots left would give "A rather
       // long holiday phot", a piece that must not be shown as if it were the name.
       records[0] = ShortEntry("NEW     TXT", false);
       records.push_back(ShortEntry("ARATHE~1JPE", true));
       return records;
     },
     {"NEW.TXT", "\xE5RATHE~1.JPE"}},
    {"DeletedEndSlotsTakenByANewLongName",
     [] {
       std::vector<TDirEntry> records = LongNameSlots(Holiday, "ARATHE~1JPE", true);
       // The new name needs one slot and a short entry, two records, so it covers the first two of
       // the old run. One deleted slot with "A rather long" is left, next to its own short entry.
       records.erase(records.begin(), records.begin() + 2);
       return Join(
           Join(LongNameSlots("new.txt", "NEW     TXT", false), {ShortEntry("NEW     TXT", false)}),
           Join(records, {ShortEntry("ARATHE~1JPE", true)}));
     },
     {"new.txt", "\xE5RATHE~1.JPE"}},
    {"DeletedShortEntryOfAnotherFile",
     [] {
       // With the first byte lost, there is one value for it that fits any checksum, whatever the
       // other ten bytes are. A checksum match therefore proves little here, and the short name
       // has to be compared with the long one: O and BIN do not go with "A rather long" and .jpeg.
       return Join(LongNameSlots(Holiday, "ARATHE~1JPE", true), {ShortEntry("OTHER   BIN", true)});
     },
     {"\xE5THER.BIN"}},
    {"TwoDeletedNamesOfOneChecksum",
     [] {
       // The first name's short entry was taken by the second name's first slot.
       std::vector<TDirEntry> records =
           LongNameSlots("Report for the boss.doc", "REPORT~1DOC", true);
       // Four deleted slots in a row carry the same checksum and no numbers. Just the nearer two
       // belong to the short entry; the terminator after the 16 characters of "Report final.doc"
       // shows where that name ends, so the first name's slots must not be joined on.
       return Join(Join(records, LongNameSlots("Report final.doc", "REPORT~1DOC", true)),
                   {ShortEntry("REPORT~1DOC", true)});
     },
     {"Report final.doc"}},
    {"LiveSequenceGap",
     [] {
       std::vector<TDirEntry> records = LongNameSlots(Holiday, "ARATHE~1JPE", false);
       // The live slots now read 0x43, 5, 1, which is no sequence. The short base name is used,
       // but with the extension .jpeg, which a three-letter field can't hold and which comes from
       // the end slot.
       records[1][0] = 5;
       return Join(records, {ShortEntry("ARATHE~1JPE", false)});
     },
     {"ARATHE~1.jpeg"}},
    {"LiveOrphanSlotBeforeAName",
     [] {
       std::vector<TDirEntry> records = LongNameSlots(Holiday, "ARATHE~1JPE", false);
       // Without the 0x43 slot, numbers 2 and 1 have no beginning. The slot of b.txt that follows
       // has its own 0x40 mark and must start a new name, free of what came before.
       records.erase(records.begin());
       return Join(Join(records, LongNameSlots("b.txt", "B       TXT", false)),
                   {ShortEntry("B       TXT", false)});
     },
     {"b.txt"}},
};

class PartlyOverwrittenRuns : public testing::TestWithParam<TRunCase> {};

TEST_P(PartlyOverwrittenRuns, ShowTheWholeLongNameOrTheShortName) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  image.Format();
  for (const TDirEntry& record : GetParam().Records()) image.AddRecord(image.Root(), record);
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  // Deleted records are wanted together with the live ones, so the flags differ, unlike in Names.
  // The records went into the root one after another, which keeps each run directly in front of
  // its short entry.
  drive->RootFolder->LoadChildren(true, false);
  EXPECT_EQ(ChildNames(*drive->RootFolder), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartlyOverwrittenRuns, testing::ValuesIn(RunCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST(ShortNameFitsLongName, FirstCharacterAndExtensionAsWritersMakeThem) {
  auto fits = [](const std::string& name11, const std::string& longName) {
    const std::vector<uint16_t> units = TImageBuilder::Utf16Of(longName);
    return ShortNameFitsLongName(reinterpret_cast<const uint8_t*>(name11.data()), units.data(),
                                 units.size(), true);
  };
  // The accepted pairs show the rules for making a short name: case is ignored, a leading dot is
  // skipped, '+' turns into '_', the first letter is taken in the code page, and the extension is
  // what follows the last dot, cut to three letters.
  EXPECT_TRUE(fits("ARATHE~1JPE", "a rather long name.jpeg"));
  EXPECT_TRUE(fits("BASHRC~1   ", ".bashrc"));
  EXPECT_TRUE(fits("ARCHIV~1GZ ", "archive.tar.gz"));
  EXPECT_TRUE(fits("_1B~1   TXT", "+1b.txt"));
  EXPECT_TRUE(fits("\x90TE~1   TXT", "\xC3\xA9t\xC3\xA9 long.txt"));  // CP850 É
  EXPECT_TRUE(fits("NOEXTE~1   ", "no extension at all"));
  EXPECT_FALSE(fits("BRATHE~1JPE", "a rather long name.jpeg"));
  EXPECT_FALSE(fits("ARATHE~1TXT", "a rather long name.jpeg"));
  // The last dot decides: the extension would be FI, so DOC does not fit although the base names
  // agree.
  EXPECT_FALSE(fits("REPORT~1DOC", "report.2019.fi"));
  EXPECT_FALSE(fits("NOEXTE~1TXT", "no extension at all"));
  const uint8_t* name = reinterpret_cast<const uint8_t*>("README  TXT");
  // The marker stands where 'R' was, and the letter is found again from the other ten bytes and
  // the checksum of the whole name. The literal is split because E, A and D are hex digits and
  // would otherwise be read as part of the \xE5 escape.
  EXPECT_EQ(FirstByteForChecksum(reinterpret_cast<const uint8_t*>("\xE5"
                                                                  "EADME  TXT"),
                                 ShortNameChecksum(name)),
            'R');
}

}  // namespace
