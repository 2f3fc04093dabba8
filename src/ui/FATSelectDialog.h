// The FAT selection dialog: which FAT copy, or none, is followed through a
// file's clusters before the file is viewed.
#pragma once

#include <cstdint>

#include "ui/MyForm.h"

class QComboBox;
class QLabel;
class QPushButton;
class TFATdrive;
class TFATFile;

class TFATSelectDialog : public TMyForm {
  Q_OBJECT

 public:
  explicit TFATSelectDialog(QWidget* parent = nullptr);

  /// Fills `ComboBoxFAT` with "no FAT (consecutive)", "FAT 1" .. "FAT n" for the
  /// drive's FAT copies and "free clusters", and selects the deleted preset
  /// (`DeletedReadPreset`) under the "Deleted" folder, else the drive's own FAT
  /// choice (0 when it names no copy).
  void Prepare(const TFATdrive& drive, bool deletedBranch);
  /// The same list with the choice `preset` selected; for `file`, a contiguous
  /// exFAT file says that it reads its run whatever the choice.
  void PrepareFor(const TFATdrive& drive, uint8_t preset, const TFATFile* file = nullptr);
  /// Shows the dialog; on OK stores the selected choice in `FatChoice` (0, k or
  /// `FatChoiceFreeClusters`) and returns true.
  bool Execute();

  uint8_t FatChoice = 0;
  /// FAT copies of the drive the list was filled for.
  unsigned Copies = 0;

  QComboBox* ComboBoxFAT = nullptr;
  /// Shown for a file whose clusters follow one another without a FAT chain.
  QLabel* LabelContiguous = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
};
