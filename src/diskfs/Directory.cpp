// Folder and file objects: directory loading in normal and deleted mode, tree
// nodes, list rows and their order, paths and the recursive visit.
#include "diskfs/Directory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <numeric>
#include <set>
#include <utility>

#include "common/Format.h"
#include "common/Platform.h"
#include "diskfs/Drive.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "views/Columns.h"

namespace {

const char* ConditionText(uint8_t state, uint8_t condition) {
  if ((state & StateDeleted) == 0) return "";
  return condition == ConditionPoor ? "poor" : "good";
}

std::string TypeText(const std::string& storedName, uint32_t attributes) {
  std::string typeName;
  if (!GetShellTypeName(storedName, attributes, typeName)) return "";
  return typeName;
}

// Deleted entries are "good" when every cluster that their read takes is still
// free in FAT copy 1; a folder is judged by its first cluster.
uint8_t DeletedCondition(TFATdrive& drive, uint32_t firstCluster, uint32_t size, uint8_t choice) {
  const TClusterTally tally = TallyClusters(drive, firstCluster, size, choice);
  return tally.AllFree() ? ConditionGood : ConditionPoor;
}

// An estimated size shows as "~" and the number.
std::string SizeText(const TFATFile& file) {
  return (file.SizeEstimated ? "~" : "") + UIntToText(file.Size);
}

TListItem MakeListItem(TObject& object) {
  TListItem item;
  item.Object = &object;
  item.SubItems.resize(SubItemCount);
  if (auto* folder = dynamic_cast<TFATDirectory*>(&object)) {
    item.ImageIndex = folder->IsDeleted() ? ImageDeletedFolder : ImageFolder;
    item.Caption = DisplayName(folder->Name);
    item.SubItems[1] = DosDateTimeToText(folder->Time, folder->Date);
    item.SubItems[2] = UIntToText(folder->FirstCluster);
    item.SubItems[3] = ConditionText(folder->State, folder->Condition);
    item.SubItems[4] = TypeText(folder->Name, FileAttributeDirectory);
  } else if (auto* file = dynamic_cast<TFATFile*>(&object)) {
    item.ImageIndex = file->IsDeleted() ? ImageDeletedFile : ImageFile;
    item.Caption = DisplayName(file->Name);
    item.SubItems[0] = SizeText(*file);
    item.SubItems[1] = DosDateTimeToText(file->Time, file->Date);
    item.SubItems[2] = UIntToText(file->FirstCluster);
    item.SubItems[3] = ConditionText(file->State, file->Condition);
    item.SubItems[4] = TypeText(file->Name, FileAttributeNormal);
  }
  return item;
}

int Sign(long long value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Decimal text as a number; an empty text counts as 0, anything unreadable too.
unsigned long long NumberOf(const std::string& text) {
  if (text.empty()) return 0;
  // An estimated size sorts by its number.
  const char* start = text.c_str() + (text[0] == '~' ? 1 : 0);
  char* end = nullptr;
  const unsigned long long value = std::strtoull(start, &end, 10);
  return end != nullptr && *end == '\0' ? value : 0;
}

// "dd.mm.yyyy" at the start of the text as a day count key; false when it is no date.
bool CalendarKey(const std::string& text, long& key) {
  if (text.size() < 10 || text[2] != '.' || text[5] != '.') return false;
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int day = (text[0] - '0') * 10 + (text[1] - '0');
  const int month = (text[3] - '0') * 10 + (text[4] - '0');
  const int year =
      (text[6] - '0') * 1000 + (text[7] - '0') * 100 + (text[8] - '0') * 10 + (text[9] - '0');
  static const int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays = daysIn[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays) return false;
  key = (static_cast<long>(year) * 12 + month) * 31 + day;
  return true;
}

// Where a directory's records start: its first cluster, or its root-area sector.
std::pair<uint32_t, uint32_t> DirectoryKey(const TFATDirectory& folder) {
  if (folder.FirstCluster != 0) return {folder.FirstCluster, 0};
  return {0, folder.RootAreaSector};
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

void TCustomFile::CopyTo(TCustomFile& target) const {
  target.Name = Name;
  target.Drive = Drive;
  target.State = State;
  target.Condition = Condition;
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
  }
}

bool TFATFile::Rename(const std::string& newName) {
  Name = newName;
  return true;
}

void TFATFile::GetPath(const TCustomDirectory* top, std::string& path) const {
  path.clear();
  if (Parent != nullptr) Parent->GetPath(top, path);
}

void TFATFile::UpdateListItem(TListItem& item) const {
  if (item.SubItems.size() < SubItemCount) item.SubItems.resize(SubItemCount);
  item.Caption = DisplayName(Name);
  item.SubItems[0] = SizeText(*this);
  item.SubItems[2] = UIntToText(FirstCluster);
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
  pending.swap(*Children);
  while (!pending.empty()) {
    std::unique_ptr<TObject> item = std::move(pending.back());
    pending.pop_back();
    auto* folder = dynamic_cast<TCustomDirectory*>(item.get());
    if (folder != nullptr && folder->Children) {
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
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += '\\';
    path += *it;
  }
}

bool TFATDirectory::Rename(const std::string& newName) {
  Name = newName;
  return true;
}

TObject* TFATDirectory::AddChild(std::unique_ptr<TObject> child) {
  if (auto* file = dynamic_cast<TCustomFile*>(child.get())) file->Parent = this;
  if (auto* folder = dynamic_cast<TCustomDirectory*>(child.get())) folder->Parent = this;
  if (!Children) Children = std::make_unique<TObjectList>();
  Children->push_back(std::move(child));
  return Children->back().get();
}

TDirCursor TFATDirectory::StartCursor() const {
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
  if (Drive != nullptr) {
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
  TDirCursor cursor = StartCursor();
  std::string name;
  TDirEntry entry{};
  while (Drive->GetNextEntry(cursor, deletedMode || ListsAllEntries(), name, entry)) {
    if ((EntryAttributes(entry) & AttrDirectory) != 0 && name != "." && name != "..") return true;
  }
  return false;
}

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
        TTreeNodeData data;
        data.Object = folder;
        if (folder->IsDeleted()) {
          data.Caption = DisplayName(folder->Name);
          data.ImageIndex = ImageDeletedFolder;
          data.SelectedIndex = ImageDeletedFolder;
        } else {
          data.Caption = folder->Name;
          data.ImageIndex = ImageFolder;
          data.SelectedIndex = ImageFolder;
        }
        data.HasChildren = folder->ScanForSubfolders(deletedMode);
        tree.AddNode(node, data);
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
  item.SubItems[0].clear();
  item.SubItems[2] = UIntToText(FirstCluster);
}

void TFATDirectory::FillList(IListView& list, bool deletedMode) {
  list.Clear();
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
  return CompareFacts(SortFactsOf(item1, column), SortFactsOf(item2, column), column);
}

TFATDirectory::TSortFacts TFATDirectory::SortFactsOf(const TListItem& item, int column) {
  TSortFacts facts;
  facts.Folder = dynamic_cast<const TCustomDirectory*>(item.Object) != nullptr;
  facts.File = !facts.Folder && dynamic_cast<const TCustomFile*>(item.Object) != nullptr;
  facts.Text = &CellText(item, column);
  if (column == 1 || column == 3) facts.Number = NumberOf(*facts.Text);
  if (column == 2) facts.Dated = CalendarKey(*facts.Text, facts.Day);
  return facts;
}

int TFATDirectory::CompareFacts(const TSortFacts& facts1, const TSortFacts& facts2, int column) {
  // Folders before files.
  if (facts1.Folder != facts2.Folder) {
    if (facts1.Folder && facts2.File) return -1;
    if (facts2.Folder && facts1.File) return 1;
  }
  switch (column) {
    case 1:
    case 3:
      return facts1.Number < facts2.Number ? -1 : (facts1.Number > facts2.Number ? 1 : 0);
    case 2:
      if (!facts1.Dated || !facts2.Dated) return 0;
      return Sign(facts1.Day - facts2.Day);
    default:
      return Sign(std::strcoll(facts1.Text->c_str(), facts2.Text->c_str()));
  }
}

void SortListItems(std::vector<TListItem>& rows, int column, bool ascending) {
  // A pairwise compare would read and parse both rows at every step.
  struct TRowFacts {
    bool HasObject = false;
    bool HasParent = false;
    TFATDirectory::TSortFacts Facts;
  };
  std::vector<TRowFacts> facts(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TObject* object = rows[i].Object;
    facts[i].HasObject = object != nullptr;
    facts[i].HasParent = object != nullptr && ParentOf(*object) != nullptr;
    facts[i].Facts = TFATDirectory::SortFactsOf(rows[i], column);
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (!facts[a].HasObject || !facts[b].HasObject || !facts[a].HasParent) return false;
    const int result = TFATDirectory::CompareFacts(facts[a].Facts, facts[b].Facts, column);
    return (ascending ? result : -result) < 0;
  });
  std::vector<TListItem> sorted;
  sorted.reserve(rows.size());
  for (size_t index : order) sorted.push_back(std::move(rows[index]));
  rows.swap(sorted);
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

TFATDirectory* ParentOf(const TObject& object) {
  if (const auto* file = dynamic_cast<const TCustomFile*>(&object)) return file->Parent;
  if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&object)) return folder->Parent;
  return nullptr;
}
