// The file search: names matching a wildcard mask under "Deleted", "Lost" and
// "Root", copied into the drive's "Searched" folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TExfatUpcase;
class TFATdrive;
class TFATDirectory;
class TObject;

/// The find dialog as the search sees it. The waiting loop, the hit list and its
/// scrolling are kept here; a front end renders them through the view hooks and
/// sets `SearchMask` and the two request flags from its Start and Cancel buttons.
class IFindDialog {
 public:
  virtual ~IFindDialog() = default;

  /// Clears the flags and the hits, shows the dialog without modality and waits
  /// (letting messages run) until Start or Cancel. Cancel hides it. Answers
  /// `StartRequested`.
  bool Execute();
  /// Appends one hit (UTF-8), scrolls so that the last five show, updates `Hits`.
  void AddFound(const std::string& text);
  /// Sets the scanning line (UTF-8, already shortened).
  void SetScanning(const std::string& path);
  void Hide();

  /// Called for each hit with the object found and its copy in "Searched".
  virtual void FoundItem(const TObject& original, const TObject& copy) {
    (void)original;
    (void)copy;
  }

  std::string SearchMask;  ///< UTF-8, taken from the name edit by Start
  /// Folders the last search found but did not enter: deeper than `MaxSearchDepth`.
  size_t TooDeep = 0;
  bool StopRequested = false;
  bool StartRequested = false;

  // What the dialog shows.
  std::string Scanning;            ///< LabelScanning
  std::vector<std::string> Found;  ///< ListBoxFound, in the order found
  int TopIndex = 0;                ///< first visible line of ListBoxFound
  std::string Hits;                ///< LabelHits
  bool Visible = false;

 protected:
  /// Enables the name edit and Start, resets the edit's text colour.
  virtual void ResetControls() {}
  virtual void VisibilityChanged() {}
  /// Scanning, Found, TopIndex or Hits changed.
  virtual void TextsChanged() {}
  /// One round of the waiting loop; the default lets messages run once.
  virtual void WaitForInput();
};

/// Folders deeper than this below a top folder are matched but not entered: a
/// hit's path grows with its depth, so a deep chain's hits alone would run to
/// gigabytes. The same bound as listing and saving.
inline constexpr size_t MaxSearchDepth = 1024;

/// User data of `MatchSearchItem`.
struct TSearchVisit {
  IFindDialog* Dialog = nullptr;
  TFATDirectory* Searched = nullptr;  ///< where hits are copied
  bool DeletedOnly = false;           ///< folders count only when deleted
  /// Mask as UTF-8, as names are stored.
  std::string Mask;
  /// exFAT: names and mask compare through the volume's up-case table, unit by
  /// unit, as the volume's own writers compare them; else as FAT names do.
  const TExfatUpcase* Upcase = nullptr;
  /// Tick of the last "scanning" text; the path is built at most every 100 ms,
  /// since building it costs the depth of the tree.
  uint32_t ScanningTick = 0;
};

/// The search visitor: matches one file or folder against the mask and copies a
/// hit into "Searched". False once Stop was requested.
bool MatchSearchItem(TObject& item, void* userData);

/// Runs `dialog` and, when started, searches "Deleted" (deleted folders and the
/// deleted files), "Lost" and "Root", in that order, collecting copies of the hits
/// in "Searched" (emptied first). False when the dialog was cancelled before the
/// search started ("Searched" unchanged).
bool FindFiles(TFATdrive& drive, IFindDialog& dialog);
