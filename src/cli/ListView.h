// The list view of the command line: collects the rows a folder's list fill
// produces and sorts them as the window's list does (by name, ascending).
#pragma once

#include <utility>
#include <vector>

#include "diskfs/Directory.h"
#include "views/Views.h"

class TCliListView : public IListView {
 public:
  void AddColumn(const TListColumn& column) override { Columns.push_back(column); }
  void Clear() override { Items.clear(); }
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void AddItem(TListItem item) override { Items.push_back(std::move(item)); }
  /// Orders the rows by `SortColumn` through the folder's `CompareItems`.
  void Sort() override;
  std::vector<TObject*> SelectedObjects() override { return Selected; }

  int SortColumn = 0;
  bool SortAscending = true;
  std::vector<TListColumn> Columns;
  std::vector<TListItem> Items;
  /// What `SelectedObjects` answers (saving).
  std::vector<TObject*> Selected;
};
