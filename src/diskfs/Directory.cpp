// Folder and file objects: directory loading in normal and deleted mode, tree
// nodes, list rows and their order, paths and the recursive visit.
#include "diskfs/Directory.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "common/Platform.h"
#include "diskfs/Drive.h"
#include "diskfs/Exfat.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "views/Rows.h"
#include "views/Tree.h"

namespace {

// Deleted entries are "good" when every cluster that their read takes is still
// free in FAT copy 1; a folder is judged by its first cluster.
uint8_t DeletedCondition(TFATdrive& drive, uint32_t firstCluster, uint64_t size, uint8_t choice) {
  const TClusterTally tally = TallyClusters(drive, firstCluster, size, choice);
  return tally.AllFree() ? ConditionGood : ConditionPoor;
}

// A live entry shows no condition; a deleted one is good unless judged poor.
// Either shows unreadable sectors under its data.
TRowCondition RowCondition(uint8_t state, uint8_t condition) {
  if (condition == ConditionUnreadable) return TRowCondition::Unreadable;
  // A live exFAT set that fails its checksum is poor too.
  if ((state & StateDeleted) == 0)
    return condition == ConditionPoor ? TRowCondition::Poor : TRowCondition::None;
  return condition == ConditionPoor ? TRowCondition::Poor : TRowCondition::Good;
}

// A lost folder or found file that no entry dated has no date, not 1980's.
void SetItemDate(TListItem& item, uint8_t state, uint16_t time, uint16_t date) {
  if (state == StateLost && time == 0 && date == 0)
    ClearRowDate(item);
  else
    SetRowDate(item, time, date);
}

TListItem MakeListItem(TObject& object) {
  if (auto* folder = dynamic_cast<TFATDirectory*>(&object)) {
    TListItem item =
        NewListRow(&object, TRowKind::Folder, DisplayName(folder->Name), folder->IsDeleted());
    SetItemDate(item, folder->State, folder->Time, folder->Date);
    SetRowCluster(item, folder->FirstCluster);
    SetRowCondition(item, RowCondition(folder->State, folder->Condition));
    SetRowType(item, folder->Name, true);
    return item;
  }
  if (auto* file = dynamic_cast<TFATFile*>(&object)) {
    TListItem item =
        NewListRow(&object, TRowKind::File, DisplayName(file->Name), file->IsDeleted());
    SetRowSize(item, file->Size, file->SizeEstimated);
    SetItemDate(item, file->State, file->Time, file->Date);
    SetRowCluster(item, file->FirstCluster);
    SetRowCondition(item, RowCondition(file->State, file->Condition));
    if (!file->ConditionNote.empty()) item.SubItems[ColumnCondition - 1] = file->ConditionNote;
    SetRowType(item, file->Name, false);
    return item;
  }
  return NewListRow(&object, TRowKind::Other, "", false);
}

// Where a directory's records start: its first cluster, or its root-area sector.
TDirKey DirectoryKey(const TFATDirectory& folder) {
  return DirectoryKeyOf(folder.FirstCluster, folder.RootAreaSector);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

void TCustomFile::CopyTo(TCustomFile& target) const {
  target.Name = Name;
  target.Drive = Drive;
  target.State = State;
  target.Condition = Condition;
  target.ConditionNote = ConditionNote;
  target.Parent = Parent;
}

void TFATFile::CopyTo(TCustomFile& target) const {
  TCustomFile::CopyTo(target);
  target.Size = Size;
  if (auto* file = dynamic_cast<TFATFile*>(&target)) {
    file->Attributes = Attributes;
    file->FirstCluster = FirstCluster;
    file->Time = Time;
    file->Date = Date;
    file->AccessDate = AccessDate;
    file->SizeEstimated = SizeEstimated;
    file->NameFrom = NameFrom;
    file->Fragments = Fragments;
    file->Exfat = Exfat;
  }
}

// Changes the name in memory only; nothing is written to the drive. Rows already shown keep the
// old caption until `UpdateListItem` runs.
bool TFATFile::Rename(const std::string& newName) {
  Name = newName;
  return true;
}

// Gives the path of the folder that holds the file, without the file's own name. It is empty when
// there is no parent or the parent is `top`.
void TFATFile::GetPath(const TCustomDirectory* top, std::string& path) const {
  path.clear();
  if (Parent != nullptr) Parent->GetPath(top, path);
}

void TFATFile::UpdateListItem(TListItem& item) const {
  if (item.SubItems.size() < SubItemCount) item.SubItems.resize(SubItemCount);
  item.Caption = DisplayName(Name);
  SetRowSize(item, Size, SizeEstimated);
  SetRowCluster(item, FirstCluster);
}

// ---------------------------------------------------------------------------
// Folders

TCustomDirectory::~TCustomDirectory() {
  TCustomDirectory::ClearChildren();
}

void TCustomDirectory::CopyTo(TCustomDirectory& target) const {
  target.Name = Name;
  target.Drive = Drive;
  // The copy does not share the children; its node must be filled anew.
  target.TreeFilled = target.Children != nullptr && TreeFilled;
  target.State = State;
  target.Condition = Condition;
  target.Parent = Parent;
}

void TCustomDirectory::ClearChildren() {
  if (!Children) return;
  // Freed one by one from a work list: a deeply loaded tree must not recurse
  // through the destructors.
  TObjectList pending;
  // After the swap `Children` is an empty list, not null, so the folder still counts as loaded. To
  // have it read again, the pointer itself must be reset, as `ForEachChild` does when it leaves a
  // folder.
  pending.swap(*Children);
  while (!pending.empty()) {
    std::unique_ptr<TObject> item = std::move(pending.back());
    pending.pop_back();
    auto* folder = dynamic_cast<TCustomDirectory*>(item.get());
    if (folder != nullptr && folder->Children) {
      // Grandchildren move to the work list before `item` is freed at the end of this round, so
      // the folder's destructor finds an empty list and goes no deeper.
      for (auto& child : *folder->Children) pending.push_back(std::move(child));
      folder->Children->clear();
    }
  }
}

void TFATDirectory::CopyTo(TCustomDirectory& target) const {
  TCustomDirectory::CopyTo(target);
  if (auto* folder = dynamic_cast<TFATDirectory*>(&target)) {
    folder->Time = Time;
    folder->Date = Date;
    folder->AccessDate = AccessDate;
    folder->RootAreaSector = RootAreaSector;
    folder->FirstCluster = FirstCluster;
    folder->RunClusters = RunClusters;
    folder->HiddenClusters = HiddenClusters;
    folder->InLostTree = InLostTree;
    folder->Exfat = Exfat;
  }
}

void TFATDirectory::GetPath(const TCustomDirectory* top, std::string& path) const {
  path.clear();
  if (this == top) return;
  // Names are gathered first and joined once: prepending each one would cost the
  // square of the depth, which a deeply nested damaged tree makes a hang.
  std::vector<std::string> names{DisplayName(Name)};
  for (const TFATDirectory* folder = Parent; folder != nullptr && folder != top;
       folder = folder->Parent) {
    names.push_back(DisplayName(folder->Name));
  }
  // Names were gathered from the inside out, so they are joined in reverse. For B inside A inside
  // the root, with the root as `top`, the names are {B, A} and the path is "A\B"; with a null
  // `top` the root's name comes first as well.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += '\\';
    path += *it;
  }
}

bool TFATDirectory::Rename(const std::string& newName) {
  Name = newName;
  return true;
}

// Takes ownership and sets the parent link. The returned pointer stays valid while the list grows,
// because the list stores owning pointers and moving those does not move the objects.
TObject* TFATDirectory::AddChild(std::unique_ptr<TObject> child) {
  if (auto* file = dynamic_cast<TCustomFile*>(child.get())) file->Parent = this;
  if (auto* folder = dynamic_cast<TCustomDirectory*>(child.get())) folder->Parent = this;
  if (!Children) Children = std::make_unique<TObjectList>();
  Children->push_back(std::move(child));
  return Children->back().get();
}

TDirCursor TFATDirectory::StartCursor() const {
  // A fragment is read as a fixed run of clusters from its first one; other folders start from
  // their cluster or root-area sector. Without a drive the cursor is a default one, and both
  // callers check for the drive before reading from it.
  if (RunClusters != 0 && Drive != nullptr) return Drive->StartRunCursor(FirstCluster, RunClusters);
  return Drive != nullptr ? Drive->StartDirCursor(FirstCluster, RootAreaSector) : TDirCursor{};
}

bool TFATDirectory::ListsAllEntries() const {
  return RunClusters != 0 || IsDeleted() || LostTreeHere();
}

bool TFATDirectory::LostTreeHere() const {
  return InLostTree || State == StateLost;
}

void TFATDirectory::LoadChildren(bool includeDeleted, bool deletedFilesOnly) {
  auto list = std::make_unique<TObjectList>();
  // A fragment and a lost tree have no other way to show their deleted entries.
  // A folder that was deleted took everything in it along: its entries need not
  // carry the mark (Windows leaves them as they were), and all of them are listed.
  const bool inDeletedFolder = IsDeleted();
  const bool inLostTree = LostTreeHere();
  if (ListsAllEntries()) {
    includeDeleted = true;
    deletedFilesOnly = false;
  }
  if (Drive != nullptr && Drive->IsExfat()) {
    LoadExfatChildren(*this, includeDeleted, deletedFilesOnly, *list);
  } else if (Drive != nullptr) {
    TFATdrive& drive = *Drive;
    // A lost tree's files are read by consecutive clusters, the others as
    // deleted files are; their condition judges that read.
    const uint8_t deletedRead = inLostTree ? 0 : DeletedReadPreset(drive);
    TDirCursor cursor = StartCursor();
    std::string name;
    TDirEntry entry{};
    while (drive.GetNextEntry(cursor, includeDeleted, name, entry)) {
      try {
        const uint8_t attributes = EntryAttributes(entry);
        const bool deleted = entry[0] == DeletedMarker || inDeletedFolder;
        const uint32_t firstCluster = EntryFirstCluster(entry);
        if (!HiddenClusters.empty() &&
            std::binary_search(HiddenClusters.begin(), HiddenClusters.end(), firstCluster)) {
          continue;
        }
        if ((attributes & AttrDirectory) != 0) {
          if (name == "." || name == "..") continue;
          // The record reader's cursor is kept apart, so this look-ahead is safe.
          if (deleted && !IsSubdirectoryStart(drive, firstCluster, 0)) continue;
          auto folder = std::make_unique<TFATDirectory>();
          folder->Drive = Drive;
          folder->FirstCluster = firstCluster;
          folder->Name = name;
          folder->Parent = this;
          folder->Time = EntryTime(entry);
          folder->Date = EntryDate(entry);
          folder->AccessDate = EntryAccessDate(entry);
          folder->InLostTree = inLostTree;
          if (deleted) {
            folder->State = StateDeleted;
            folder->Condition = DeletedCondition(drive, firstCluster, 0, deletedRead);
          }
          list->push_back(std::move(folder));
        } else if ((attributes & AttrVolumeLabel) == 0 || IsLabelWithData(entry)) {
          if (includeDeleted && deletedFilesOnly && !deleted) continue;
          auto file = std::make_unique<TFATFile>();
          file->Drive = Drive;
          file->FirstCluster = firstCluster;
          file->Attributes = attributes;
          file->Size = EntryFileSize(entry);
          file->Time = EntryTime(entry);
          file->Date = EntryDate(entry);
          file->AccessDate = EntryAccessDate(entry);
          file->Name = name;
          file->Parent = this;
          if (deleted) {
            file->State = StateDeleted;
            file->Condition = DeletedCondition(drive, firstCluster, file->Size, deletedRead);
          }
          if (drive.TouchesKnownUnreadable(*file, deleted ? deletedRead : drive.FatChoice))
            file->Condition = ConditionUnreadable;
          list->push_back(std::move(file));
        }
      } catch (const std::exception&) {
        // One entry that cannot be taken does not end the directory.
      }
    }
  }
  Children = std::move(list);
}

bool TFATDirectory::ScanForSubfolders(bool deletedMode) {
  if (Drive == nullptr) return false;
  if (Drive->IsExfat()) return ExfatFolderHoldsFolders(*this, deletedMode);
  TDirCursor cursor = StartCursor();
  std::string name;
  TDirEntry entry{};
  while (Drive->GetNextEntry(cursor, deletedMode || ListsAllEntries(), name, entry)) {
    if ((EntryAttributes(entry) & AttrDirectory) != 0 && name != "." && name != "..") return true;
  }
  return false;
}

// Looks only at children already loaded and never reads the drive, unlike `ScanForSubfolders`.
bool TFATDirectory::HasSubfolders() const {
  if (!Children) return false;
  for (const auto& child : *Children) {
    if (dynamic_cast<const TFATDirectory*>(child.get()) != nullptr) return true;
  }
  return false;
}

void TFATDirectory::AddTreeChildren(ITreeView& tree, TTreeNodeId node, bool deletedMode) {
  if (tree.NodeObject(node) == nullptr || TreeFilled) return;
  tree.BeginUpdate();
  try {
    if (!Children) LoadChildren(deletedMode, true);
    if (Children) {
      for (const auto& child : *Children) {
        auto* folder = dynamic_cast<TFATDirectory*>(child.get());
        if (folder == nullptr) continue;
        const bool deleted = folder->IsDeleted();
        tree.AddNode(node, FolderNode(deleted ? DisplayName(folder->Name) : folder->Name, deleted,
                                      folder, folder->ScanForSubfolders(deletedMode)));
      }
    }
    tree.SortChildren(node);
    TreeFilled = true;
  } catch (const std::exception& error) {
    TreeFilled = false;
    ShowMessageBox(TMsgKind::Error, TMsgButtons::Ok, "Error",
                   std::string("Error: ") + error.what());
  }
  tree.EndUpdate();
}

void TFATDirectory::UpdateListItem(TListItem& item) const {
  if (item.SubItems.size() < SubItemCount) item.SubItems.resize(SubItemCount);
  item.Caption = DisplayName(Name);
  ClearRowSize(item);
  SetRowCluster(item, FirstCluster);
}

void TFATDirectory::FillList(IListView& list, bool deletedMode) {
  list.Clear();
  // Comes before the status bar lock and the update bracket, so an exception from loading leaves
  // neither of them open.
  if (!Children) LoadChildren(deletedMode, true);
  if (!Children) return;
  list.LockStatusBar();
  list.BeginUpdate();
  try {
    for (const auto& child : *Children) list.AddItem(MakeListItem(*child));
    list.Sort();
  } catch (const std::exception&) {
    // The rows added so far stay; the brackets close below.
  }
  list.EndUpdate();
  list.UnlockStatusBar();
}

int TFATDirectory::CompareItems(const TListItem& item1, const TListItem& item2, int column) const {
  return CompareListRows(item1, item2, column);
}

void SortListItems(std::vector<TListItem>& rows, int column, bool ascending) {
  SortListRows(rows, column, ascending,
               [](const TListItem& row) { return ParentOf(*row.Object) != nullptr; });
}

bool TFATDirectory::ForEachChild(const TChildVisitor& visitor, bool includeDeleted, void* userData,
                                 bool recursive, bool deletedFilesOnly, size_t maxDepth,
                                 size_t* tooDeep) {
  struct TFrame {
    TFATDirectory* Folder;
    size_t Next;
    bool LoadedHere;
  };
  std::vector<TFrame> stack;
  // Each directory (by its first cluster or root-area sector) is entered once per
  // visit, so a directory that contains itself, or chains that meet, cannot loop.
  std::set<std::pair<uint32_t, uint32_t>> entered;
  const auto enter = [&](TFATDirectory* folder) {
    bool loadedHere = false;
    if (!folder->Children) {
      folder->LoadChildren(includeDeleted, deletedFilesOnly);
      loadedHere = true;
    }
    if (const auto key = DirectoryKey(*folder); key != std::pair<uint32_t, uint32_t>{0, 0}) {
      entered.insert(key);
    }
    stack.push_back({folder, 0, loadedHere});
  };
  const auto leave = [&] {
    const TFrame frame = stack.back();
    stack.pop_back();
    if (frame.LoadedHere) {
      frame.Folder->ClearChildren();
      frame.Folder->Children.reset();
    }
  };

  enter(this);
  bool result = true;
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (!frame.Folder->Children || frame.Next >= frame.Folder->Children->size()) {
      leave();
      continue;
    }
    TObject& child = *(*frame.Folder->Children)[frame.Next++];
    if (!visitor(child, userData)) {
      result = false;
      break;
    }
    if (!recursive) continue;
    auto* folder = dynamic_cast<TFATDirectory*>(&child);
    if (folder == nullptr) continue;
    if (entered.count(DirectoryKey(*folder)) != 0) continue;
    if (stack.size() > maxDepth) {
      if (tooDeep) ++*tooDeep;
      continue;
    }
    enter(folder);
  }
  while (!stack.empty()) leave();
  return result;
}

