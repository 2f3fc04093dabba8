// Sorting list rows by keys taken once per row keeps the order of the pairwise
// compare, for every column and direction, over rows like those real lists
// hold: folders and files, estimated sizes, dates that are no day, rows without
// an object or without a parent folder, many equal keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "diskfs/Directory.h"
#include "views/Rows.h"

namespace {

TEST(ListSort, KeyedSortKeepsThePairwiseOrder) {
  TFATDirectory parent;
  std::vector<std::unique_ptr<TObject>> objects;
  std::vector<TListItem> rows;
  std::mt19937 random(16);
  const auto pick = [&random](std::initializer_list<const char*> texts) {
    return std::string(*(texts.begin() + random() % texts.size()));
  };
  const auto pickOf = [&random](const auto& values) { return values[random() % values.size()]; };
  struct TSize {
    long long Value;  // -1: an empty cell, as a folder's
    bool Estimated;
  };
  const std::vector<TSize> sizes = {{0, false},    {12, false}, {1474560, true},
                                    {4096, false}, {-1, false}, {4294967295, false}};
  // DOS dates: 01.02.2003, none (00.00.1980), 31.12.2107, 29.02.2001 (no such
  // day), 15.06.1999, 29.02.2004.
  const std::vector<uint16_t> dates = {23 << 9 | 2 << 5 | 1,    0,
                                       127 << 9 | 12 << 5 | 31, 21 << 9 | 2 << 5 | 29,
                                       19 << 9 | 6 << 5 | 15,   24 << 9 | 2 << 5 | 29};
  const std::vector<uint16_t> times = {4 << 11 | 5 << 5, 0, 23 << 11 | 59 << 5};
  const std::vector<uint32_t> clusters = {2, 10, 3, 0, 65535};
  const std::vector<TRowCondition> conditions = {TRowCondition::None, TRowCondition::Good,
                                                 TRowCondition::Poor};
  for (int i = 0; i < 400; ++i) {
    TObject* object = nullptr;
    TRowKind kind = TRowKind::Other;
    const int which = int(random() % 10);
    if (which < 3) {
      auto folder = std::make_unique<TFATDirectory>();
      folder->Parent = &parent;
      object = folder.get();
      kind = TRowKind::Folder;
      objects.push_back(std::move(folder));
    } else if (which < 9) {
      auto file = std::make_unique<TFATFile>();
      // Some files have no parent folder, as a top folder's own row.
      file->Parent = i % 20 == 0 ? nullptr : &parent;
      object = file.get();
      kind = TRowKind::File;
      objects.push_back(std::move(file));
    }  // else a row without an object
    TListItem row =
        NewListRow(object, kind,
                   pick({"A.TXT", "b.txt", "_ELETED.DAT", "Zeta", "a.txt", "\xC3\x84RGER.DOC", ""}),
                   which % 2 == 0);
    const TSize size = pickOf(sizes);
    if (size.Value < 0)
      ClearRowSize(row);
    else
      SetRowSize(row, uint32_t(size.Value), size.Estimated);
    SetRowDate(row, pickOf(times), pickOf(dates));
    SetRowCluster(row, pickOf(clusters));
    SetRowCondition(row, pickOf(conditions));
    row.SubItems[4] = pick({"Text Document", "folder", "", "JPEG image"});
    rows.push_back(row);
  }
  for (int column = 0; column < 6; ++column) {
    for (const bool ascending : {true, false}) {
      std::vector<TListItem> expected = rows;
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const TListItem& a, const TListItem& b) {
                         if (!a.Object || !b.Object) return false;
                         const TFATDirectory* folder = ParentOf(*a.Object);
                         if (!folder) return false;
                         const int order = folder->CompareItems(a, b, column);
                         return ascending ? order < 0 : order > 0;
                       });
      std::vector<TListItem> sorted = rows;
      SortListItems(sorted, column, ascending);
      ASSERT_EQ(sorted.size(), expected.size());
      for (size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_TRUE(
            sorted[i].Object == expected[i].Object && sorted[i].Caption == expected[i].Caption &&
            sorted[i].SubItems == expected[i].SubItems && sorted[i].Kind == expected[i].Kind)
            << "column " << column << (ascending ? " ascending" : " descending") << ", row " << i;
      }
    }
  }
}

}  // namespace
