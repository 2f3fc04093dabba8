// The folder tree (`TreeView`): the drive's four top folders and the folders
// below them, added by the engine through the tree sink.
#pragma once

#include <QTreeWidget>

#include "views/Views.h"

class TFolderTree : public QTreeWidget, public ITreeView {
  Q_OBJECT

 public:
  explicit TFolderTree(QWidget* parent = nullptr);

  TTreeNodeId AddNode(TTreeNodeId parent, const TTreeNodeData& node) override;
  TCustomDirectory* NodeObject(TTreeNodeId node) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void SortChildren(TTreeNodeId node) override;

  static QTreeWidgetItem* Item(TTreeNodeId node) {
    return reinterpret_cast<QTreeWidgetItem*>(node);
  }
  static TTreeNodeId Id(QTreeWidgetItem* item) { return reinterpret_cast<TTreeNodeId>(item); }
  static TCustomDirectory* ObjectOf(const QTreeWidgetItem* item);
  static void SetImages(QTreeWidgetItem* item, int image, int selectedImage);
  /// Image index of the item when not selected.
  static int ImageOf(const QTreeWidgetItem* item);

  /// Removes every node and forgets the four top nodes.
  void ClearNodes();
  /// Frees the child nodes of `item`.
  void DeleteChildren(QTreeWidgetItem* item);

 private:
  int UpdateDepth = 0;
};
