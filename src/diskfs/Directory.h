// Folders and files of a FAT drive as the user browses them: loading a directory
// in normal or deleted mode, tree nodes, list rows, sorting, paths and the
// recursive visit used by the search and by saving.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diskfs/Drive.h"
#include "views/Views.h"

class TFATdrive;
class TFATDirectory;
struct TExfatEntryInfo;

// Values of `State`.
inline constexpr uint8_t StateLive = 0;
inline constexpr uint8_t StateDeleted = 1;  // tested as bit 0
inline constexpr uint8_t StateLost = 2;

// Values of `TFATFile::NameFrom`.
inline constexpr uint8_t NameFromEntry = 0;
inline constexpr uint8_t NameFromCluster = 1;
inline constexpr uint8_t NameFromMetadata = 2;
// Values of `Condition` (deleted entries only; 0 otherwise).
inline constexpr uint8_t ConditionNone = 0;
inline constexpr uint8_t ConditionGood = 1;
inline constexpr uint8_t ConditionPoor = 2;
/// The file's data, as its read takes it, touches a sector known unreadable (an
/// image's rescue map, or a read earlier in this run); live files too.
inline constexpr uint8_t ConditionUnreadable = 3;

/// Common base of the folder and file objects, so that one list owns both.
class TObject {
 public:
  virtual ~TObject() = default;
};

/// Children of a folder, owned.
using TObjectList = std::vector<std::unique_ptr<TObject>>;

class TCustomFile : public TObject {
 public:
  /// Copies Name, Drive, State, Condition, Parent.
  virtual void CopyTo(TCustomFile& target) const;
  /// Sets `Name` (UTF-8); nothing is written to the drive. Always true.
  virtual bool Rename(const std::string& newName) = 0;
  /// Display names of the folders from below `top` (nullptr: from the top folder)
  /// down to the parent, joined by "\"; empty when the parent is `top`.
  virtual void GetPath(const TCustomDirectory* top, std::string& path) const = 0;
  /// Refreshes caption, Size and Cluster of a row that already has its five sub-items.
  virtual void UpdateListItem(TListItem& item) const = 0;

  bool IsDeleted() const { return (State & StateDeleted) != 0; }

  std::string Name;   ///< stored name, UTF-8 (a deleted short name starts with the raw byte 0xE5)
  uint64_t Size = 0;  ///< bytes; FAT's entries hold 32 bits, exFAT's 64
  TFATdrive* Drive = nullptr;  ///< not owned
  uint8_t State = StateLive;
  uint8_t Condition = ConditionNone;
  /// What a check of the file's content found, shown in place of "good" or
  /// "poor" ("rebuilt from 2 fragments", "damaged from byte N"); empty: none.
  std::string ConditionNote;
  TFATDirectory* Parent = nullptr;  ///< not owned
};

class TFATFile : public TCustomFile {
 public:
  /// Copies everything, base fields included; `target` should be a TFATFile.
  void CopyTo(TCustomFile& target) const override;
  bool Rename(const std::string& newName) override;
  void GetPath(const TCustomDirectory* top, std::string& path) const override;
  void UpdateListItem(TListItem& item) const override;

  uint8_t Attributes = 0;
  uint32_t FirstCluster = 0;
  uint16_t Time = 0;        ///< DOS time
  uint16_t Date = 0;        ///< DOS date
  uint16_t AccessDate = 0;  ///< DOS date of the last access; 0 none
  /// The size is a guess (the lost file setting), not one the file's own format
  /// gave: the lists mark it.
  bool SizeEstimated = false;
  /// Where the name came from: an entry, or for a file found by its type its
  /// first cluster or what the file records of itself (a photo's date taken).
  uint8_t NameFrom = NameFromEntry;
  /// A file rebuilt from fragments: its clusters, which its reads follow.
  std::vector<TClusterRun> Fragments;
  /// exFAT only: what the entry set adds (diskfs/Exfat.h).
  std::shared_ptr<const TExfatEntryInfo> Exfat;
};

class TCustomDirectory : public TObject {
 public:
  TCustomDirectory() = default;
  /// Frees the loaded children.
  ~TCustomDirectory() override;
  TCustomDirectory(const TCustomDirectory&) = delete;
  TCustomDirectory& operator=(const TCustomDirectory&) = delete;

  /// Copies Name, Drive, TreeFilled, State, Condition, Parent. The children are not
  /// shared: the copy's list stays as it was (a fresh copy has none, i.e. unloaded).
  virtual void CopyTo(TCustomDirectory& target) const;
  /// Frees every child and empties the list; nothing when `Children` is none.
  virtual void ClearChildren();
  /// Display names from below `top` (nullptr: from the top folder) down to this
  /// folder, joined by "\"; empty when this is `top`.
  virtual void GetPath(const TCustomDirectory* top, std::string& path) const = 0;
  /// Sets `Name`; always true.
  virtual bool Rename(const std::string& newName) = 0;
  /// Adds a node per child folder below `node` (loading the children first when
  /// needed) and sets `TreeFilled`. Nothing when the node has no object or
  /// `TreeFilled` is set. Errors show "Error: ..." and leave `TreeFilled` false.
  virtual void AddTreeChildren(ITreeView& tree, TTreeNodeId node, bool deletedMode) = 0;
  virtual void UpdateListItem(TListItem& item) const = 0;
  /// Clears the list and adds one row per child (loading them first when needed), sorted.
  virtual void FillList(IListView& list, bool deletedMode) = 0;
  /// Folders before files (-1 / 1); else by column: 0 name and 5 type as text, 1
  /// size, 3 cluster and 4 condition by the row's values, 2 by calendar day (0
  /// when either is no date); see `CompareListRows`.
  virtual int CompareItems(const TListItem& item1, const TListItem& item2, int column) const = 0;
  /// True when the children are loaded and hold a folder; never reads the drive.
  virtual bool HasSubfolders() const = 0;

