// Sorting the command line's list rows as the window's list compare does.
#include "cli/ListView.h"

void TCliListView::Sort() {
  SortListItems(Items, SortColumn, SortAscending);
}
