// The browser window's tree and list: following the tree, stepping into
// folders, sorting and renaming in the list, and the status texts about them.
#include <malloc.h>

#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>

#include "common/Format.h"
#include "common/Platform.h"
#include "diskfs/Directory.h"
#include "diskfs/ReadModes.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/PreviewPane.h"

namespace {

// Takes the bytes as UTF-8, as fromStdString does, so names and paths passed through here must be
// UTF-8 to show correctly.
QString Utf8(const std::string& text) {
  return QString::fromStdString(text);
}

/// Lets events run for about `ms` milliseconds without spinning the processor.
void WaitWithEvents(int ms) {
  // A nested event loop: other handlers run before it returns, among them a further
  // TreeViewChange. The caller has to recheck its state afterwards.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

// Walks from the node up to the root and lets the first special node decide. Under SearchedNode
// the answer depends on whether a deleted folder lay on the way: for Searched > A (deleted) > B,
// asking for B passes A and gives true. Outside both special nodes the answer is false, as it is
// for a null node.
bool TMainForm::IsDeletedBranch(QTreeWidgetItem* node) const {
  QTreeWidgetItem* deleted = TFolderTree::Item(TreeView->DeletedNode);
  QTreeWidgetItem* searched = TFolderTree::Item(TreeView->SearchedNode);
  bool deletedHit = false;
  for (QTreeWidgetItem* walk = node; walk != nullptr; walk = walk->parent()) {
    if (walk == deleted) return true;
    // A deleted folder found by the search reads as it would under "Deleted".
    if (walk == searched) return deletedHit;
    if (const TCustomDirectory* folder = TFolderTree::ObjectOf(walk); folder && folder->IsDeleted())
      deletedHit = true;
  }
  return false;
}

// Items listed directly under SearchedNode can be deleted or not, whatever their neighbours are,
// so there the item's own flag decides. Elsewhere the branch of CurrentNode answers for the whole
// list.
bool TMainForm::IsDeletedItem(const TObject* object) const {
  if (IsDeletedBranch(CurrentNode)) return true;
  if (CurrentNode == nullptr || CurrentNode != TFolderTree::Item(TreeView->SearchedNode))
    return false;
  if (const auto* file = dynamic_cast<const TCustomFile*>(object)) return file->IsDeleted();
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(object))
    return folder->IsDeleted();
  return false;
}

// Fills the list only once the selection has rested for about 100 ms, so running through the tree
// with the arrow keys does not read each folder passed. Each call takes a ticket, and a newer call
// makes the older ones give up.
void TMainForm::TreeViewChange(QTreeWidgetItem* node) {
  const int32_t ticket = ++TreeChangeCount;
  const uint32_t start = GetTickCount();
  for (;;) {
    WaitWithEvents(10);
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x60 it
    // gives 112.
    if (uint32_t(GetTickCount() - start) > 100 || TreeChangeCount > ticket) break;
  }
  // Inequality also catches a newer call that has already finished inside the wait. With tickets 1
  // and 2, the second call ends by setting the counter to 0, and the first then sees 0 instead of
  // 1 and leaves the list alone.
  if (TreeChangeCount != ticket) return;
  QTreeWidgetItem* selected = TreeView->currentItem();
  if (TreeView->isVisible() && selected != nullptr && node != nullptr) {
    if (TCustomDirectory* folder = TFolderTree::ObjectOf(node)) {
      folder->FillList(*ListView1, IsDeletedBranch(node));
      CurrentNode = node;
      UpdateStatusBar();
    } else {
      ListView1->Clear();
    }
  }
  TreeChangeCount = 0;
  UpdateCommandStates();
}

// Reads the subfolders when a node is opened, whether by the user or by setExpanded, which
// StepIntoFolder relies on.
void TMainForm::TreeViewExpanding(QTreeWidgetItem* node) {
  TCustomDirectory* folder = TFolderTree::ObjectOf(node);
  if (folder == nullptr) return;
  try {
    folder->AddTreeChildren(*TreeView, TFolderTree::Id(node), IsDeletedBranch(node));
  } catch (const std::exception& error) {
    QMessageBox::critical(this, QStringLiteral("Tolvane"), QString::fromLocal8Bit(error.what()));
    TreeView->EndUpdate();
    // Without the blocker this collapse would emit itemCollapsed and run
    // TreeViewExpandedOrCollapsed for a node whose expansion never completed.
    const QSignalBlocker blocker(TreeView);
    node->setExpanded(false);
    return;
  }
  // The expander can be shown before the children are known. Once the read has found none, it has
  // to go.
  if (node->childCount() == 0)
    node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  TreeViewExpandedOrCollapsed(node, true);
}

void TMainForm::TreeViewExpandedOrCollapsed(QTreeWidgetItem* node, bool expanded) {
  if (node == nullptr) return;
  const TTreeNodeId id = TFolderTree::Id(node);
  // These three nodes keep their own images instead of the folder images chosen below.
  if (id == TreeView->DeletedNode || id == TreeView->LostNode || id == TreeView->SearchedNode)
    return;
  TCustomDirectory* folder = TFolderTree::ObjectOf(node);
  if (folder == nullptr) return;
  const bool deleted = folder->IsDeleted();
  // Images 0 and 1 are the closed and open folder, 6 and 7 the same pair for a deleted one.
  const int image = deleted ? (expanded ? 7 : 6) : (expanded ? 1 : 0);
  TFolderTree::SetImages(node, image, image);
}

void TMainForm::TreeViewEdited(QTreeWidgetItem* node) {
  TCustomDirectory* folder = TFolderTree::ObjectOf(node);
  if (folder == nullptr) return;
  folder->Rename(node->text(0).toStdString());
  UpdateStatusBar();
}

// ---------------------------------------------------------------- list

void TMainForm::StepIntoFolder(TCustomDirectory* folder) {
  if (CurrentNode != nullptr) {
    // Expanding emits itemExpanded, and TreeViewExpanding adds the children before setExpanded
    // returns, so the loop below can find the folder's node. Only CurrentNode moves; the tree's
    // own current item stays where it was.
    CurrentNode->setExpanded(true);
    for (int i = 0; i < CurrentNode->childCount(); ++i) {
      if (TFolderTree::ObjectOf(CurrentNode->child(i)) == folder) {
        CurrentNode = CurrentNode->child(i);
        break;
      }
    }
  }
  folder->FillList(*ListView1, IsDeletedBranch(CurrentNode));
  ListView1->ActiveView()->setFocus();
  UpdateCommandStates();
  UpdateStatusBar();
}

void TMainForm::OpenSelectedFolder() {
  const int row = ListView1->Selected();
  if (row < 0) return;
  if (auto* folder = dynamic_cast<TCustomDirectory*>(ListView1->Item(row).Object))
    StepIntoFolder(folder);
}

void TMainForm::ButtonParentDirClick() {
  if (CurrentNode == nullptr || CurrentNode->parent() == nullptr) return;
  QTreeWidgetItem* parent = CurrentNode->parent();
  // After StepIntoFolder the tree's current item may already be this parent. Then no change signal
  // comes and TreeViewChange does not run, so the list has to be filled here.
  TreeView->setCurrentItem(parent);
  if (TCustomDirectory* folder = TFolderTree::ObjectOf(parent)) {
    folder->FillList(*ListView1, IsDeletedBranch(parent));
    ListView1->ActiveView()->setFocus();
    CurrentNode = parent;
    UpdateCommandStates();
    UpdateStatusBar();
  }
}

void TMainForm::ListView1MouseDown(const QPoint& viewportPoint, Qt::MouseButton button) {
  // The command states are brought up to date before the menu opens, so that it shows them for the
  // present selection.
  UpdateCommandStates();
  UpdateStatusBar();
  if (button == Qt::RightButton)
    PopupMenuBrowseFile->popup(ListView1->ActiveView()->viewport()->mapToGlobal(viewportPoint));
}

// Rows without an object or a parent directory compare as equal. Descending order negates the
// parent's result, which leaves equal rows equal.
int TMainForm::ListView1Compare(const TListItem& item1, const TListItem& item2) const {
  if (item1.Object == nullptr || item2.Object == nullptr) return 0;
  const TFATDirectory* parent = ParentOf(*item1.Object);
  if (parent == nullptr) return 0;
  const int result = parent->CompareItems(item1, item2, int(SortColumn));
  return SortAscending ? result : -result;
}

void TMainForm::SortList() {
  ListView1->Sort();
  ListView1->ShowSortIndicator(int(SortColumn), SortAscending);
}

void TMainForm::ListView1ColumnClick(int column) {
  // Clicking the sorted column again turns the order round, while another column starts ascending.
  // From column 0, two clicks on column 2 give ascending, then descending.
  if (uint32_t(column) == SortColumn)
    SortAscending = !SortAscending;
  else
    SortAscending = true;
  SortColumn = uint32_t(column);
  SortList();
}

// Returns the name the row is to carry: the typed one, or the old one when a sibling already has
// it. The check precedes Rename, so a refused name leaves the object unchanged.
std::string TMainForm::ListView1Edited(int row, const std::string& newName) {
  TObject* object = ListView1->Item(row).Object;
  if (object == nullptr) return newName;
  const std::string oldName = DisplayNameOf(*object);
  TFATDirectory* parent = ParentOf(*object);
  if (parent == nullptr) return newName;
  const std::string typed = newName;
  if (parent->Children) {
    for (const auto& child : *parent->Children) {
      // The item itself is no clash, so confirming an unchanged name is accepted.
      if (child.get() == object) continue;
      if (DisplayNameOf(*child) == typed) {
        QMessageBox::information(this, QStringLiteral("Tolvane"),
                                 tr("%1 cannot be renamed: an item with this name already exists. "
                                    "Please choose another name.")
                                     .arg(Utf8(oldName)));
        return oldName;
      }
    }
  }
  if (auto* file = dynamic_cast<TCustomFile*>(object))
    file->Rename(typed);
  else if (auto* folder = dynamic_cast<TCustomDirectory*>(object))
    folder->Rename(typed);
  return newName;
}

void TMainForm::PreviewSelected() {
  if (Preview == nullptr) return;
  const std::vector<int> rows = ListView1->SelectedRows();
  if (rows.size() != 1) {
    Preview->ShowMessage(rows.empty() ? tr("Select a file to see it here.")
                                      : tr("%1 items selected").arg(rows.size()));
    return;
  }
  const TObject* object = ListView1->Item(rows.front()).Object;
  const auto* file = dynamic_cast<const TFATFile*>(object);
  if (file == nullptr || file->Drive == nullptr) {
    Preview->ShowMessage(tr("A folder"));
    return;
  }
  // The read the viewer and the save take for the item: its own mode.
  Preview->ShowFile(*file->Drive, *file, Utf8(ListView1->Item(rows.front()).Caption),
                    ReadPresetFor(*file->Drive, *file, IsDeletedItem(file)));
}

void TMainForm::RefreshList() {
  if (TCustomDirectory* folder = TFolderTree::ObjectOf(CurrentNode)) {
    folder->FillList(*ListView1, IsDeletedBranch(CurrentNode));
    UpdateStatusBar();
  }
}

// ---------------------------------------------------------------- status bar

void TMainForm::LockStatusBar() {
  // A count and not a flag, so locks may nest: after two locks, only the second unlock lets
  // UpdateStatusBar work again.
  ++StatusLock;
}

void TMainForm::UnlockStatusBar() {
  // Unlocking does not redraw the texts; that takes a later UpdateStatusBar. A surplus unlock is
  // ignored and cannot drive the count below zero.
  if (StatusLock > 0) --StatusLock;
}

void TMainForm::UpdateStatusBar() {
  if (StatusLock > 0) return;
  if (TCustomDirectory* folder = TFolderTree::ObjectOf(CurrentNode)) {
    std::string path;
    folder->GetPath(nullptr, path);
    std::replace(path.begin(), path.end(), '\\', '/');
    StatusBar2->setText(tr("Content of '%1'").arg(Utf8(ShortenPath(path, 15))));
  }
  // With a selection the count and size cover the selected rows, otherwise the whole list. Folders
  // count as objects but add no bytes.
  const std::vector<int> rows = ListView1->SelectedRows();
  uint64_t bytes = 0;
  auto addSize = [&bytes](const TObject* object) {
    if (const auto* file = dynamic_cast<const TFATFile*>(object)) bytes += file->Size;
  };
  if (!rows.empty()) {
    for (int row : rows) addSize(ListView1->Item(row).Object);
    StatusPanels[0]->setText(tr("%1 Object(s) selected").arg(rows.size()));
  } else {
    for (int row = 0; row < ListView1->Count(); ++row) addSize(ListView1->Item(row).Object);
    StatusPanels[0]->setText(tr("%1 Object(s)").arg(ListView1->Count()));
  }
  // Integer division rounds down: 1500 bytes show as 1 KB, 1000 bytes as 0 KB.
  StatusPanels[1]->setText(tr("%1 KB").arg(bytes / 1024));
}

void TMainForm::UpdateMemoryUsage() {
  const struct mallinfo2 info = mallinfo2();
  // The sum of the heap bytes in use and the bytes malloc has mapped separately for large blocks;
  // either alone would miss part of the usage.
  StatusPanels[2]->setText(
      tr("Memory usage: %1 Bytes").arg(qulonglong(info.uordblks + info.hblkhd)));
}
