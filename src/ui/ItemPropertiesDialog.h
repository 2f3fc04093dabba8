// The item properties dialog: name, first cluster and size that the program
// keeps for a file or folder entry, used by later views and saves.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/MyForm.h"

class QLabel;
class QLineEdit;
class TObject;
class TMainForm;
class QPushButton;

/// An integer read as far as the text allows: leading blanks, an optional sign,
/// decimal digits or hexadecimal digits after "$", "x" or "0x" (any case); the
/// first other character ends it and the value so far is taken, so "12abc" is
/// 12, "abc" and "" are 0 and "$10" is 16. Wraps to 32 bits.
uint32_t LooseIntegerOf(const QString& text);
/// `LooseIntegerOf` for sizes: wraps to 64 bits (exFAT files pass 4 GiB).
uint64_t LooseSizeOf(const QString& text);

class TItemPropertiesDialog : public TMyForm {
  Q_OBJECT

 public:
  explicit TItemPropertiesDialog(QWidget* parent = nullptr);

  /// Shows `Name`, `Cluster`, `Size` and the `Notes` below them; on OK reads the
  /// three back (numbers with `LooseIntegerOf`, no message) and returns true.
  /// Cancel leaves them.
  bool Execute();
  /// Copies the edits into the fields, as OK does.
  void ApplyEdits();

  std::string Name;  ///< UTF-8, as display names are
  uint64_t Size = 0;
  uint32_t Cluster = 0;
  /// Read-only lines under the edits (what an exFAT entry set adds); none hides them.
  std::vector<std::string> Notes;

  QLineEdit* EditName = nullptr;
  QLineEdit* EditCluster = nullptr;
  QLineEdit* EditSize = nullptr;
  QLabel* LabelNotes = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
};

/// The properties command on one list item (a file or folder of a FAT drive):
/// presets the dialog with the display name, the size (0 for a folder) and the
/// first cluster, runs it, and on OK stores the three values into the item, where
/// later views and saves take them. False on Cancel or for other objects.
bool EditItemProperties(TItemPropertiesDialog& dialog, TObject& item);

/// The properties command of the main window: acts when the list has the focus
/// and one item with an object is selected; redraws the item after OK.
void ItemPropertiesCommand(TMainForm& form);
