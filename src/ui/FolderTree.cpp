// The folder tree.
#include "ui/FolderTree.h"

#include <QHeaderView>

#include "ui/Icons.h"

namespace {
// Keeps the folder object and both image indexes in data roles of each item's column 0, so a node
// carries all that is needed to get back to its folder. A node id is the item's address, with 0
// standing for no node or the top level.
constexpr int ObjectRole = Qt::UserRole;
constexpr int ImageRole = Qt::UserRole + 1;
constexpr int SelectedImageRole = Qt::UserRole + 2;
}  // namespace

TFolderTree::TFolderTree(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("TreeView"));
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(19);
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setExpandsOnDoubleClick(true);
  setAnimated(false);
}

// The item holds only the address and does not own the folder object. An item without stored data
// gives null, as a null item does.
TCustomDirectory* TFolderTree::ObjectOf(const QTreeWidgetItem* item) {
  if (item == nullptr) return nullptr;
  return reinterpret_cast<TCustomDirectory*>(item->data(0, ObjectRole).value<quintptr>());
}

int TFolderTree::ImageOf(const QTreeWidgetItem* item) {
  return item->data(0, ImageRole).toInt();
}

void TFolderTree::SetImages(QTreeWidgetItem* item, int image, int selectedImage) {
  item->setData(0, ImageRole, image);
  item->setData(0, SelectedImageRole, selectedImage);
  QIcon icon;
  // Qt picks the pixmap by mode, so the selected image appears by itself when the node is
  // selected, with no handler to swap icons.
  for (QSize size : {QSize(16, 16), QSize(32, 32)}) {
    icon.addPixmap(Icons::FolderImage(image).pixmap(size), QIcon::Normal);
    icon.addPixmap(Icons::FolderImage(selectedImage).pixmap(size), QIcon::Selected);
  }
  item->setIcon(0, icon);
}

TTreeNodeId TFolderTree::AddNode(TTreeNodeId parent, const TTreeNodeData& node) {
  auto* item = parent == 0 ? new QTreeWidgetItem(this) : new QTreeWidgetItem(Item(parent));
  item->setText(0, QString::fromStdString(node.Caption));
  item->setData(0, ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(node.Object)));
  // The edit triggers are off, so this flag only allows edits started from code.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  SetImages(item, node.ImageIndex, node.SelectedIndex);
  // A folder can show its expander before its child nodes have been added.
  item->setChildIndicatorPolicy(node.HasChildren ? QTreeWidgetItem::ShowIndicator
                                                 : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  // Once a real child exists, the expander follows the actual children and vanishes when the last
  // one is removed.
  if (parent != 0)
    Item(parent)->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  return Id(item);
}

TCustomDirectory* TFolderTree::NodeObject(TTreeNodeId node) {
  return node == 0 ? nullptr : ObjectOf(Item(node));
}

void TFolderTree::BeginUpdate() {
  if (UpdateDepth++ == 0) setUpdatesEnabled(false);
}

void TFolderTree::EndUpdate() {
  // An unmatched call is ignored, so the depth cannot go negative; with nested pairs only the
  // outermost one switches repainting.
  if (UpdateDepth == 0) return;
  if (--UpdateDepth == 0) setUpdatesEnabled(true);
}

void TFolderTree::SortChildren(TTreeNodeId node) {
  if (node == 0)
    sortItems(0, Qt::AscendingOrder);
  else
    Item(node)->sortChildren(0, Qt::AscendingOrder);
}

void TFolderTree::ClearNodes() {
  clear();
  // These ids are addresses of items that `clear` has just deleted, so they must not outlive it.
  RootNode = DeletedNode = LostNode = SearchedNode = 0;
}

void TFolderTree::DeleteChildren(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  // The children are detached before they are deleted; each one's destructor frees the nodes below
  // it.
  const QList<QTreeWidgetItem*> children = item->takeChildren();
  qDeleteAll(children);
}
