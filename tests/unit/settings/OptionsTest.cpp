// The options store: defaults on the first run, stopping at a missing or
// wrongly typed value, the save/load round trip, and applying the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/Platform.h"
#include "diskio/Device.h"
#include "frontend/ApplyOptions.h"
#include "settings/KeyStore.h"
#include "settings/Options.h"
#include "support/Files.h"

namespace fs = std::filesystem;

namespace {

// Answers Ok at once, so nothing waits for a user. The three lists grow together: entry i of each
// belongs to the same message. The title is not kept.
class RecordingMessages : public IMessages {
 public:
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string&,
                  const std::string& text) override {
    Kinds.push_back(kind);
    Buttons.push_back(buttons);
    Texts.push_back(text);
    return TMsgResult::Ok;
  }
  std::vector<TMsgKind> Kinds;
  std::vector<TMsgButtons> Buttons;
  std::vector<std::string> Texts;
};

// Every stored field away from its default.
TOptions CustomOptions() {
  // A field left at its default here would pass the round trip even if it were not saved or not
  // loaded, and the damage rows could not tell a value that was read from one that was kept.
  TOptions o;
  o.UseINT13 = false;
  o.UseINT13EXT = false;
  o.UseINT25 = false;
  o.EnableWinErrorMsg = false;
  o.EnableCache = false;
  o.FileListFont = {"DejaVu Sans Mono", 12, 0x00FF8000u, -16, 120};
  o.LostDefaultSize = -42;
  // A single backslash, then a text with an equals sign, a line break and a two-byte UTF-8 letter.
  // The key file holds one name=kind:value per line, so a raw line break would split the entry in
  // two.
  o.DeletedCharAnsi = "\\";
  o.DeletedCharMultibyte = "a=b\r\n\xC3\xA4";
  o.DeletedUseMultiByte = true;
  o.FindLostFiles = false;
  o.WriteReport = true;
  o.RestoreDates = true;
  return o;
}

// DebugLevel is left out because it is not stored. A new stored field needs a line here, a value
// in CustomOptions and a line in the list of written values.
void ExpectStoredFieldsEqual(const TOptions& a, const TOptions& b) {
  EXPECT_EQ(a.UseINT13, b.UseINT13);
  EXPECT_EQ(a.UseINT13EXT, b.UseINT13EXT);
  EXPECT_EQ(a.UseINT25, b.UseINT25);
  EXPECT_EQ(a.EnableWinErrorMsg, b.EnableWinErrorMsg);
  EXPECT_EQ(a.EnableCache, b.EnableCache);
  EXPECT_EQ(a.FileListFont, b.FileListFont);
  EXPECT_EQ(a.LostDefaultSize, b.LostDefaultSize);
  EXPECT_EQ(a.DeletedCharAnsi, b.DeletedCharAnsi);
  EXPECT_EQ(a.DeletedCharMultibyte, b.DeletedCharMultibyte);
  EXPECT_EQ(a.DeletedUseMultiByte, b.DeletedUseMultiByte);
  EXPECT_EQ(a.FindLostFiles, b.FindLostFiles);
  EXPECT_EQ(a.WriteReport, b.WriteReport);
  EXPECT_EQ(a.RestoreDates, b.RestoreDates);
}

class OptionsStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // HadConfig tells a variable that was unset from one that was set but empty, which TearDown
    // has to restore differently.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) OldConfig = old, HadConfig = true;
    // With an empty path the variable would be empty too, SettingsPath would fall back to the real
    // home folder, and the tests would overwrite the user's own settings. The fatal failure keeps
    // the test body from running.
    ASSERT_FALSE(Temp.Path.empty());
    ConfigHome = Temp.Path;
    setenv("XDG_CONFIG_HOME", ConfigHome.c_str(), 1);
    SetMessages(&Messages);
  }
  void TearDown() override {
    // Messages is a member of the fixture, so the registered pointer is withdrawn before the
    // object goes away.
    SetMessages(nullptr);
    if (HadConfig)
      setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  std::string KeyFile() const { return ConfigHome + "/Halcott/Brenmark/3.0.conf"; }

  std::vector<std::string> ReadKeyLines() const {
    std::ifstream in(KeyFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Does not create folders: the key must have been saved once, or its folder made, before this is
  // called. Otherwise the stream fails to open and nothing is written.
  void WriteKeyLines(const std::vector<std::string>& lines) const {
    std::ofstream out(KeyFile(), std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
  }
  // Replaces (or with an empty `replacement`, removes) the line of value `name`.
  void EditValue(const std::string& name, const std::string& replacement) const {
    std::vector<std::string> lines = ReadKeyLines(), edited;
    for (const std::string& line : lines) {
      // The equals sign is part of the match, so editing UseINT13 leaves UseINT13EXT alone. A
      // replacement of "sz:" keeps the line with an empty text, which is not the same as removing
      // it.
      if (line.rfind(name + "=", 0) == 0) {
        if (!replacement.empty()) edited.push_back(name + "=" + replacement);
      } else {
        edited.push_back(line);
      }
    }
    WriteKeyLines(edited);
  }

  TTempDir Temp{"options"};
  std::string ConfigHome, OldConfig;
  bool HadConfig = false;
  RecordingMessages Messages;
};

TEST_F(OptionsStoreTest, FirstRunKeepsDefaultsSilently) {
  TOptions options;
  EXPECT_TRUE(options.LoadFromRegistry());
  EXPECT_TRUE(Messages.Texts.empty());
  ExpectStoredFieldsEqual(options, TOptions());
  // From here the defaults are pinned by value, since the comparison with a fresh TOptions holds
  // whatever they are.
  EXPECT_EQ(options.DebugLevel, 3);
  EXPECT_TRUE(options.UseINT13 && options.UseINT13EXT && options.UseINT25);
  EXPECT_TRUE(options.EnableWinErrorMsg && options.EnableCache && options.FindLostFiles);
  EXPECT_FALSE(options.DeletedUseMultiByte);
  EXPECT_FALSE(options.WriteReport || options.RestoreDates);
  EXPECT_EQ(options.LostDefaultSize, 1474560);
  EXPECT_EQ(options.DeletedCharAnsi, "_");
  EXPECT_EQ(options.DeletedCharMultibyte, "__");
  EXPECT_EQ(options.DeletedReplacement(), "_");
  EXPECT_EQ(options.FileListFont.Size, 8);
  EXPECT_EQ(options.FileListFont.Color, ColorWindowText);
  EXPECT_FALSE(fs::exists(KeyFile()));  // loading never creates the key
}

TEST_F(OptionsStoreTest, SaveThenLoadRoundTripsEveryStoredField) {
  const TOptions saved = CustomOptions();
  ASSERT_TRUE(saved.SaveToRegistry());
  EXPECT_EQ(TKeyStore::SettingsPath(), KeyFile());
  ASSERT_TRUE(fs::is_regular_file(KeyFile()));
  // Only the key's file is left in its folder: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(KeyFile()).parent_path()),
                          fs::directory_iterator()),
            1);

  TOptions loaded;
  loaded.DebugLevel = 1;  // not stored, so not touched
  EXPECT_TRUE(loaded.LoadFromRegistry());
  EXPECT_TRUE(Messages.Texts.empty());
  ExpectStoredFieldsEqual(loaded, saved);
  EXPECT_EQ(loaded.DebugLevel, 1);
  EXPECT_EQ(loaded.DeletedReplacement(), saved.DeletedCharMultibyte);
}

TEST_F(OptionsStoreTest, ValuesAreWrittenInOrderWithTheirKinds) {
  ASSERT_TRUE(TOptions().SaveToRegistry());
  std::vector<std::string> lines = ReadKeyLines();
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());  // the comment line
  // Loading stops at the first bad value, so this order decides which values survive damage.
  // Negative numbers are stored as unsigned 32-bit values: a height of -11 becomes 4294967296 - 11
  // = 4294967285.
  const std::vector<std::string> expected{
      "UseINT13=dword:1",
      "UseINT13EXT=dword:1",
      "UseINT25=dword:1",
      "EnableWinErrorMsg=dword:1",
      "EnableCache=dword:1",
      "FileListFontName=sz:MS Sans Serif",
      "FileListFontSize=dword:8",
      "FileListFontColor=dword:4278190088",
      "FileListFontHeight=dword:4294967285",
      "FileListFontPixelsPerInch=dword:96",
      "LostDefaultSize=dword:1474560",
      "DeletedCharAnsi=sz:_",
      "DeletedCharMultibyte=sz:__",
      "DeletedUseMultiByte=dword:0",
      "FindLostFiles=dword:1",
      "CodePage=dword:850",
      "WriteReport=dword:0",
      "RestoreDates=dword:0",
  };
  EXPECT_EQ(lines, expected);
}

struct DamageRow {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  const char* value;        // the value edited in a fully saved key
  const char* replacement;  // "" removes it
  const char* message;      // "" when the reading goes through
  // Checks on the loaded options (which started from defaults).
  std::function<void(const TOptions&)> check;
};

class DamagedKeyTest : public OptionsStoreTest, public testing::WithParamInterface<DamageRow> {};

