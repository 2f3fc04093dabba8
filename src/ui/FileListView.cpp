// The list of the selected folder's entries.
#include "ui/FileListView.h"

#include <QHeaderView>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "ui/Icons.h"
#include "views/Columns.h"

namespace {

/// The list's background picture, drawn at the top left before the items.
const QPixmap& BackgroundPicture() {
  static const QPixmap picture = [] {
    QPixmap pixmap(105, 105);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.07);
    painter.drawPixmap(8, 8, Icons::FolderImage(ImageDeletedTop).pixmap(88, 88));
    return pixmap;
  }();
  return picture;
}

// Puts the picture behind the items of either view class. It has no `Q_OBJECT`, which moc does not
// support in templates; overriding an event handler does not need it.
template <typename TView>
class TPictureView : public TView {
 public:
  using TView::TView;

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner block ends this painter before the base class opens its own on the same
      // viewport, as Qt allows one active painter per device.
      QPainter painter(this->viewport());
      painter.drawPixmap(0, 0, BackgroundPicture());
    }
    TView::paintEvent(event);
  }
};

}  // namespace

int TFileListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: rows have no children, so a valid parent yields 0.
  return parent.isValid() ? 0 : int(Items.size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
  // At least one column is reported, so captions can be shown before any column has been added.
  return parent.isValid() ? 0 : std::max(1, int(Columns.size()));
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= Items.size()) return {};
  const TListItem& item = Items[size_t(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (column != 0 && size_t(column - 1) >= item.SubItems.size()) return {};
      return QString::fromStdString(CellText(item, column));
    case Qt::DecorationRole:
      if (column != 0) return {};
      if (Decoration)
        if (QVariant picture = Decoration(item); picture.isValid()) return picture;
      return Icons::FolderImage(item.ImageIndex);
    case Qt::TextAlignmentRole:
      if (size_t(column) < Columns.size()) {
        switch (Columns[size_t(column)].Alignment) {
          case TColumnAlignment::Right:
            return int(Qt::AlignRight | Qt::AlignVCenter);
          case TColumnAlignment::Center:
            return int(Qt::AlignCenter);
          case TColumnAlignment::Left:
            break;
        }
      }
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The cast turns a negative section into a huge number, so one comparison covers both ends.
  if (orientation != Qt::Horizontal || size_t(section) >= Columns.size()) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(Columns[size_t(section)].Caption);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractTableModel::flags(index);
  // Makes captions editable in principle; the views have no edit triggers, so editing starts
  // through `EditCaption`.
  if (index.isValid() && index.column() == 0) result |= Qt::ItemIsEditable;
  return result;
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != 0) return false;
  const int row = index.row();
  if (size_t(row) >= Items.size()) return false;
  const std::string text = value.toString().toStdString();
  // The callback decides which text is kept, so it can reject an edit by returning the old
  // caption.
  const std::string kept = Edited ? Edited(row, text) : text;
  // Checked again because the callback may have changed the list in the meantime.
  if (size_t(row) < Items.size()) {
    Items[size_t(row)].Caption = kept;
    RowChanged(row);
  }
  return true;
}

void TFileListModel::ResetColumns() {
  beginResetModel();
  endResetModel();
}

// Called after `Items` has already changed; the reset makes the views read everything anew and
// drops the selection.
void TFileListModel::ResetItems() {
  beginResetModel();
  endResetModel();
}

// Announces a single inserted row, so unlike a reset it keeps the selection. The row number is
// taken before the item is added.
void TFileListModel::AppendRow(TListItem item) {
  const int row = int(Items.size());
  beginInsertRows({}, row, row);
  Items.push_back(std::move(item));
  endInsertRows();
}

void TFileListModel::RowChanged(int row) {
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

TFileListView::TFileListView(QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("ListView1"));
  Model = new TFileListModel(this);

  ReportView = new TPictureView<QTreeView>(this);
  ReportView->setObjectName(QStringLiteral("ListView1Report"));
  ReportView->setModel(Model);
  ReportView->setRootIsDecorated(false);
  ReportView->setUniformRowHeights(true);
  ReportView->setItemsExpandable(false);
  ReportView->setAllColumnsShowFocus(true);
  ReportView->header()->setSectionsClickable(true);
  ReportView->header()->setSortIndicatorShown(true);
  ReportView->header()->setStretchLastSection(true);
  ReportView->header()->setHighlightSections(false);

  IconView = new TPictureView<QListView>(this);
  IconView->setObjectName(QStringLiteral("ListView1Icons"));
  IconView->setModel(Model);
  IconView->setModelColumn(0);
  IconView->setWordWrap(true);
  IconView->setResizeMode(QListView::Adjust);
  IconView->setUniformItemSizes(true);

  Selection = new QItemSelectionModel(Model, this);
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(ReportView), static_cast<QAbstractItemView*>(IconView)}) {
    view->setSelectionModel(Selection);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setAutoFillBackground(true);
  }
  addWidget(ReportView);
  addWidget(IconView);
  SetViewStyle(vsReport);
}

void TFileListView::AddColumn(const TListColumn& column) {
  Model->Columns.push_back(column);
  Model->ResetColumns();
  for (size_t i = 0; i < Model->Columns.size(); ++i)
    ReportView->setColumnWidth(int(i),
                               Model->Columns[i].Width > 0 ? Model->Columns[i].Width + 20 : 100);
}