  bool IsDeleted() const { return (State & StateDeleted) != 0; }

  std::string Name;            ///< stored name, or "Root", "Deleted", "Lost", "Searched"
  TFATdrive* Drive = nullptr;  ///< not owned
  bool TreeFilled = false;
  uint8_t State = StateLive;
  uint8_t Condition = ConditionNone;
  /// Loaded children, owned; nullptr = not loaded.
  std::unique_ptr<TObjectList> Children;
  TFATDirectory* Parent = nullptr;  ///< nullptr for the four top folders
};

/// Sorts list rows (stable) by a column and direction in the order the folders'
/// `CompareItems` gives; rows without an object, and pairs whose first row has no
/// parent folder, compare equal. Each row's key is taken once.
void SortListItems(std::vector<TListItem>& rows, int column, bool ascending);

/// Called for each child by `ForEachChild`; false stops the visit.
using TChildVisitor = std::function<bool(TObject& child, void* userData)>;

class TFATDirectory : public TCustomDirectory {
 public:
  /// Copies the base fields, Time, Date, RootAreaSector, FirstCluster and the
  /// fragment fields.
  void CopyTo(TCustomDirectory& target) const override;
  void GetPath(const TCustomDirectory* top, std::string& path) const override;
  bool Rename(const std::string& newName) override;
  void AddTreeChildren(ITreeView& tree, TTreeNodeId node, bool deletedMode) override;
  void UpdateListItem(TListItem& item) const override;
  void FillList(IListView& list, bool deletedMode) override;
  int CompareItems(const TListItem& item1, const TListItem& item2, int column) const override;
  bool HasSubfolders() const override;

  /// Visits the children in order (loading and afterwards unloading a folder that
  /// was not loaded); with `recursive`, each child folder's children right after
  /// that folder. False when a visit said stop, else true (also for folders that
  /// cannot be read). Iterative; a folder whose first cluster is already on the
  /// current path (a directory containing itself) is visited but not entered.
  /// A folder more than `maxDepth` levels below this one is visited but not
  /// entered either, and counted in `tooDeep` when it is given.
  virtual bool ForEachChild(const TChildVisitor& visitor, bool includeDeleted, void* userData,
                            bool recursive, bool deletedFilesOnly, size_t maxDepth = SIZE_MAX,
                            size_t* tooDeep = nullptr);

  /// Reads the directory into a new `Children` list. Precondition: `Children` is none.
  /// Normal mode: live folders and files. Deleted mode (`includeDeleted`): every live
  /// folder, deleted folders that still start with "." and "..", and deleted files
  /// (all files too unless `deletedFilesOnly`). A fragment, a folder of a lost tree
  /// and a deleted folder read as in deleted mode with all files, in either mode;
  /// every entry of a deleted folder is deleted in effect, whatever its first byte.
  void LoadChildren(bool includeDeleted, bool deletedFilesOnly);
  /// A cursor at the start of this folder's records (its run for a fragment).
  TDirCursor StartCursor() const;
  /// True when the directory on the drive holds a folder entry other than "." and "..".
  bool ScanForSubfolders(bool deletedMode);
  /// Lists live and deleted entries, all files, whatever the mode: a fragment, a
  /// deleted folder, a folder of a lost tree.
  bool ListsAllEntries() const;
  /// This folder was found by the lost data search or lies in a tree it found.
  bool LostTreeHere() const;
  /// Appends `child` (setting its Parent to this folder), creating the list when
  /// none; returns the child.
  TObject* AddChild(std::unique_ptr<TObject> child);

  uint32_t FirstCluster = 0;    ///< 0: a root area at RootAreaSector, or Lost/Searched
  uint32_t RootAreaSector = 0;  ///< drive-relative, when FirstCluster is 0
  /// A directory fragment found by the lost data search: its blocks are this many
  /// consecutive clusters from FirstCluster, and it lists live and deleted entries
  /// in either mode. 0 for every other folder.
  uint32_t RunClusters = 0;
  /// First clusters of a fragment's entries that another lost tree lists; they are
  /// left out of it. Sorted.
  std::vector<uint32_t> HiddenClusters;
  /// Lies in a tree that the lost data search found (below a folder of `State`
  /// lost): it lists its deleted entries beside its live ones.
  bool InLostTree = false;
  uint16_t Time = 0;
  uint16_t Date = 0;
  uint16_t AccessDate = 0;  ///< DOS date of the last access; 0 none
  /// A file rebuilt from fragments: its clusters, which its reads follow.
  std::vector<TClusterRun> Fragments;
  /// exFAT only: what the entry set adds (diskfs/Exfat.h).
  std::shared_ptr<const TExfatEntryInfo> Exfat;
};

/// True when the directory at `cluster` (or, with cluster 0, at the drive-relative
/// root-area `sector`) begins with a "." and a ".." directory entry.
bool IsSubdirectoryStart(TFATdrive& drive, uint32_t cluster, uint32_t sector);

/// The object's display name (files and folders); empty for other objects.
std::string DisplayNameOf(const TObject& object);
/// Parent folder of a file or folder object; nullptr for others.
TFATDirectory* ParentOf(const TObject& object);