TEST_P(DamagedKeyTest, StopsAtTheFaultyValue) {
  const DamageRow& row = GetParam();
  // The key holds custom values and the options start from defaults, so after the load a field
  // shows whether it was reached: custom means read, default means kept.
  ASSERT_TRUE(CustomOptions().SaveToRegistry());
  EditValue(row.value, row.replacement);
  TOptions options;
  EXPECT_EQ(options.LoadFromRegistry(), std::string(row.message).empty());
  if (std::string(row.message).empty()) {
    EXPECT_TRUE(Messages.Texts.empty());
  } else {
    ASSERT_EQ(Messages.Texts.size(), 1u);
    EXPECT_EQ(Messages.Texts[0], row.message);
    EXPECT_EQ(Messages.Kinds[0], TMsgKind::Error);
    EXPECT_EQ(Messages.Buttons[0], TMsgButtons::Ok);
  }
  row.check(options);
}

const TOptions Defaults;
const TOptions Custom = CustomOptions();

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedKeyTest,
    testing::Values(
        DamageRow{"MissingLastBoolean", "FindLostFiles", "",
                  "Could not read from registry: Failed to get data for 'FindLostFiles'",
                  [](const TOptions& o) {
                    EXPECT_EQ(o.DeletedUseMultiByte, Custom.DeletedUseMultiByte);  // read before
                    EXPECT_EQ(o.LostDefaultSize, Custom.LostDefaultSize);
                    EXPECT_EQ(o.FindLostFiles, Defaults.FindLostFiles);  // kept
                  }},
        DamageRow{"MissingSecondValue", "UseINT13EXT", "",
                  "Could not read from registry: Failed to get data for 'UseINT13EXT'",
                  [](const TOptions& o) {
                    // The key was saved with false for all three switches. UseINT13 was read
                    // before the gap, the missing one keeps true, and UseINT25 keeps true because
                    // the loading did not get that far.
                    EXPECT_FALSE(o.UseINT13);
                    EXPECT_TRUE(o.UseINT13EXT);
                    EXPECT_TRUE(o.UseINT25);
                    EXPECT_EQ(o.FileListFont, Defaults.FileListFont);
                  }},
        DamageRow{"IntegerStoredAsText", "LostDefaultSize", "sz:1000",
                  "Could not read from registry: Invalid data type for 'LostDefaultSize'",
                  [](const TOptions& o) {
                    // The text 1000 would convert to a number, but the stored kind decides, so it
                    // is refused. The font before it is loaded and DeletedCharAnsi after it is
                    // not.
                    EXPECT_EQ(o.FileListFont, Custom.FileListFont);
                    EXPECT_EQ(o.LostDefaultSize, Defaults.LostDefaultSize);
                    EXPECT_EQ(o.DeletedCharAnsi, Defaults.DeletedCharAnsi);
                  }},
        DamageRow{"UnreadableNumber", "FileListFontSize", "dword:12pt",
                  "Could not read from registry: Invalid data type for 'FileListFontSize'",
                  [](const TOptions& o) {
                    // The kind is right, but 12pt is not wholly a number. The font is left half
                    // loaded: the custom name with the default size 8.
                    EXPECT_EQ(o.FileListFont.Name, Custom.FileListFont.Name);
                    EXPECT_EQ(o.FileListFont.Size, Defaults.FileListFont.Size);
                  }},
        DamageRow{"TextStoredAsNumber", "DeletedCharAnsi", "dword:95",
                  "Could not read from registry: Invalid data type for 'DeletedCharAnsi'",
                  [](const TOptions& o) {
                    EXPECT_EQ(o.LostDefaultSize, Custom.LostDefaultSize);
                    EXPECT_EQ(o.DeletedCharAnsi, Defaults.DeletedCharAnsi);
                  }},
        DamageRow{"MissingTextReadsEmpty", "DeletedCharAnsi", "", "",
                  [](const TOptions& o) {
                    // A missing text is no fault here, unlike a missing LostDefaultSize-style
                    // number would be: it overwrites the default _ with an empty string and the
                    // loading goes on, as FindLostFiles shows.
                    EXPECT_EQ(o.DeletedCharAnsi, "");
                    EXPECT_EQ(o.FindLostFiles, Custom.FindLostFiles);
                  }},
        DamageRow{"EmptyFontNameKeepsName", "FileListFontName", "sz:", "",
                  [](const TOptions& o) {
                    // An empty font name is ignored instead of taken over, while the size that
                    // follows still comes from the key.
                    EXPECT_EQ(o.FileListFont.Name, Defaults.FileListFont.Name);
                    EXPECT_EQ(o.FileListFont.Size, Custom.FileListFont.Size);
                  }},
        DamageRow{
            "MissingFontNameKeepsName", "FileListFontName", "", "",
            [](const TOptions& o) { EXPECT_EQ(o.FileListFont.Name, Defaults.FileListFont.Name); }},
        DamageRow{"AnyNonZeroIsTrue", "UseINT13", "dword:2", "",
                  [](const TOptions& o) { EXPECT_TRUE(o.UseINT13); }},
        // A key saved before the saving options existed lacks them: off, no message.
        DamageRow{"MissingSavingOptionReadsAsOff", "WriteReport", "", "",
                  [](const TOptions& o) {
                    EXPECT_FALSE(o.WriteReport);
                    EXPECT_EQ(o.RestoreDates, Custom.RestoreDates);
                  }},
        DamageRow{"SavingOptionStoredAsText", "RestoreDates", "sz:1",
                  "Could not read from registry: Invalid data type for 'RestoreDates'",
                  [](const TOptions& o) {
                    // Absence is tolerated for the saving options, but a wrong kind stops the
                    // loading as it does elsewhere.
                    EXPECT_EQ(o.WriteReport, Custom.WriteReport);
                    EXPECT_FALSE(o.RestoreDates);
                  }},
        DamageRow{"NumberAboveDwordIsInvalid", "EnableCache", "dword:4294967296",
                  "Could not read from registry: Invalid data type for 'EnableCache'",
                  [](const TOptions& o) { EXPECT_TRUE(o.EnableCache); }}),
    [](const testing::TestParamInfo<DamageRow>& p) { return p.param.name; });