void TFileListView::ClearColumns() {
  Model->Columns.clear();
  Model->Items.clear();
  Model->ResetColumns();
}

// Within an update the views are told later, by the reset in `EndUpdate`.
void TFileListView::Clear() {
  Model->Items.clear();
  if (UpdateDepth > 0)
    ItemsDirty = true;
  else
    Model->ResetItems();
}

// Calls can be nested; only the outermost pair stops and resumes painting.
void TFileListView::BeginUpdate() {
  if (UpdateDepth++ == 0) setUpdatesEnabled(false);
}

void TFileListView::EndUpdate() {
  // An unmatched call is ignored, which keeps the depth from dropping below zero.
  if (UpdateDepth == 0) return;
  if (--UpdateDepth > 0) return;
  // One reset stands for all changes of the batch and comes before painting resumes.
  if (ItemsDirty) {
    ItemsDirty = false;
    Model->ResetItems();
  }
  setUpdatesEnabled(true);
}

void TFileListView::AddItem(TListItem item) {
  if (UpdateDepth > 0) {
    Model->Items.push_back(std::move(item));
    ItemsDirty = true;
    return;
  }
  Model->AppendRow(std::move(item));
}

void TFileListView::Sort() {
  if (!Compare && !SortRows) return;
  const std::vector<TObject*> selected = SelectedObjects();
  if (SortRows)
    SortRows(Model->Items);
  else
    std::stable_sort(Model->Items.begin(), Model->Items.end(),
                     [this](const TListItem& a, const TListItem& b) { return Compare(a, b) < 0; });
  if (UpdateDepth > 0) {
    ItemsDirty = true;
    return;
  }
  Model->ResetItems();
  for (int row = 0; row < Count(); ++row)
    if (std::find(selected.begin(), selected.end(), Model->Items[size_t(row)].Object) !=
        selected.end())
      SetSelected(row, true);
}

std::vector<int> TFileListView::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : Selection->selectedRows(0)) rows.push_back(index.row());
  // Qt returns the rows in no guaranteed order; `Selected` relies on the sorting to return the
  // topmost one.
  std::sort(rows.begin(), rows.end());
  return rows;
}

int TFileListView::Selected() const {
  const std::vector<int> rows = SelectedRows();
  return rows.empty() ? -1 : rows.front();
}

std::vector<TObject*> TFileListView::SelectedObjects() {
  std::vector<TObject*> objects;
  for (int row : SelectedRows())
    if (TObject* object = Model->Items[size_t(row)].Object) objects.push_back(object);
  return objects;
}

void TFileListView::SetSelected(int row, bool selected) {
  const QModelIndex index = Model->index(row, 0);
  Selection->select(index,
                    (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                        QItemSelectionModel::Rows);
}

void TFileListView::SelectAll() {
  // An empty list has no last row to build the range from.
  if (Count() == 0) return;
  QItemSelection all(Model->index(0, 0), Model->index(Count() - 1, Model->columnCount() - 1));
  Selection->select(all, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TFileListView::ClearSelection() {
  Selection->clearSelection();
}

void TFileListView::EditCaption(int row) {
  const QModelIndex index = Model->index(row, 0);
  // `NoUpdate` moves the current item without touching the selection.
  Selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  ActiveView()->edit(index);
}

int TFileListView::RowAt(const QPoint& viewportPoint) const {
  const QModelIndex index = ActiveView()->indexAt(viewportPoint);
  return index.isValid() ? index.row() : -1;
}

void TFileListView::LockStatusBar() {
  if (OnLockStatus) OnLockStatus();
}

void TFileListView::UnlockStatusBar() {
  if (OnUnlockStatus) OnUnlockStatus();
}

void TFileListView::SetViewStyle(TViewStyle style) {
  Style = style;
  if (OnViewStyle) OnViewStyle(style);
  if (style == vsReport) {
    setCurrentWidget(ReportView);
    return;
  }
  if (style == vsIcon) {
    IconView->setViewMode(QListView::IconMode);
    // Room for the thumbnails of pictures; the type icons keep their size.
    IconView->setIconSize(QSize(96, 96));
    IconView->setGridSize(QSize(120, 136));
    IconView->setFlow(QListView::LeftToRight);
    IconView->setWrapping(true);
  } else if (style == vsSmallIcon) {
    IconView->setViewMode(QListView::ListMode);
    IconView->setIconSize(QSize(16, 16));
    IconView->setGridSize(QSize(160, 22));
    IconView->setFlow(QListView::LeftToRight);
    IconView->setWrapping(true);
  } else {
    IconView->setViewMode(QListView::ListMode);
    IconView->setIconSize(QSize(16, 16));
    IconView->setGridSize(QSize(180, 20));
    IconView->setFlow(QListView::TopToBottom);
    IconView->setWrapping(true);
  }
  IconView->setMovement(QListView::Static);
  setCurrentWidget(IconView);
}

QAbstractItemView* TFileListView::ActiveView() const {
  return Style == vsReport ? static_cast<QAbstractItemView*>(ReportView)
                           : static_cast<QAbstractItemView*>(IconView);
}

void TFileListView::ShowSortIndicator(int column, bool ascending) {
  ReportView->header()->setSortIndicator(column,
                                         ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
