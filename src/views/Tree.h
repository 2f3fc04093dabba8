// Nodes of the folder tree: the drive's four top folders and the folders below
// them, as both front ends show them.
#pragma once

#include <string>

#include "views/Views.h"

/// The four top nodes, in the tree's order.
enum class TTopFolder { Root, Deleted, Lost, Searched };

/// A top node: "Root", "Deleted", "Lost" or "Searched" with its image.
TTreeNodeData TopFolderNode(TTopFolder top, TCustomDirectory* folder, bool hasChildren);

/// Adds a top node at the top level and keeps its id in the tree's field for it.
void AddTopNode(ITreeView& tree, TTopFolder top, TCustomDirectory* folder, bool hasChildren);

/// A folder's node: its caption, the image of a live or deleted folder.
TTreeNodeData FolderNode(std::string caption, bool deleted, TCustomDirectory* folder,
                         bool hasChildren);