// Reads the first two raw records through a cursor of its own and wants "." and then "..", both
// with the directory attribute. A read failure or fewer than two records answers false.
// `LoadChildren` relies on this to drop deleted folders whose cluster no longer holds a directory.
bool IsSubdirectoryStart(TFATdrive& drive, uint32_t cluster, uint32_t sector) {
  TDirCursor cursor = drive.StartDirCursor(cluster, sector);
  TDirEntry first{};
  TDirEntry second{};
  if (!drive.GetNextRecord(cursor, first) || !drive.GetNextRecord(cursor, second)) return false;
  return (EntryAttributes(first) & AttrDirectory) != 0 &&
         (EntryAttributes(second) & AttrDirectory) != 0 && ShortNameOf(&first[DIR_Name]) == "." &&
         ShortNameOf(&second[DIR_Name]) == "..";
}

std::string DisplayNameOf(const TObject& object) {
  if (const auto* file = dynamic_cast<const TCustomFile*>(&object)) return DisplayName(file->Name);
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&object)) {
    return DisplayName(folder->Name);
  }
  return "";
}

// Null for an object without a parent as well as for one that is neither file nor folder.
TFATDirectory* ParentOf(const TObject& object) {
  if (const auto* file = dynamic_cast<const TCustomFile*>(&object)) return file->Parent;
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&object)) return folder->Parent;
  return nullptr;
}
