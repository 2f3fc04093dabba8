// The program's settings for one run and their storage in the settings key.
#pragma once

#include <cstdint>
#include <string>

/// The file list font as stored: no toolkit type, the front end builds its font
/// from these.
struct TFontData {
  std::string Name = "MS Sans Serif";
  /// Points.
  int32_t Size = 8;
  /// 0x00BBGGRR, or a system colour with the high byte 0xFF and the system
  /// colour index in the low byte (0xFF000008 is the window text colour).
  uint32_t Color = 0xFF000008u;
  /// Negative: character height in pixels at `PixelsPerInch`; positive: cell height.
  int32_t Height = -11;
  int32_t PixelsPerInch = 96;

  bool operator==(const TFontData&) const = default;
};

/// Window text, the font's default colour.
inline constexpr uint32_t ColorWindowText = 0xFF000008u;

class TOptions {
 public:
  /// Reads the stored values from the settings key. A missing key reads
  /// nothing and is silent. A missing value, or a value of the wrong kind,
  /// stops the reading there: the fields read before keep their new values, the
  /// rest their old ones, and "Could not read from registry: " with the store's
  /// text is shown in an error box. False only in that case.
  bool LoadFromRegistry();
  /// Writes every stored value, creating the key if needed. On failure shows
  /// "Could not write to registry: " with the store's text and returns false;
  /// the key's file is then unchanged.
  bool SaveToRegistry() const;

  uint8_t DebugLevel = 3;  // not stored
  bool UseINT13 = true;
  bool UseINT13EXT = true;
  bool UseINT25 = true;
  bool EnableWinErrorMsg = true;
  bool EnableCache = true;
  TFontData FileListFont;
  int32_t LostDefaultSize = 1474560;
  std::string DeletedCharAnsi = "_";
  std::string DeletedCharMultibyte = "__";
  bool DeletedUseMultiByte = false;
  bool FindLostFiles = true;
  /// DOS code page of short names and volume labels (437, 850, 866, ...; see
  /// `SupportedCodePages`). Stored only when present, so older keys still load.
  int32_t CodePage = 850;
  /// Saving writes a recovery report beside the saved files.
  bool WriteReport = false;
  /// Saved files and folders get their entries' dates.
  bool RestoreDates = false;

  /// The replacement for the deletion marker that `DeletedUseMultiByte` selects.
  const std::string& DeletedReplacement() const {
    return DeletedUseMultiByte ? DeletedCharMultibyte : DeletedCharAnsi;
  }
};

/// The process's one options object, with the defaults until a front end loads
/// it. The engine reads it at each use, so changes apply at once.
TOptions& AppOptions();
