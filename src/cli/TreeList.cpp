// The tree walk behind `ls -r` and `find-lost -r`.
#include "cli/TreeList.h"

#include <deque>
#include <iostream>
#include <set>
#include <utility>

#include "cli/Cli.h"
#include "cli/ListView.h"
#include "cli/Source.h"
#include "views/Columns.h"

namespace {

/// Which directory a folder reads: its first cluster, or a root-area sector;
/// {0, 0} when it has none.
TDirKey KeyOf(const TFATDirectory& folder) {
  return DirectoryKeyOf(folder.FirstCluster, folder.RootAreaSector);
}

}  // namespace

uint8_t StateOf(const TObject* object) {
  if (auto* file = dynamic_cast<const TCustomFile*>(object)) return file->State;
  if (auto* folder = dynamic_cast<const TCustomDirectory*>(object)) return folder->State;
  return StateLive;
}

void TTreeLister::List(TFATDirectory& start, const std::string& startPath) {
  struct TFrame {
    std::vector<TListItem> Items;
    size_t Next = 0;
    std::string Path;
    std::string Relative;
    TDirKey Key;
  };
  // The stack holds one frame per level, so the depth of a damaged or hostile
  // tree never reaches the call stack.
  std::vector<TFrame> stack;
  std::set<TDirKey> onPath;
  auto enter = [&](TFATDirectory& folder, std::string path, std::string relative) {
    TCliListView list;
    folder.FillList(list, DeletedMode);
    TFrame frame;
    frame.Items = std::move(list.Items);
    frame.Path = std::move(path);
    frame.Relative = std::move(relative);
    frame.Key = KeyOf(folder);
    if (frame.Key != TDirKey{0, 0}) onPath.insert(frame.Key);
    stack.push_back(std::move(frame));
  };
  if (Interrupted()) return;
  enter(start, startPath, "");
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Next >= frame.Items.size() || Interrupted()) {
      onPath.erase(frame.Key);
      stack.pop_back();
      continue;
    }
    TListItem& item = frame.Items[frame.Next++];
    TTreeRow row;
    auto* folder = dynamic_cast<TFATDirectory*>(item.Object);
    row.IsFolder = folder != nullptr;
    row.State = StateOf(item.Object);
    row.Path = frame.Path + "/" + item.Caption;
    row.RelativeName = frame.Relative.empty() ? item.Caption : frame.Relative + "/" + item.Caption;
    row.Item = std::move(item);  // the frame's copy is not looked at again
    Rows.push_back(std::move(row));
    if (!Recursive || folder == nullptr) continue;
    const std::string& childPath = Rows.back().Path;
    const std::string& childRelative = Rows.back().RelativeName;
    auto& child = *folder;
    const TDirKey key = KeyOf(child);
    if (key == TDirKey{0, 0} || onPath.count(key) != 0) continue;
    if (stack.size() > MaxListDepth) {
      ++TooDeep;
      continue;
    }
    // `frame` is not used after this: the push may move it.
    enter(child, childPath, childRelative);
  }
}

std::vector<std::string> ListHeadTexts() {
  std::vector<std::string> head;
  for (const TListColumn& column : ListColumns()) head.push_back(column.Caption);
  return head;
}

std::vector<bool> ListRightAligned() {
  std::vector<bool> right;
  for (const TListColumn& column : ListColumns()) right.push_back(column.Numeric);
  return right;
}

void PrintTreeRows(const std::vector<TTreeRow>& rows) {
  static const std::vector<std::string> head = ListHeadTexts();
  static const std::vector<bool> rightAligned = ListRightAligned();
  constexpr size_t Columns = ListColumnCount;
  // Cells are printed from the rows where they are printable as they stand; the
  // few others get a printable copy, kept where the deque does not move them.
  std::deque<std::string> shown;
  std::vector<const std::string*> cells;
  cells.reserve(rows.size() * Columns);
  const auto add = [&](const std::string& text) {
    if (IsPrintable(text)) {
      cells.push_back(&text);
    } else {
      cells.push_back(&shown.emplace_back(Printable(text)));
    }
  };
  for (const TTreeRow& row : rows) {
    add(row.IsFolder ? shown.emplace_back(row.RelativeName + "/") : row.RelativeName);
    for (size_t i = 1; i < Columns; ++i) add(CellText(row.Item, int(i)));
  }
  PrintCells(
      rows.size() + 1, Columns,
      [&cells](size_t row, size_t column) -> const std::string& {
        return row == 0 ? head[column] : *cells[(row - 1) * Columns + column];
      },
      rightAligned);
}

bool ReportTooDeep(size_t tooDeep) {
  if (tooDeep == 0) return false;
  std::cerr << "tolvane-cli: " << tooDeep << (tooDeep == 1 ? " folder lies" : " folders lie")
            << " deeper than " << MaxListDepth << " levels: listed, not entered\n";
  return true;
}
