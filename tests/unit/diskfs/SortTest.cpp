// Sorting list rows by facts taken once per row keeps the order of the pairwise
// compare, for every column and direction, over rows like those real lists
// hold: folders and files, estimated sizes, texts that are no number or no
// date, rows without an object or without a parent folder, many equal keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "diskfs/Directory.h"

namespace {

TEST(ListSort, KeyedSortKeepsThePairwiseOrder) {
  TFATDirectory parent;
  std::vector<std::unique_ptr<TObject>> objects;
  std::vector<TListItem> rows;
  std::mt19937 random(16);
  const auto pick = [&random](std::initializer_list<const char*> texts) {
    return std::string(*(texts.begin() + random() % texts.size()));
  };
  for (int i = 0; i < 400; ++i) {
    TListItem row;
    const int kind = int(random() % 10);
    if (kind < 3) {
      auto folder = std::make_unique<TFATDirectory>();
      folder->Parent = &parent;
      row.Object = folder.get();
      objects.push_back(std::move(folder));
    } else if (kind < 9) {
      auto file = std::make_unique<TFATFile>();
      // Some files have no parent folder, as a top folder's own row.
      file->Parent = i % 20 == 0 ? nullptr : &parent;
      row.Object = file.get();
      objects.push_back(std::move(file));
    }  // else a row without an object
    row.Caption = pick({"A.TXT", "b.txt", "_ELETED.DAT", "Zeta", "a.txt", "\xC3\x84RGER.DOC", ""});
    row.SubItems = {pick({"0", "12", "~1474560", "4096", "", "12x", "99999999999"}),
                    pick({"01.02.2003 04:05", "00.00.1980 00:00", "31.12.2107 23:59",
                          "29.02.2001 10:00", "15.06.1999 12:00", ""}),
                    pick({"2", "10", "3", "", "65535"}), pick({"", "good", "poor", "overwritten"}),
                    pick({"Text Document", "folder", "", "JPEG image"})};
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
        ASSERT_TRUE(sorted[i].Object == expected[i].Object &&
                    sorted[i].Caption == expected[i].Caption &&
                    sorted[i].SubItems == expected[i].SubItems)
            << "column " << column << (ascending ? " ascending" : " descending") << ", row " << i;
      }
    }
  }
}

}  // namespace
