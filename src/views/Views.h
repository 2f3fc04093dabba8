// What the drive and its folders put into a tree view and a list view, as plain
// data behind two small interfaces that each front end implements. All texts
// here are UTF-8 (names from disk are decoded when read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "views/Images.h"

class TObject;
class TCustomDirectory;

/// Handle of a tree node chosen by the front end; 0 means none / the top level.
using TTreeNodeId = uintptr_t;

/// One tree node as the engine describes it.
struct TTreeNodeData {
  std::string Caption;
  int ImageIndex = 0;
  int SelectedIndex = 0;
  TCustomDirectory* Object = nullptr;  ///< not owned
  bool HasChildren = false;            ///< show an expand mark before the children are added
};

class ITreeView {
 public:
  virtual ~ITreeView() = default;
  /// Adds a node below `parent` (0: top level) after its existing children.
  virtual TTreeNodeId AddNode(TTreeNodeId parent, const TTreeNodeData& node) = 0;
  /// The folder held by `node`; nullptr when none.
  virtual TCustomDirectory* NodeObject(TTreeNodeId node) = 0;
  /// Update bracket around adding many nodes; always paired.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  /// Sorts the children of `node` by caption, recursively.
  virtual void SortChildren(TTreeNodeId node) = 0;

  /// The four top nodes, set by `BuildTree`.
  TTreeNodeId RootNode = 0;
  TTreeNodeId DeletedNode = 0;
  TTreeNodeId LostNode = 0;
  TTreeNodeId SearchedNode = 0;
};

enum class TColumnAlignment { Left, Right, Center };

struct TListColumn {
  std::string Caption;
  int Width = 0;  ///< pixels at the default font
  TColumnAlignment Alignment = TColumnAlignment::Left;
  /// Holds numbers (Size, Cluster): a text table aligns it right.
  bool Numeric = false;
};

/// What a row shows: folders sort before files.
enum class TRowKind : uint8_t { Other, Folder, File };
/// The Condition column of a row: none (a live entry), or a deleted entry's
/// good or poor chance; rows sort in this order.
enum class TRowCondition : uint8_t { None, Good, Poor, Unreadable };

/// The values behind a row's texts, set with them (views/Rows.h), that the sort
/// compares.
struct TRowKeys {
  uint64_t Size = 0;  ///< 0 for a folder
  uint32_t Day = 0;   ///< calendar day of the date modified; 0 when it is no date
  uint32_t Cluster = 0;
  TRowCondition Condition = TRowCondition::None;
};

/// One list row: caption, the sub-items of columns 1-5 (Size, Date modified,
/// Cluster, Condition, Type), the object it shows and the values it sorts by.
struct TListItem {
  std::string Caption;                ///< display name
  std::vector<std::string> SubItems;  ///< always five
  int ImageIndex = 0;
  TObject* Object = nullptr;  ///< a TCustomFile or TCustomDirectory; not owned
  TRowKind Kind = TRowKind::Other;
  TRowKeys Keys;
};

class IListView {
 public:
  virtual ~IListView() = default;
  virtual void AddColumn(const TListColumn& column) = 0;
  /// Removes all items (the view may hide itself while doing so).
  virtual void Clear() = 0;
  /// Update bracket around adding many items; always paired.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  /// Takes the row: a fill of thousands of rows moves them, never copies.
  virtual void AddItem(TListItem item) = 0;
  /// Sorts the items by the window's sort column and direction (through `CompareItems`).
  virtual void Sort() = 0;
  /// The objects of the selected items, in list order (saving).
  virtual std::vector<TObject*> SelectedObjects() = 0;
  /// Status texts are not recomputed while locked (the list fill brackets its work).
  virtual void LockStatusBar() {}
  virtual void UnlockStatusBar() {}
};
