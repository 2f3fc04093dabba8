// Making list rows and ordering them. Each text of a row is set together with
// the typed field it shows (a size, a calendar day, a cluster, a condition), and
// the sort compares those fields: it never reads a text back into a number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "views/Views.h"

/// A row for `object` with empty sub-items: its kind, caption, and the image of a
/// live or deleted folder or file (an `Other` row gets image 0).
TListItem NewListRow(TObject* object, TRowKind kind, std::string caption, bool deleted);

/// Size column: the number, "~" before it when it is an estimate.
void SetRowSize(TListItem& item, uint32_t size, bool estimated);
/// Size column of a folder: empty, sorting as 0.
void ClearRowSize(TListItem& item);
/// Date modified column: "dd.mm.yyyy hh:mm" of the DOS time and date.
void SetRowDate(TListItem& item, uint16_t time, uint16_t date);
void SetRowCluster(TListItem& item, uint32_t cluster);
/// Condition column: "", "good" or "poor".
void SetRowCondition(TListItem& item, TRowCondition condition);
/// Type column: the type name of a file or folder stored as `storedName`; empty
/// when there is none.
void SetRowType(TListItem& item, const std::string& storedName, bool folder);

/// The day a DOS date falls on as a key that sorts as the calendar does; 0 when
/// the date is none (day or month 0, month above 12, a day the month lacks).
uint32_t DosDayKey(uint16_t date);

/// Folders before files (-1 / 1); else by `column`: the size, calendar day (0
/// when either row has no day: the time is not compared), cluster and condition
/// by their fields, the name and type by their texts (locale order).
int CompareListRows(const TListItem& item1, const TListItem& item2, int column);

/// Sorts rows (stable) by `column` and direction in the order of `CompareListRows`.
/// Rows without an object, and pairs whose first row is not `inFolder` (asked
/// once per row with an object), compare equal. Each row's key is taken once.
void SortListRows(std::vector<TListItem>& rows, int column, bool ascending,
                  const std::function<bool(const TListItem&)>& inFolder);
