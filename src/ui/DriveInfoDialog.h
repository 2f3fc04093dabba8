// The drive information dialog: the geometry of the current drive's device,
// queried anew each time it is shown, and the drive's file system.
#pragma once

#include "ui/MyForm.h"

class QFormLayout;
class QLineEdit;
class QPushButton;
class TDevice;
class TFATdrive;
struct TDiskGeometry;

class TDriveInfoDialog : public TMyForm {
  Q_OBJECT

 public:
  explicit TDriveInfoDialog(QWidget* parent = nullptr);

  /// Fills the edits from `device` (see `Fill`), shows the dialog; true on OK.
  bool Execute(TDevice& device, const TFATdrive* drive = nullptr);
  /// The caption and a fresh geometry query (physical or logical by the
  /// device's kind); values a failed query does not deliver show as 0. With
  /// `drive`, its file system ("exFAT") and label; the row is hidden without.
  void Fill(TDevice& device, const TFATdrive* drive = nullptr);

  QLineEdit* EditName = nullptr;
  QLineEdit* EditCyl = nullptr;
  QLineEdit* EditHeads = nullptr;
  QLineEdit* EditSecPerTrk = nullptr;
  QLineEdit* EditSectors = nullptr;
  QLineEdit* EditBytesPerSec = nullptr;
  QLineEdit* EditFileSystem = nullptr;
  QPushButton* OKBtn = nullptr;

 private:
  QFormLayout* Form = nullptr;
};
