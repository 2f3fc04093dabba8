// The drive preview: boot sector facts and the root folder of a drive of the
// drive list, shown without opening the drive. An exFAT drive shows its own
// boot region's fields in place of the FAT boot sector's.
#pragma once

#include <QDialog>

class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TFATdrive;

class TPreviewDrvDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TPreviewDrvDialog(QWidget* parent = nullptr);

  /// Fills the dialog from `Drive` and shows it; nothing when `Drive` is null.
  void Execute();
  /// The filling step of `Execute`: edits from the boot sector (exFAT: the
  /// rows of `ExfatDriveFacts` in `ExfatFacts`), and the root folder's live
  /// entries without volume labels, "." and "..".
  void Fill();

  TFATdrive* Drive = nullptr;  ///< not owned; set by the caller

  QLineEdit* EditPhysSec = nullptr;
  QLineEdit* EditTotalSec = nullptr;
  QLineEdit* EditSecPerClus = nullptr;
  QLineEdit* EditFAT = nullptr;
  QLineEdit* EditOEM = nullptr;
  QLineEdit* EditVolLabel = nullptr;
  /// The FAT boot sector's fields, hidden for exFAT.
  QGroupBox* FatFrame = nullptr;
  /// exFAT's fields (label, value), hidden for FAT.
  QTreeWidget* ExfatFacts = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QPushButton* OKBtn = nullptr;

 private:
  void FillFatRoot();
  void FillExfatRoot();
};
