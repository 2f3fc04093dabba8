// The columns of the file list, one table for the window's list and the command
// line's tables: captions, widths, alignment, and which hold numbers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "views/Views.h"

/// Column numbers, as the sort column and as cell indices (0 is the caption).
enum TListColumnIndex : int {
  ColumnName = 0,
  ColumnSize = 1,
  ColumnDate = 2,
  ColumnCluster = 3,
  ColumnCondition = 4,
  ColumnType = 5,
};
inline constexpr size_t ListColumnCount = 6;
/// A row's sub-items: every column after the name.
inline constexpr size_t SubItemCount = ListColumnCount - 1;

/// Name, Size, Date modified, Cluster, Condition, Type.
const std::vector<TListColumn>& ListColumns();

/// The text a row shows in `column`: the caption for column 0, else its sub-item;
/// empty for a column the row has no text for.
const std::string& CellText(const TListItem& item, int column);
