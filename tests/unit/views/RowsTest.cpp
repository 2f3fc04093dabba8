// List rows sort by the values set with their texts: sizes and clusters as
// numbers (where the texts would sort otherwise), dates by calendar day with
// the time left out, conditions in their order, folders before files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Format.h"
#include "views/Columns.h"
#include "views/Rows.h"

namespace {

// Packs a date the way DOS does: years since 1980 from bit 9 up, month in bits 5 to 8, day in the
// low five bits. 1.1.2000 becomes 20 * 512 + 32 + 1 = 10273. Nothing is range-checked, so a day
// missing from the calendar can be packed too, and the year must lie in 1980 to 2107 to fit its
// seven bits.
uint16_t DosDate(int day, int month, int year) {
  return uint16_t((year - 1980) << 9 | month << 5 | day);
}

// Hour from bit 11, minute from bit 5; the low five bits, which hold the seconds in two-second
// steps, stay zero. 12:34 gives 24576 + 1088 = 25664.
uint16_t DosTime(int hour, int minute) {
  return uint16_t(hour << 11 | minute << 5);
}

// How the list read a date cell back before rows carried their day: the
// text's first ten characters as day.month.year, when that is a calendar day.
bool DayOfText(const std::string& text, long& key) {
  if (text.size() < 10 || text[2] != '.' || text[5] != '.') return false;
  // With these eight characters known to be digits, std::stoi below can neither throw nor accept a
  // sign or a space.
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int day = std::stoi(text.substr(0, 2));
  const int month = std::stoi(text.substr(3, 2));
  const int year = std::stoi(text.substr(6, 4));
  static const int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes daysIn.
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > daysIn[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // Months are spaced 31 apart, so keys rise with the calendar and no two days share one:
  // 31.12.1999 gives 24000 * 31 + 31 = 744031 and 01.01.2000 gives 24001 * 31 + 1 = 744032. When
  // the function returns false, key keeps its old value.
  key = (long(year) * 12 + month) * 31 + day;
  return true;
}

TEST(RowDates, EveryDosDateSortsAsItsTextDid) {
  // The counter is wider than the date because a uint16_t could never exceed 0xFFFF and the loop
  // would not end.
  for (uint32_t date = 0; date <= 0xFFFF; ++date) {
    long textKey = 0;
    const bool dated = DayOfText(DosDateTimeToText(0, uint16_t(date)), textKey);
    const uint32_t key = DosDayKey(uint16_t(date));
    // Key 0 stands for "no day", so it must turn up for exactly those dates whose text is no
    // calendar day.
    ASSERT_EQ(key != 0, dated) << std::hex << date;
    if (dated) {
      // This asks for the same number, not just the same order, so DosDayKey and DayOfText have to
      // change together.
      ASSERT_EQ(long(key), textKey) << std::hex << date;
    }
  }
}

// The defaults describe one complete file row. A case changes only the fields it is about, so its
// two rows are otherwise alike and the result comes from that difference.
struct TRow {
  TRowKind Kind = TRowKind::File;
  // Signed and wider than 32 bits so that -1 fits beside the largest size, 4294967295.
  long long Size = 0;  // -1: the empty cell of a folder
  bool Estimated = false;
  uint16_t Date = DosDate(1, 1, 2000);
  uint16_t Time = 0;
  uint32_t Cluster = 2;
  TRowCondition Condition = TRowCondition::None;
  const char* Caption = "A";
};

TListItem Make(const TRow& row) {
  static int object;  // any object: rows without one are not ordered
  TListItem item = NewListRow(reinterpret_cast<TObject*>(&object), row.Kind, row.Caption, false);
  if (row.Size < 0)
    ClearRowSize(item);
  else
    SetRowSize(item, uint32_t(row.Size), row.Estimated);
  // Time comes before date here, and both are uint16_t, so swapping them would still compile.
  SetRowDate(item, row.Time, row.Date);
  SetRowCluster(item, row.Cluster);
  SetRowCondition(item, row.Condition);
  return item;
}

struct TCompareCase {
  const char* What;
  int Column;
  TRow First;
  TRow Second;
  int Expected;  // CompareListRows(first, second); the swapped pair gives its negation
};

TEST(RowOrder, ComparesTheValuesNotTheTexts) {
  using K = TRowKind;
  using C = TRowCondition;
  const TRow file;
  const auto size = [](long long value, bool estimated = false) {
    TRow row;
    row.Size = value;
    row.Estimated = estimated;
    return row;
  };
  const auto dated = [](int day, int month, int year, int hour = 0, int minute = 0) {
    TRow row;
    row.Date = DosDate(day, month, year);
    row.Time = DosTime(hour, minute);
    return row;
  };
  const auto cluster = [](uint32_t value) {
    TRow row;
    row.Cluster = value;
    return row;
  };
  const auto condition = [](TRowCondition value) {
    TRow row;
    row.Condition = value;
    return row;
  };
  const auto named = [](const char* caption) {
    TRow row;
    row.Caption = caption;
    return row;
  };
  TRow folder;
  // The folder's other values work against it: "Z" comes after the files' "A", its empty size ties
  // with 0, and its default cluster 2 is above 0. It can come first in those cases only because of
  // its kind.
  folder.Kind = K::Folder;
  folder.Size = -1;
  folder.Caption = "Z";
  TRow other;
  other.Kind = K::Other;
  other.Size = 99;
  TRow noDay;
  // Day 0 and month 0 are no calendar day, so this row has no date to compare.
  noDay.Date = 0;
  TRow february29th2001;
  // 2001 is not a leap year, so the packed value is nonzero but still names no day.
  february29th2001.Date = DosDate(29, 2, 2001);
  // Many pairs are chosen so that comparing texts would give another answer: "9" sorts after "10",
  // and "31.12.1999" after "01.01.2000". Names compare by number only in certain forms, such as
  // "cluster 6" or "~2"; "IMG 9" still follows "IMG 10" because '9' is above '1'.
  const TCompareCase cases[] = {
      {"9 before 10", ColumnSize, size(9), size(10), -1},
      {"999 before 1000", ColumnSize, size(999), size(1000), -1},
      {"99999 before 4294967295", ColumnSize, size(99999), size(4294967295), -1},
      {"an estimate by its number", ColumnSize, size(5, true), size(40), -1},
      {"estimate and exact size equal", ColumnSize, size(7, true), size(7), 0},
      {"an empty size is 0", ColumnSize, size(-1), size(0), 0},
      {"equal sizes", ColumnSize, size(4096), size(4096), 0},
      {"cluster 20 before 100", ColumnCluster, cluster(20), cluster(100), -1},
      {"cluster 65535 before 65536", ColumnCluster, cluster(65535), cluster(65536), -1},
      {"equal clusters", ColumnCluster, cluster(3), cluster(3), 0},
      {"31.12.1999 before 01.01.2000", ColumnDate, dated(31, 12, 1999), dated(1, 1, 2000), -1},
      {"15.12.2002 before 01.02.2003", ColumnDate, dated(15, 12, 2002), dated(1, 2, 2003), -1},
      {"01.01.1980 before 31.12.2107", ColumnDate, dated(1, 1, 1980), dated(31, 12, 2107), -1},
      {"09.01.2000 before 10.01.2000", ColumnDate, dated(9, 1, 2000), dated(10, 1, 2000), -1},
      {"29.02.2004 before 01.03.2004", ColumnDate, dated(29, 2, 2004), dated(1, 3, 2004), -1},
      {"the time is not compared", ColumnDate, dated(5, 5, 2005, 23, 59), dated(5, 5, 2005, 0, 1),
       0},
      {"no date equals any date", ColumnDate, noDay, dated(1, 1, 2000), 0},
      {"no such day equals any date", ColumnDate, february29th2001, dated(1, 1, 1980), 0},
      {"live before good", ColumnCondition, condition(C::None), condition(C::Good), -1},
      {"good before poor", ColumnCondition, condition(C::Good), condition(C::Poor), -1},
      {"equal conditions", ColumnCondition, condition(C::Poor), condition(C::Poor), 0},
      {"names as text", ColumnName, file, named("B"), -1},
      {"equal names", ColumnName, file, file, 0},
      {"cluster 6 before cluster 335", ColumnName, named("cluster 6.JPG"), named("cluster 335.JPG"),
       -1},
      {"the same cluster by the rest", ColumnName, named("cluster 7.JPG"), named("cluster 7.PNG"),
       -1},
      {"fragment by number", ColumnName, named("fragment at cluster 12"),
       named("fragment at cluster 9"), 1},
      {"sector by number", ColumnName, named("sector 96 (root)"), named("sector 100 (root)"), -1},
      {"other names with numbers as text", ColumnName, named("IMG 9"), named("IMG 10"), 1},
      {"a numbered name by its number", ColumnName, named("2024-07-15 09-00-01~2.jpg"),
       named("2024-07-15 09-00-01~10.jpg"), -1},
      {"a short name's alias by its number", ColumnName, named("FILE~19.TXT"), named("FILE~2.TXT"),
       1},
      {"the plain name before the numbered", ColumnName, named("A.jpg"), named("A~2.jpg"), -1},
      {"a cluster name beside another name as text", ColumnName, named("cluster 9"),
       named("clusters 1"), -1},
      {"a folder before a file by name", ColumnName, folder, file, -1},
      {"a folder before a file by size", ColumnSize, folder, size(0), -1},
      {"a folder before a file by date", ColumnDate, folder, noDay, -1},
      {"a folder before a file by cluster", ColumnCluster, folder, cluster(0), -1},
      {"a folder before a file by type", ColumnType, folder, file, -1},
      {"a row of neither kind by the column", ColumnSize, other, folder, 1},
      {"a column past the last", 6, size(1), size(2), 0},
  };
  for (const TCompareCase& c : cases) {
    const TListItem first = Make(c.First);
    const TListItem second = Make(c.Second);
    // Results are matched exactly, so CompareListRows must return -1, 0 or 1 and not just any
    // number of the right sign.
    EXPECT_EQ(CompareListRows(first, second, c.Column), c.Expected) << c.What;
    // A sort needs both directions to agree; for equal rows the negated 0 is still 0.
    EXPECT_EQ(CompareListRows(second, first, c.Column), -c.Expected) << c.What << ", swapped";
  }
}

TEST(RowTexts, AreSetWithTheirValues) {
  TListItem row = NewListRow(nullptr, TRowKind::File, "A.TXT", true);
  // ASSERT ends the test here if the count is wrong, because the lines below index SubItems
  // directly.
  ASSERT_EQ(row.SubItems.size(), SubItemCount);
  EXPECT_EQ(row.ImageIndex, ImageDeletedFile);
  SetRowSize(row, 1474560, true);
  EXPECT_EQ(row.SubItems[0], "~1474560 (estimate)");
  EXPECT_EQ(row.Keys.Size, 1474560u);
  // Clearing follows a nonzero size, so both the text and the key have to be reset, not merely
  // left at their initial state.
  ClearRowSize(row);
  EXPECT_EQ(row.SubItems[0], "");
  EXPECT_EQ(row.Keys.Size, 0u);
  SetRowDate(row, DosTime(12, 34), DosDate(29, 2, 2004));
  EXPECT_EQ(row.SubItems[1], "29.02.2004 12:34");
  ClearRowDate(row);
  EXPECT_EQ(row.SubItems[1], "");
  EXPECT_EQ(row.Keys.Day, 0u);
  // The largest 32-bit value would print as -1 if it passed through a signed type.
  SetRowCluster(row, 4294967295u);
  EXPECT_EQ(row.SubItems[2], "4294967295");
  // The first entry spells out std::pair so that the list's element type can be deduced; the
  // braced entries after it convert to that type.
  for (const auto& [condition, text] : {std::pair{TRowCondition::None, ""},
                                        {TRowCondition::Good, "good"},
                                        {TRowCondition::Poor, "poor"},
                                        {TRowCondition::Unreadable, "unreadable sectors"}}) {
    SetRowCondition(row, condition);
    EXPECT_EQ(row.SubItems[3], text);
  }
  EXPECT_EQ(NewListRow(nullptr, TRowKind::Folder, "D", false).ImageIndex, ImageFolder);
  EXPECT_EQ(NewListRow(nullptr, TRowKind::Folder, "D", true).ImageIndex, ImageDeletedFolder);
  EXPECT_EQ(NewListRow(nullptr, TRowKind::File, "F", false).ImageIndex, ImageFile);
}

std::vector<std::string> Captions(const std::vector<TListItem>& rows) {
  std::vector<std::string> captions;
  for (const TListItem& row : rows) captions.push_back(row.Caption);
  return captions;
}

// Descending is not ascending reversed: "ten" stays ahead of "ten too" both ways, since rows of
// equal size keep the order they were added in.
TEST(RowSort, BothDirectionsKeepEqualRowsInTheirOrder) {
  std::vector<TListItem> rows;
  const auto add = [&rows](const char* caption, long long size, TRowKind kind = TRowKind::File) {
    TRow row;
    row.Caption = caption;
    row.Size = size;
    row.Kind = kind;
    rows.push_back(Make(row));
  };
  add("ten", 10);
  add("nine", 9);
  // As the folder, this row leads when ascending and comes last when descending.
  add("DIR", -1, TRowKind::Folder);
  add("thousand", 1000);
  add("ten too", 10);
  add("hundred", 100);
  const auto inFolder = [](const TListItem&) { return true; };
  // SortListRows works in place, so each sort gets its own copy and rows keeps the original order
  // for the last comparison.
  std::vector<TListItem> ascending = rows;
  SortListRows(ascending, ColumnSize, true, inFolder);
  EXPECT_EQ(Captions(ascending),
            (std::vector<std::string>{"DIR", "nine", "ten", "ten too", "hundred", "thousand"}));
  std::vector<TListItem> descending = rows;
  SortListRows(descending, ColumnSize, false, inFolder);
  EXPECT_EQ(Captions(descending),
            (std::vector<std::string>{"thousand", "hundred", "ten", "ten too", "nine", "DIR"}));
  // Rows outside a folder are not ordered: the sort leaves them as they came.
  std::vector<TListItem> loose = rows;
  // The predicate decides per row whether it takes part in the ordering; here it refuses every
  // row.
  SortListRows(loose, ColumnSize, true, [](const TListItem&) { return false; });
  EXPECT_EQ(Captions(loose), Captions(rows));
}

}  // namespace
