// Sorting the command line's list rows as the window's list compare does.
#include "cli/ListView.h"

#include <algorithm>

void TCliListView::Sort() {
  std::stable_sort(Items.begin(), Items.end(), [this](const TListItem& a, const TListItem& b) {
    if (!a.Object || !b.Object) return false;
    TFATDirectory* parent = ParentOf(*a.Object);
    if (!parent) return false;
    int order = parent->CompareItems(a, b, SortColumn);
    return SortAscending ? order < 0 : order > 0;
  });
}
