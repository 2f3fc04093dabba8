// The options dialog over the options object: display font, deleted-name
// replacement, lost files and saving, and drive access; OK applies for the run, Save
// also writes the settings store.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

#include "settings/Options.h"
#include "ui/MyForm.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TMainForm;

/// The font a stored font stands for: "MS Sans Serif" (and an empty name) is
/// the default GUI font, other names are taken as family names; a negative
/// height decides the size (pixels at `PixelsPerInch`), else `Size` points.
QFont FontOfData(const TFontData& data);
/// A stored colour: 0xFF0000xx is system colour xx taken from the palette
/// (8 window text, 5 window, 15 button face, ...), else 0x00BBGGRR.
QColor ColorOfData(uint32_t color);

/// Shows the options dialog for `options` (owned by `owner`'s window); true
/// after OK, when `options` holds the dialog's values. Cancel leaves them.
bool OptionsExecute(TOptions& options, QWidget* owner);

/// The options command of the main window: on OK applies the options (sector
/// layer switches and the tree and list font) and refills the list.
void OptionsCommand(TMainForm& form);
/// Gives the main window's tree and list the stored file list font and colour.
void ApplyFileListFont(TMainForm& form);

/// The font chooser of the options: family and a size of 8 to 14 points.
class TFontPickDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TFontPickDialog(QWidget* parent = nullptr);
  void SetFont(const QFont& font);
  QFont SelectedFont() const;

  static constexpr int MinPoints = 8;
  static constexpr int MaxPoints = 14;

  QFontComboBox* ComboFamily = nullptr;
  QComboBox* ComboSize = nullptr;
  QLabel* Sample = nullptr;

 private:
  void UpdateSample();
};

class TOptionsDialog : public TMyForm {
  Q_OBJECT

 public:
  /// `options` is edited, not owned.
  TOptionsDialog(TOptions& options, QWidget* parent = nullptr);

  /// Fills the controls from the options. The Win9x access groups and the Windows
  /// error box setting are hidden: their values are kept as loaded and saved so.
  void FillControls();
  /// Copies the shown controls into the options.
  void ApplyToOptions();
  void ButtonSelectFontClick();
  /// Asks the warning question; on Yes applies the controls and writes the store.
  void ButtonSaveClick();
  /// Sets the sample's font as the font dialog does on OK.
  void SetSampleFont(const QFont& font);

  TOptions& Options;
  /// The font the sample shows, as it will be stored.
  TFontData SampleFont;

  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* TabSheet3 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* ButtonSave = nullptr;
  QLineEdit* EditFont = nullptr;
  QPushButton* ButtonSelectFont = nullptr;
  QLabel* PanelSample = nullptr;
  QRadioButton* RadioButtonCharAnsi = nullptr;
  QRadioButton* RadioButtonCharMultibyte = nullptr;
  QLineEdit* EditDeletedCharAnsi = nullptr;
  QLineEdit* EditDeletedCharMultibyte = nullptr;
  QCheckBox* CheckBoxFindLostFiles = nullptr;
  QComboBox* ComboBoxCodePage = nullptr;
  QLineEdit* EditLostDefaultSize = nullptr;
  QCheckBox* CheckBoxWriteReport = nullptr;
  QCheckBox* CheckBoxRestoreDates = nullptr;
  QGroupBox* GroupBoxPhysical9X = nullptr;
  QGroupBox* GroupBoxLogical9X = nullptr;
  QCheckBox* CheckBoxUserINT13 = nullptr;
  QCheckBox* CheckBoxUserINT13EXT = nullptr;
  QCheckBox* CheckBoxUserINT25 = nullptr;
  QCheckBox* CheckBoxEnableCache = nullptr;
  QCheckBox* CheckBoxEnableWinErrorMsg = nullptr;

 private:
  void ShowSample();
};
