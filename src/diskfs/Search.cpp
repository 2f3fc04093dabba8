// The file search over the drive's deleted, lost and live entries.
#include "diskfs/Search.h"

#include <memory>

#include "common/Format.h"
#include "common/Match.h"
#include "common/Platform.h"
#include "common/Text.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Exfat.h"
#include "diskfs/Names.h"

namespace {

/// The item's folder path from its top folder, "/"-separated, shortened for the label.
std::string ScanningText(const TObject& item) {
  std::string path;
  if (const auto* file = dynamic_cast<const TCustomFile*>(&item))
    file->GetPath(nullptr, path);
  else if (const auto* folder = dynamic_cast<const TCustomDirectory*>(&item))
    folder->GetPath(nullptr, path);
  for (char& c : path)
    if (c == '\\') c = '/';
  return ShortenPath(path, 30);
}

// A `ScanningTick` of 0 means nothing was shown yet, so the first item appears at once. The
// unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives
// 32.
void ShowScanning(TSearchVisit& visit, const TObject& item) {
  const uint32_t now = GetTickCount();
  if (visit.ScanningTick != 0 && now - visit.ScanningTick < 100) return;
  visit.ScanningTick = now;
  visit.Dialog->SetScanning(ScanningText(item));
}

/// `text` with each character the table maps put in its upper-case form. A
/// mapping onto a wildcard is not taken: a damaged table cannot turn a letter of
/// the mask into one.
std::string UpcasedText(const TExfatUpcase& table, const std::string& text) {
  std::string upcased;
  upcased.reserve(text.size());
  for (char32_t c : CodePointsOf(text)) {
    // The table is looked up by 16-bit value, so larger code points pass unchanged; the cast would
    // otherwise turn U+10041 into U+0041, the letter A.
    if (c <= 0xFFFF) {
      const char32_t up = table.Up(static_cast<uint16_t>(c));
      if (up != U'?' && up != U'*') c = up;
    }
    AppendCodePoint(upcased, c);
  }
  return upcased;
}

// With an up-case table, name and mask are folded by the same function before they are compared;
// folding just one side would make lower-case letters miss.
bool NameMatches(const TSearchVisit& visit, const std::string& name) {
  if (!visit.Upcase) return MatchWildcard(name, visit.Mask, '?', '*', false);
  return MatchWildcard(UpcasedText(*visit.Upcase, name), UpcasedText(*visit.Upcase, visit.Mask),
                       '?', '*', true);
}

}  // namespace

bool IFindDialog::Execute() {
  // Flags left from an earlier run would end the waiting loop below before the user could answer.
  StopRequested = false;
  StartRequested = false;
  ResetControls();
  Scanning.clear();
  Hits.clear();
  Found.clear();
  TopIndex = 0;
  TextsChanged();
  Visible = true;
  VisibilityChanged();
  while (!StopRequested && !StartRequested) WaitForInput();
  // After Start the dialog stays up to show hits and take a Cancel; `FindFiles` hides it when the
  // passes are over.
  if (StopRequested) Hide();
  return StartRequested;
}

void IFindDialog::AddFound(const std::string& text) {
  Found.push_back(text);
  if (Found.size() > 5) TopIndex = static_cast<int>(Found.size() - 5);
  Hits = UIntToText(static_cast<uint32_t>(Found.size()));
  TextsChanged();
}

void IFindDialog::SetScanning(const std::string& path) {
  Scanning = path;
  TextsChanged();
}

void IFindDialog::Hide() {
  if (!Visible) return;
  Visible = false;
  VisibilityChanged();
}

void IFindDialog::WaitForInput() {
  // Running messages is what lets the buttons set the flags `Execute` loops on; an override has to
  // let input through as well.
  ProcessMessages();
}

// The visitor's answer tells the walk whether to go on. An item that is neither a FAT file nor a
// FAT folder is passed over with true.
bool MatchSearchItem(TObject& item, void* userData) {
  auto* visit = static_cast<TSearchVisit*>(userData);
  if (!visit || !visit->Dialog) return false;
  IFindDialog& dialog = *visit->Dialog;
  // After Cancel no further item is looked at, not even the first of the next visit.
  if (dialog.StopRequested) return false;

  if (auto* file = dynamic_cast<TFATFile*>(&item)) {
    ShowScanning(*visit, item);
    const std::string name = DisplayName(file->Name);
    if (NameMatches(*visit, name)) {
      dialog.AddFound(name);
      if (visit->Searched) {
        auto copy = std::make_unique<TFATFile>();
        file->CopyTo(*copy);
        // "Searched" takes over the copy, and `copy` is empty after the move, so the hook gets the
        // pointer that `AddChild` hands back.
        TObject* added = visit->Searched->AddChild(std::move(copy));
        dialog.FoundItem(item, *added);
      }
      // Messages run after a file only when it is a hit, but after each folder, so a Cancel click
      // takes effect at the next hit or folder.
      ProcessMessages();
    }
  } else if (auto* folder = dynamic_cast<TFATDirectory*>(&item)) {
    ShowScanning(*visit, item);
    const std::string name = DisplayName(folder->Name);
    // A live folder in the "Deleted" pass is no hit itself, yet the answer stays true and the walk
    // continues.
    if ((!visit->DeletedOnly || folder->IsDeleted()) && NameMatches(*visit, name)) {
      dialog.AddFound(name);
      if (visit->Searched) {
        auto copy = std::make_unique<TFATDirectory>();
        folder->CopyTo(*copy);
        // The copy reads its own children when opened; its tree node starts unfilled.
        copy->Children.reset();
        copy->TreeFilled = false;
        TObject* added = visit->Searched->AddChild(std::move(copy));
        dialog.FoundItem(item, *added);
      }
    }
    ProcessMessages();
  }
  // The flag is read again because the messages run above may have brought a Cancel; a hit already
  // copied stays in "Searched".
  return !dialog.StopRequested;
}

bool FindFiles(TFATdrive& drive, IFindDialog& dialog) {
  if (!dialog.Execute()) return false;
  // Zeroed once here, since all three passes get the same counter.
  dialog.TooDeep = 0;
  // Without a "Searched" folder the hits are still listed in the dialog, just not copied.
  TFATDirectory* searched = drive.SearchedFolder.get();
  if (searched) {
    searched->ClearChildren();
    searched->TreeFilled = false;
  }

  TSearchVisit visit;
  visit.Dialog = &dialog;
  visit.Searched = searched;
  // Taken after `Execute`, when Start has set the mask, and copied, so that a change to the
  // dialog's field while messages run cannot alter the search midway.
  visit.Mask = dialog.SearchMask;
  if (drive.IsExfat()) visit.Upcase = &drive.Exfat->Upcase;

  struct TPass {
    TFATDirectory* Folder;
    bool LoadDeleted;
    bool DeletedOnly;
  };
  const TPass passes[] = {{drive.DeletedFolder.get(), true, true},
                          {drive.LostFolder.get(), false, false},
                          {drive.RootFolder.get(), false, false}};
  for (const TPass& pass : passes) {
    if (!pass.Folder) continue;
    visit.DeletedOnly = pass.DeletedOnly;
    // The walk's result is not needed: after a Cancel the remaining passes still start, but the
    // visitor refuses their first item.
    pass.Folder->ForEachChild(MatchSearchItem, pass.LoadDeleted, &visit, true, pass.LoadDeleted,
                              MaxSearchDepth, &dialog.TooDeep);
  }
  dialog.Hide();
  // True also when Cancel cut a running search short; "Searched" then holds the hits found so far.
  return true;
}
