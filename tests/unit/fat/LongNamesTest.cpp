// Long-name runs alone: slots joined across records in directory order, the
// 20-slot bound, deleted runs and the name an entry is shown by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat/LongNames.h"
#include "fat/Names.h"

namespace {

TDirEntry ShortEntry(const char* name11) {
  TDirEntry e{};
  std::copy(name11, name11 + 11, e.begin());
  e[DIR_Attr] = AttrArchive;
  return e;
}

// The slots of `name` for `entry`, in the order a writer stores them (last part first).
std::vector<TDirEntry> SlotsFor(const std::u16string& name, const TDirEntry& entry) {
  const int slots = static_cast<int>((name.size() + LongNameSlotUnits - 1) / LongNameSlotUnits);
  std::vector<TDirEntry> out;
  for (int s = slots; s >= 1; --s) {
    TDirEntry e{};
    e[LDIR_Ord] = static_cast<uint8_t>(s | (s == slots ? LDIR_LastLongEntry : 0));
    e[DIR_Attr] = AttrLongName;
    e[LDIR_Chksum] = ShortNameChecksum(&entry[DIR_Name]);
    uint16_t units[LongNameSlotUnits];
    for (int k = 0; k < LongNameSlotUnits; ++k) {
      const size_t at = static_cast<size_t>(s - 1) * LongNameSlotUnits + k;
      units[k] = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
    }
    int k = 0;
    for (size_t at = LDIR_Name1; at < DIR_Attr; at += 2) StoreLE16(&e[at], units[k++]);
    for (size_t at = LDIR_Name2; at < DIR_FstClusLO; at += 2) StoreLE16(&e[at], units[k++]);
    for (size_t at = LDIR_Name3; at < DirEntrySize; at += 2) StoreLE16(&e[at], units[k++]);
    out.push_back(e);
  }
  out.push_back(entry);
  return out;
}

// Reads a run from `records` as a directory reader hands them on.
bool ReadRun(const std::vector<TDirEntry>& records, TLongNameRun& run, TDirEntry& after) {
  size_t at = 0;
  after = records[at];
  return ReadLongNameRun(after, run, [&](TDirEntry& e) {
    if (++at >= records.size()) return false;
    e = records[at];
    return true;
  });
}

TEST(LongNameRun, JoinsSlotsAndNamesTheEntry) {
  const TDirEntry entry = ShortEntry("AVERYL~1TXT");
  // 39 characters fill three slots to their end: no zero unit, no padding.
  const std::u16string name = u"A very long name across three slots.txt";
  TLongNameRun run;
  TDirEntry after{};
  ASSERT_TRUE(ReadRun(SlotsFor(name, entry), run, after));
  EXPECT_EQ(run.Slots, 3);
  EXPECT_TRUE(run.Ordered);
  EXPECT_FALSE(run.Deleted);
  EXPECT_EQ(after, entry);
  EXPECT_EQ(NameOfRun(run, entry, 850), "A very long name across three slots.txt");
  // Another entry's run is not its name: the short name shows.
  EXPECT_EQ(NameOfRun(run, ShortEntry("OTHER   TXT"), 850), "OTHER.TXT");
}

TEST(LongNameRun, TwentySlotsAtMost) {
  const TDirEntry entry = ShortEntry("LONGNA~1   ");
  // 255 characters fill 20 slots; a 21st slot before them is not joined.
  std::u16string name(255, u'x');
  std::vector<TDirEntry> records = SlotsFor(name, entry);
  TLongNameRun run;
  TDirEntry after{};
  ASSERT_TRUE(ReadRun(records, run, after));
  EXPECT_EQ(run.Slots, LongNameMaxSlots);
  EXPECT_EQ(run.Units.size(), 255u);
  EXPECT_EQ(NameOfRun(run, entry, 850), std::string(255, 'x'));

  std::u16string tooLong(21 * LongNameSlotUnits, u'y');
  records = SlotsFor(tooLong, entry);
  ASSERT_TRUE(ReadRun(records, run, after));
  EXPECT_EQ(run.Slots, LongNameMaxSlots);
  EXPECT_FALSE(run.Ordered);      // the run did not reach sequence number 1
  EXPECT_EQ(after, records[20]);  // the reader stops at the 21st slot
  EXPECT_EQ(NameOfRun(run, entry, 850), "LONGNA~1");
}

TEST(LongNameRun, EndsWithTheDirectoryOrAtNoStart) {
  const TDirEntry entry = ShortEntry("FILE    TXT");
  std::vector<TDirEntry> records = SlotsFor(u"file with a long name.txt", entry);
  records.pop_back();  // the directory ends inside the run
  records.pop_back();
  TLongNameRun run;
  TDirEntry after{};
  EXPECT_FALSE(ReadRun(records, run, after));
  // A slot without the last-entry bit starts no run.
  std::vector<TDirEntry> middle = SlotsFor(u"file with a long name.txt", entry);
  middle.erase(middle.begin());
  EXPECT_FALSE(ReadRun(middle, run, after));
}

TEST(LongNameRun, DeletedRunNamesItsDeletedEntry) {
  const TDirEntry live = ShortEntry("REPORT~1DOC");
  std::vector<TDirEntry> records = SlotsFor(u"Report for the year.doc", live);
  for (TDirEntry& e : records) e[0] = DeletedMarker;
  TLongNameRun run;
  TDirEntry after{};
  ASSERT_TRUE(ReadRun(records, run, after));
  EXPECT_TRUE(run.Deleted);
  EXPECT_EQ(run.Slots, 2);
  EXPECT_EQ(NameOfRun(run, after, 850), "Report for the year.doc");
}

TEST(SlotFill, FullEndsOrBroken) {
  uint16_t full[LongNameSlotUnits];
  std::fill(full, full + LongNameSlotUnits, u'a');
  EXPECT_EQ(SlotFillOf(full), TSlotFill::Full);
  uint16_t ends[LongNameSlotUnits] = {u'a', u'b', 0};
  std::fill(ends + 3, ends + LongNameSlotUnits, 0xFFFF);
  EXPECT_EQ(SlotFillOf(ends), TSlotFill::Ends);
  ends[5] = u'c';  // padding broken
  EXPECT_EQ(SlotFillOf(ends), TSlotFill::Broken);
}

}  // namespace
