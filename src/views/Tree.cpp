// Folder tree nodes.
#include "views/Tree.h"

#include <utility>

namespace {

// Describes the folder tree's nodes as plain data, whatever the front end. Top folders and
// ordinary folders both go through `Node`; `AddTopNode` also inserts its node and keeps the
// returned id in the view, so that the node can be found again.
TTreeNodeData Node(std::string caption, int image, TCustomDirectory* folder, bool hasChildren) {
  TTreeNodeData node;
  node.Caption = std::move(caption);
  node.ImageIndex = image;
  // Both pictures are the same, so a node never asks for `ImageFolderOpen` by itself.
  node.SelectedIndex = image;
  node.Object = folder;
  node.HasChildren = hasChildren;
  return node;
}

}  // namespace

TTreeNodeData TopFolderNode(TTopFolder top, TCustomDirectory* folder, bool hasChildren) {
  switch (top) {
    case TTopFolder::Root:
      return Node("Root", ImageFolder, folder, hasChildren);
    case TTopFolder::Deleted:
      return Node("Deleted", ImageDeletedTop, folder, hasChildren);
    case TTopFolder::Lost:
      return Node("Lost", ImageLostTop, folder, hasChildren);
    case TTopFolder::Searched:
      break;
  }
  // `Searched` leaves the switch to end up here, so every path returns a node.
  return Node("Searched", ImageSearchedTop, folder, hasChildren);
}

void AddTopNode(ITreeView& tree, TTopFolder top, TCustomDirectory* folder, bool hasChildren) {
  // New nodes go after the existing ones, so the order of calls is the order shown.
  const TTreeNodeId id = tree.AddNode(0, TopFolderNode(top, folder, hasChildren));
  switch (top) {
    case TTopFolder::Root:
      tree.RootNode = id;
      break;
    case TTopFolder::Deleted:
      tree.DeletedNode = id;
      break;
    case TTopFolder::Lost:
      tree.LostNode = id;
      break;
    case TTopFolder::Searched:
      tree.SearchedNode = id;
      break;
  }
}

TTreeNodeData FolderNode(std::string caption, bool deleted, TCustomDirectory* folder,
                         bool hasChildren) {
  return Node(std::move(caption), deleted ? ImageDeletedFolder : ImageFolder, folder, hasChildren);
}
