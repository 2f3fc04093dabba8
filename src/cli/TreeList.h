// The rows of `ls` and `find-lost`: a folder as its list view fills it and,
// when recursive, the folders below, walked with an explicit stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diskfs/Directory.h"
#include "views/Views.h"

/// Folders deeper than this below the listed one are shown but not entered: the
/// paths of the rows grow with the depth, so deeper listings would run to
/// gigabytes. The same bound as saving's.
inline constexpr size_t MaxListDepth = 1024;

struct TTreeRow {
  std::string Path;          ///< from the top folder, "/"-separated (UTF-8)
  std::string RelativeName;  ///< from the listed folder
  TListItem Item;
  bool IsFolder = false;
  uint8_t State = StateLive;
};

class TTreeLister {
 public:
  TTreeLister(bool deletedMode, bool recursive) : DeletedMode(deletedMode), Recursive(recursive) {}

  /// Lists `folder`, whose path is `path`, depth first in list order. A folder
  /// whose directory is already being listed above (a damaged chain that leads
  /// back) or that has no directory of its own (cluster 0 or 1 without a root
  /// area sector) is shown, not entered. Stops early when interrupted.
  void List(TFATDirectory& folder, const std::string& path);

  std::vector<TTreeRow> Rows;
  /// Folders that were not entered because they lie deeper than `MaxListDepth`.
  size_t TooDeep = 0;

 private:
  bool DeletedMode;
  bool Recursive;
};

uint8_t StateOf(const TObject* object);

/// The list view's column captions, for a text table's head.
std::vector<std::string> ListHeadTexts();
/// Which of the list view's columns a text table aligns right (the numbers).
std::vector<bool> ListRightAligned();

/// Prints the rows as the list view's columns: Name (with "/" after folders),
/// Size, Date modified, Cluster, Condition, Type.
void PrintTreeRows(const std::vector<TTreeRow>& rows);

/// Says on stderr how many folders were too deep to enter; true when any was.
bool ReportTooDeep(size_t tooDeep);
