// Defaults, loading and saving of the program's settings.
#include "settings/Options.h"

#include "common/Platform.h"
#include "settings/KeyStore.h"

namespace {
// Moves the program's settings between the option fields and the key file. Loading and saving each
// build their own store on the settings path, open it, then copy the values by name, so a name has
// to be spelled alike in both lists. A failure in either direction passes the store's last error
// text to one message box and returns false. The shared options object is built on first use and
// holds the defaults until loading changes them.
void ShowStoreError(const std::string& prefix, const std::string& text) {
  ShowMessageBox(TMsgKind::Error, TMsgButtons::Ok, "Error", prefix + text);
}
}  // namespace

bool TOptions::LoadFromRegistry() {
  TKeyStore store(TKeyStore::SettingsPath());
  // Checked before opening because OpenKey(false) treats a missing file as a failure, which would
  // show an error box on a first run.
  if (!store.KeyExists()) return true;
  if (!store.OpenKey(false)) {
    ShowStoreError("Could not read from registry: ", store.LastError);
    return false;
  }
  // Each field is assigned right after its value is read, so a failure keeps
  // what was read before it.
  auto read = [&]() -> bool {
    // The first failing read returns at once, so no later call replaces its text in LastError. If
    // EnableCache fails, for example, the four flags before it are already updated and everything
    // from EnableCache on keeps its old value.
    if (!store.ReadBool("UseINT13", UseINT13)) return false;
    if (!store.ReadBool("UseINT13EXT", UseINT13EXT)) return false;
    if (!store.ReadBool("UseINT25", UseINT25)) return false;
    if (!store.ReadBool("EnableWinErrorMsg", EnableWinErrorMsg)) return false;
    if (!store.ReadBool("EnableCache", EnableCache)) return false;
    std::string fontName;
    if (!store.ReadString("FileListFontName", fontName)) return false;
    // A missing string reads as empty text without failing, so an empty name leaves the current
    // font name in place.
    if (!fontName.empty()) FileListFont.Name = fontName;
    if (!store.ReadInteger("FileListFontSize", FileListFont.Size)) return false;
    if (!store.ReadDWord("FileListFontColor", FileListFont.Color)) return false;
    if (!store.ReadInteger("FileListFontHeight", FileListFont.Height)) return false;
    if (!store.ReadInteger("FileListFontPixelsPerInch", FileListFont.PixelsPerInch)) return false;
    if (!store.ReadInteger("LostDefaultSize", LostDefaultSize)) return false;
    if (!store.ReadString("DeletedCharAnsi", DeletedCharAnsi)) return false;
    if (!store.ReadString("DeletedCharMultibyte", DeletedCharMultibyte)) return false;
    if (!store.ReadBool("DeletedUseMultiByte", DeletedUseMultiByte)) return false;
    if (!store.ReadBool("FindLostFiles", FindLostFiles)) return false;
    // Added later than the others: a key written before it simply lacks it.
    if (store.ValueExists("CodePage") && !store.ReadInteger("CodePage", CodePage)) return false;
    // Added later too: a key written before them keeps them off without a message.
    if (store.ValueExists("WriteReport") && !store.ReadBool("WriteReport", WriteReport))
      return false;
    if (store.ValueExists("RestoreDates") && !store.ReadBool("RestoreDates", RestoreDates))
      return false;
    return true;
  };
  if (read()) return true;
  ShowStoreError("Could not read from registry: ", store.LastError);
  return false;
}

bool TOptions::SaveToRegistry() const {
  TKeyStore store(TKeyStore::SettingsPath());
  // Values of the key that are not ours are kept.
  if (!store.OpenKey(true)) {
    ShowStoreError("Could not write to registry: ", store.LastError);
    return false;
  }
  // These calls change only the store in memory; the file is replaced in Save.
  store.WriteBool("UseINT13", UseINT13);
  store.WriteBool("UseINT13EXT", UseINT13EXT);
  store.WriteBool("UseINT25", UseINT25);
  store.WriteBool("EnableWinErrorMsg", EnableWinErrorMsg);
  store.WriteBool("EnableCache", EnableCache);
  store.WriteString("FileListFontName", FileListFont.Name);
  store.WriteInteger("FileListFontSize", FileListFont.Size);
  store.WriteDWord("FileListFontColor", FileListFont.Color);
  // Negative heights survive as unsigned numbers: -11 is stored as 4294967285.
  store.WriteInteger("FileListFontHeight", FileListFont.Height);
  store.WriteInteger("FileListFontPixelsPerInch", FileListFont.PixelsPerInch);
  store.WriteInteger("LostDefaultSize", LostDefaultSize);
  store.WriteString("DeletedCharAnsi", DeletedCharAnsi);
  store.WriteString("DeletedCharMultibyte", DeletedCharMultibyte);
  store.WriteBool("DeletedUseMultiByte", DeletedUseMultiByte);
  store.WriteBool("FindLostFiles", FindLostFiles);
  store.WriteInteger("CodePage", CodePage);
  store.WriteBool("WriteReport", WriteReport);
  store.WriteBool("RestoreDates", RestoreDates);
  if (store.Save()) return true;
  ShowStoreError("Could not write to registry: ", store.LastError);
  return false;
}

TOptions& AppOptions() {
  // Constructed during the first call, so callers do not depend on the initialization order of
  // other static objects.
  static TOptions options;
  return options;
}
