// A small typed key-value store standing in for one registry key: a text file of
// "name=dword:value" and "name=sz:text" lines, written atomically.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class TValueKind { DWord, String, Invalid };

/// One key's values, loaded from and saved to one file. Values keep their kind,
/// so a reader asking for the wrong kind is told so, as by the registry.
/// Every failing operation returns false and leaves a text in `LastError`.
class TKeyStore {
 public:
  /// `path` is the file that holds the key.
  explicit TKeyStore(std::string path) : Path(std::move(path)) {}

  /// The file behind the program's settings key:
  /// $XDG_CONFIG_HOME/Halcott/Brenmark/3.0.conf, ~/.config when the variable
  /// is unset, empty or relative. Looked up at each call.
  static std::string SettingsPath();

  const std::string& FilePath() const { return Path; }
  /// True when the file exists (the key was created once).
  bool KeyExists() const;

  /// Loads the file. A missing file is an empty key when `canCreate`, else a
  /// failure ("Key does not exist").
  bool OpenKey(bool canCreate);
  /// Writes the values to a temporary file beside the key's file and renames it
  /// over the file, creating the folders first. On failure the old file is left
  /// as it was.
  bool Save();

  bool ValueExists(const std::string& name) const;
  /// Missing: "Failed to get data for '<name>'"; other kind:
  /// "Invalid data type for '<name>'".
  bool ReadDWord(const std::string& name, uint32_t& value);
  bool ReadInteger(const std::string& name, int32_t& value);
  /// Any non-zero value reads as true.
  bool ReadBool(const std::string& name, bool& value);
  /// A missing value reads as empty text; a value of another kind fails.
  bool ReadString(const std::string& name, std::string& value);

  void WriteDWord(const std::string& name, uint32_t value);
  void WriteInteger(const std::string& name, int32_t value) {
    WriteDWord(name, static_cast<uint32_t>(value));
  }
  void WriteBool(const std::string& name, bool value) { WriteDWord(name, value ? 1 : 0); }
  void WriteString(const std::string& name, const std::string& value);

  std::string LastError;

 private:
  struct TValue {
    std::string Name;
    TValueKind Kind = TValueKind::Invalid;
    uint32_t Number = 0;
    std::string Text;  // the string, or for an unreadable line its raw data
  };
  TValue* Find(const std::string& name);
  const TValue* Find(const std::string& name) const;
  TValue& FindOrAdd(const std::string& name);
  bool Parse(const std::string& content);
  std::string Serialize() const;

  std::string Path;
  std::vector<TValue> Values;
};
