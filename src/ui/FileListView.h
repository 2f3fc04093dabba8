// The list of the selected folder's entries (`ListView1`): one model shown in a
// report view or an icon/list view, with a shared selection. It is the list
// sink that the engine's folders fill.
#pragma once

#include <QAbstractTableModel>
#include <QListView>
#include <QStackedWidget>
#include <QTreeView>
#include <functional>
#include <vector>

#include "views/Views.h"

/// The rows and columns behind `ListView1`.
class TFileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  /// A caption edit is handed to `Edited`, which decides the caption kept.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  std::vector<TListColumn> Columns;
  std::vector<TListItem> Items;
  /// Called with the row and the typed text; returns the caption to keep (UTF-8).
  std::function<std::string(int row, const std::string& text)> Edited;
  /// A picture of the item's own (a thumbnail) to show instead of its type's icon.
  std::function<QVariant(const TListItem& item)> Decoration;

  void ResetColumns();
  void ResetItems();
  void RowChanged(int row);
  void AppendRow(TListItem item);
};

/// The list view with its four styles.
class TFileListView : public QStackedWidget, public IListView {
  Q_OBJECT

 public:
  enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

  explicit TFileListView(QWidget* parent = nullptr);

  // IListView
  void AddColumn(const TListColumn& column) override;
  void Clear() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void AddItem(TListItem item) override;
  void Sort() override;
  std::vector<TObject*> SelectedObjects() override;
  void LockStatusBar() override;
  void UnlockStatusBar() override;

  /// Removes every column (and every item).
  void ClearColumns();
  void SetViewStyle(TViewStyle style);
  TViewStyle ViewStyle() const { return Style; }
  /// The view that shows the list in the current style.
  QAbstractItemView* ActiveView() const;

  int Count() const { return int(Model->Items.size()); }
  TListItem& Item(int row) { return Model->Items[size_t(row)]; }
  std::vector<int> SelectedRows() const;
  int SelCount() const { return int(SelectedRows().size()); }
  /// First selected row, -1 when none.
  int Selected() const;
  void SetSelected(int row, bool selected);
  void SelectAll();
  void ClearSelection();
  /// Starts editing the caption of `row`.
  void EditCaption(int row);
  /// Redraws one row after its item changed.
  void UpdateItem(int row) { Model->RowChanged(row); }
  /// The row at a point of the active view's viewport, -1 when none.
  int RowAt(const QPoint& viewportPoint) const;

  /// Orders two rows: negative, 0 or positive (the window's `ListView1Compare`).
  std::function<int(const TListItem&, const TListItem&)> Compare;
  /// Orders the rows in place, stable, in the order `Compare` gives; used by
  /// `Sort` instead of `Compare` when set (a large folder sorts in a fraction
  /// of the time when each row is read once).
  std::function<void(std::vector<TListItem>&)> SortRows;
  /// Hooks of the window: status lock, and the sort indicator shown.
  std::function<void()> OnLockStatus;
  std::function<void()> OnUnlockStatus;
  /// Called when the style changes.
  std::function<void(TViewStyle)> OnViewStyle;
  void ShowSortIndicator(int column, bool ascending);

  TFileListModel* Model = nullptr;
  QTreeView* ReportView = nullptr;
  QListView* IconView = nullptr;
  QItemSelectionModel* Selection = nullptr;

 private:
  TViewStyle Style = vsReport;
  int UpdateDepth = 0;
  bool ItemsDirty = false;
};
