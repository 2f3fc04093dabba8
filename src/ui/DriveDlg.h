// The drive selection dialog: the drives of the main window's drive list, the
// physical devices, the FAT copy to follow and the lost drive search, preview
// and rescan commands.
#pragma once

#include <cstdint>
#include <string>

#include "ui/MyForm.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TMainForm;

class TDriveDlg : public TMyForm {
  Q_OBJECT

 public:
  explicit TDriveDlg(TMainForm& main, QWidget* parent = nullptr);

  /// Shows the dialog modally. True with `SelectedDrive`, `FatChoice` and
  /// `SkipBadClusters` set when OK was pressed (or a drive double-clicked).
  bool Execute();

  uint8_t SelectedDrive = 0;
  /// The drive's FAT choice (0 none, k FAT copy k, `FatChoiceFreeClusters`); -1 when
  /// the list offers none.
  int FatChoice = -1;
  bool SkipBadClusters = true;
  /// When set, the first drive of the device with this path is chosen on showing.
  std::string PreferPath;

  QTreeWidget* ListView1 = nullptr;  ///< logical drives
  QTreeWidget* ListView2 = nullptr;  ///< physical devices
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabsheetLogicalDrv = nullptr;
  QWidget* TabSheetPhysicalDrv = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* ButtonFind = nullptr;
  QPushButton* ButtonPreview = nullptr;
  QPushButton* Button3 = nullptr;
  QLabel* LabelFAT = nullptr;
  QComboBox* ComboBoxFAT = nullptr;
  QCheckBox* CheckBoxSkipBadClus = nullptr;
  /// Why the lists are empty (the devices that could not be read).
  QLabel* LabelNoDrives = nullptr;

  void FormActivate();
  void UpdateControls();
  void FillFatChoices();
  void ComboBoxFATChange();
  void ListView1DblClick();
  void ButtonFindClick();
  void Button3Click();
  void ButtonPreviewClick();
  void PageControl1Change();
  bool PhysicalMode() const;
  /// Makes "Physical drive" (true) or "Logical drive" the active page.
  void SetPhysicalMode(bool physical);
  /// Index of the selected entry of `ListView1`, -1 when none.
  int SelectedIndex() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TMainForm& Main;
  bool Filling = false;
};
