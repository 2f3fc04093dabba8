// The file list's column table.
#include "views/Columns.h"

// Holds the list's columns in a table built on first use and looks up a row's text by the same
// column numbers.
const std::vector<TListColumn>& ListColumns() {
  static const std::vector<TListColumn> columns = {
      {"Name", 150, TColumnAlignment::Left, false},
      {"Size", 60, TColumnAlignment::Left, true},
      {"Date modified", 100, TColumnAlignment::Left, false},
      {"Cluster", 60, TColumnAlignment::Left, true},
      {"Condition", 60, TColumnAlignment::Left, false},
      {"Type", 100, TColumnAlignment::Left, false},
  };
  return columns;
}

const std::string& CellText(const TListItem& item, int column) {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string empty;
  if (column == ColumnName) return item.Caption;
  const size_t index = static_cast<size_t>(column - 1);
  // Column 3 reads SubItems[2]. A negative column wraps to a huge index, but the test for `column
  // > 0` already rejects it.
  return column > 0 && index < item.SubItems.size() ? item.SubItems[index] : empty;
}
