// Making list rows and ordering them. Each text of a row is set together with
// the typed field it shows (a size, a calendar day, a cluster, a condition), and
// the sort compares those fields: it never reads a text back into a number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "views/Columns.h"
#include "views/Views.h"

/// A row for `object` with empty sub-items: its kind, caption, and the image of a
/// live or deleted folder or file (an `Other` row gets image 0).
TListItem NewListRow(TObject* object, TRowKind kind, std::string caption, bool deleted);

/// The day a DOS date falls on as a key that sorts as the calendar does; 0 when
/// the date is none (day or month 0, month above 12, a day the month lacks).
inline uint32_t DosDayKey(uint16_t date) {
  const uint32_t day = date & 0x1F;
  const uint32_t month = (date >> 5) & 0x0F;
  const uint32_t year = (date >> 9) + 1980u;
  static constexpr uint32_t daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > daysIn[month - 1] + (month == 2 && leap ? 1 : 0)) return 0;
  return (year * 12 + month) * 31 + day;
}

// The setters below run for every row of a list fill: inline, they cost no
// more than writing the texts alone. The row has its sub-items (`NewListRow`).

/// Size column: the number; "~8388608 (estimate)" when nothing recorded the
/// size and it is only the setting's guess.
inline void SetRowSize(TListItem& item, uint64_t size, bool estimated) {
  std::string text = UIntToText(size);
  if (estimated) {
    text.insert(text.begin(), '~');
    text += " (estimate)";
  }
  item.SubItems[ColumnSize - 1] = std::move(text);
  item.Keys.Size = size;
}

/// Size column of a folder: empty, sorting as 0.
inline void ClearRowSize(TListItem& item) {
  item.SubItems[ColumnSize - 1].clear();
  item.Keys.Size = 0;
}

/// Date modified column: "dd.mm.yyyy hh:mm" of the DOS time and date.
inline void SetRowDate(TListItem& item, uint16_t time, uint16_t date) {
  item.SubItems[ColumnDate - 1] = DosDateTimeToText(time, date);
  item.Keys.Day = DosDayKey(date);
}

/// Date modified column of an item that has no date (a lost folder or a file
/// found by its type): empty, sorting as no day.
inline void ClearRowDate(TListItem& item) {
  item.SubItems[ColumnDate - 1].clear();
  item.Keys.Day = 0;
}

inline void SetRowCluster(TListItem& item, uint32_t cluster) {
  item.SubItems[ColumnCluster - 1] = UIntToText(cluster);
  item.Keys.Cluster = cluster;
}

/// Condition column: "", "good", "poor" or "unreadable sectors".
inline void SetRowCondition(TListItem& item, TRowCondition condition) {
  static constexpr const char* texts[] = {"", "good", "poor", "unreadable sectors"};
  item.SubItems[ColumnCondition - 1] = texts[static_cast<size_t>(condition)];
  item.Keys.Condition = condition;
}

/// Type column: the type name of a file or folder stored as `storedName`; empty
/// when there is none.
void SetRowType(TListItem& item, const std::string& storedName, bool folder);

/// Folders before files (-1 / 1); else by `column`: the size, calendar day (0
/// when either row has no day: the time is not compared), cluster and condition
/// by their fields, the name and type by their texts (locale order); two names
/// that start alike with "cluster N" (or "fragment at cluster N", "sector N")
/// by the numbers first.
int CompareListRows(const TListItem& item1, const TListItem& item2, int column);

/// Sorts rows (stable) by `column` and direction in the order of `CompareListRows`.
/// Rows without an object, and pairs whose first row is not `inFolder` (asked
/// once per row with an object), compare equal. Each row's key is taken once.
void SortListRows(std::vector<TListItem>& rows, int column, bool ascending,
                  const std::function<bool(const TListItem&)>& inFolder);