TEST_F(OptionsStoreTest, SavingKeepsOtherValuesOfTheKey) {
  fs::create_directories(fs::path(KeyFile()).parent_path());
  WriteKeyLines({"Foreign=sz:kept", "Odd=binary:00ff"});
  ASSERT_TRUE(TOptions().SaveToRegistry());
  TKeyStore store(KeyFile());
  ASSERT_TRUE(store.OpenKey(false));
  std::string text;
  EXPECT_TRUE(store.ReadString("Foreign", text));
  EXPECT_EQ(text, "kept");
  // A kind that cannot be read as text gives an error, yet the save must carry the line through
  // unchanged, as the last check shows.
  EXPECT_FALSE(store.ReadString("Odd", text));
  EXPECT_EQ(store.LastError, "Invalid data type for 'Odd'");
  const std::vector<std::string> lines = ReadKeyLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Odd=binary:00ff"), lines.end());
}

TEST_F(OptionsStoreTest, FailedSaveIsReportedAndLeavesNoKey) {
  // A file where the vendor folder should be makes the folders impossible.
  std::ofstream(ConfigHome + "/Halcott") << "not a folder";
  EXPECT_FALSE(CustomOptions().SaveToRegistry());
  ASSERT_EQ(Messages.Texts.size(), 1u);
  // Just the prefix is compared, since the rest depends on what the failed operation reports.
  EXPECT_EQ(Messages.Texts[0].rfind("Could not write to registry: ", 0), 0u) << Messages.Texts[0];
  EXPECT_EQ(Messages.Kinds[0], TMsgKind::Error);
  TOptions options;
  // With no key to open, loading behaves as on a first run: true, with the defaults.
  EXPECT_TRUE(options.LoadFromRegistry());
  ExpectStoredFieldsEqual(options, TOptions());
}

TEST(KeyStorePath, FollowsXdgConfigHomeAndFallsBackToHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the setenv calls below may overwrite the text getenv points to. Afterwards the
  // pointer serves just to tell unset from set.
  const std::string saved = oldXdg ? oldXdg : "";
  const char* home = std::getenv("HOME");
  const std::string homeConfig =
      std::string(home ? home : "") + "/.config/Halcott/Brenmark/3.0.conf";
  setenv("XDG_CONFIG_HOME", "/somewhere", 1);
  EXPECT_EQ(TKeyStore::SettingsPath(), "/somewhere/Halcott/Brenmark/3.0.conf");
  // Without HOME there is no fallback path to compare with. Relative and empty values both count
  // as unset.
  if (home && *home) {
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // ignored: not absolute
    EXPECT_EQ(TKeyStore::SettingsPath(), homeConfig);
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(TKeyStore::SettingsPath(), homeConfig);
  }
  if (oldXdg)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(ApplyOptions, SetsTheSectorLayerSwitchesAndTheLogLevel) {
  const bool old13 = UseINT13, old13Ext = UseINT13EXT, old25 = UseINT25, oldCache = EnableCache;
  const int oldLevel = DebugLog().DebugLevel;
  TOptions options = CustomOptions();
  // CustomOptions turns all four switches off; two are turned on again so that a switch wired to
  // the wrong field has a chance to show.
  options.EnableCache = true;
  options.UseINT13EXT = true;
  options.DebugLevel = 1;
  ApplyOptions(options);
  EXPECT_FALSE(UseINT13);
  EXPECT_TRUE(UseINT13EXT);
  EXPECT_FALSE(UseINT25);
  EXPECT_TRUE(EnableCache);
  EXPECT_EQ(DebugLog().DebugLevel, 1);
  UseINT13 = old13, UseINT13EXT = old13Ext, UseINT25 = old25, EnableCache = oldCache;
  DebugLog().DebugLevel = oldLevel;
}

}  // namespace
