// Test doubles for the drive and folder tests: a message recorder, tree and list
// sinks that keep what they were given, and small walks over loaded folders.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/Platform.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "views/Views.h"

/// Records every message box; answers Abort to read errors, else OK.
class TMessageRecorder : public IMessages {
 public:
  // Installs itself as the receiver of messages for as long as it lives. The destructor sets null
  // and does not put back an earlier receiver, so two recorders must not overlap.
  TMessageRecorder() { SetMessages(this); }
  ~TMessageRecorder() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                  const std::string& text) override {
    Shown.push_back({kind, caption, text});
    // The button set alone picks the answer; kind, caption and text are only stored.
    return buttons == TMsgButtons::AbortRetryIgnore ? TMsgResult::Abort : TMsgResult::Ok;
  }
  struct TShown {
    TMsgKind Kind;
    std::string Caption;
    std::string Text;
  };
  std::vector<TShown> Shown;
};

// Keeps the tree as a flat list in order of adding. Nodes are never removed, so an id stays valid
// for the sink's life.
class TRecordingTree : public ITreeView {
 public:
  struct TNode {
    TTreeNodeId Parent = 0;
    TTreeNodeData Data;
  };
  TTreeNodeId AddNode(TTreeNodeId parent, const TTreeNodeData& node) override {
    Nodes.push_back({parent, node});
    // The size after the push is the id: the first node gets 1, which leaves 0 free to mean no
    // node.
    return Nodes.size();
  }
  TCustomDirectory* NodeObject(TTreeNodeId node) override {
    // Id n sits at index n - 1. With three nodes, ids 1 to 3 are found, while 0 and 4 give
    // nullptr.
    return node == 0 || node > Nodes.size() ? nullptr : Nodes[node - 1].Data.Object;
  }
  void BeginUpdate() override { ++Depth; }
  void EndUpdate() override { --Depth; }
  // Only counts the request, so ChildCaptions still returns captions in order of adding.
  void SortChildren(TTreeNodeId) override { ++Sorts; }
  std::vector<std::string> ChildCaptions(TTreeNodeId parent) const {
    std::vector<std::string> captions;
    for (const auto& node : Nodes) {
      if (node.Parent == parent) captions.push_back(node.Data.Caption);
    }
    return captions;
  }
  std::vector<TNode> Nodes;
  // Back at 0 once each BeginUpdate has met its EndUpdate.
  int Depth = 0;
  int Sorts = 0;
};

class TRecordingList : public IListView {
 public:
  void AddColumn(const TListColumn& column) override { Columns.push_back(column); }
  void Clear() override { Items.clear(); }
  void BeginUpdate() override { ++Depth; }
  void EndUpdate() override { --Depth; }
  void AddItem(TListItem item) override { Items.push_back(std::move(item)); }
  void Sort() override {
    // Rows that compare equal keep their order of adding. The left row's parent folder does the
    // comparing, and each row compared needs an Object, since it is dereferenced.
    std::stable_sort(Items.begin(), Items.end(), [this](const TListItem& a, const TListItem& b) {
      TFATDirectory* parent = ParentOf(*a.Object);
      return parent != nullptr && parent->CompareItems(a, b, SortColumn) < 0;
    });
  }
  std::vector<TObject*> SelectedObjects() override { return {}; }
  void LockStatusBar() override { ++Locks; }
  void UnlockStatusBar() override { --Locks; }

  std::vector<TListColumn> Columns;
  std::vector<TListItem> Items;
  int SortColumn = 0;
  int Depth = 0;
  int Locks = 0;
};

/// The loaded child of `folder` with this stored name, or nullptr.
template <typename T>
T* ChildNamed(TCustomDirectory& folder, const std::string& name) {
  // Children is null until the folder is loaded; the search does not load it.
  if (!folder.Children) return nullptr;
  for (const auto& child : *folder.Children) {
    // The cast lets T tell a file from a folder of the same name. The result still belongs to the
    // folder.
    auto* typed = dynamic_cast<T*>(child.get());
    if (typed != nullptr && typed->Name == name) return typed;
  }
  return nullptr;
}

/// Stored names of the loaded children, in list order.
inline std::vector<std::string> ChildNames(const TCustomDirectory& folder) {
  std::vector<std::string> names;
  if (!folder.Children) return names;
  for (const auto& child : *folder.Children) {
    if (auto* file = dynamic_cast<TCustomFile*>(child.get())) names.push_back(file->Name);
    if (auto* dir = dynamic_cast<TCustomDirectory*>(child.get())) names.push_back(dir->Name);
  }
  return names;
}

/// Whether some log line contains `text`.
inline bool LogHas(const std::string& text) {
  const auto& lines = DebugLog().Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

/// Reads a whole file through the drive's chunked read, in chunks of `chunk` bytes.
inline std::vector<uint8_t> ReadWholeFile(TFATdrive& drive, uint32_t firstCluster, uint32_t size,
                                          uint8_t fatChoice, uint32_t chunk = 65536) {
  TFileReadState state;
  TFATdrive::InitFileRead(firstCluster, size, state);
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    uint32_t got = 0;
    // A failed read and the end of the data both stop here, so a caller notices a failure only by
    // a result shorter than expected.
    if (!drive.ReadFileData(state, chunk, got, fatChoice, buffer.data()) || got == 0) break;
    // Takes just the bytes delivered: if 40 arrive in a 100-byte buffer, the other 60 are left
    // over from before.
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  return bytes;
}
