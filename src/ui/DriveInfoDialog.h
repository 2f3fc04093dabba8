// The drive information dialog: the geometry of the current drive's device,
// queried anew each time it is shown.
#pragma once

#include "ui/MyForm.h"

class QLineEdit;
class QPushButton;
class TDevice;
struct TDiskGeometry;

class TDriveInfoDialog : public TMyForm {
  Q_OBJECT

 public:
  explicit TDriveInfoDialog(QWidget* parent = nullptr);

  /// Fills the edits from `device` (see `Fill`), shows the dialog; true on OK.
  bool Execute(TDevice& device);
  /// The caption and a fresh geometry query (physical or logical by the
  /// device's kind); values a failed query does not deliver show as 0.
  void Fill(TDevice& device);

  QLineEdit* EditName = nullptr;
  QLineEdit* EditCyl = nullptr;
  QLineEdit* EditHeads = nullptr;
  QLineEdit* EditSecPerTrk = nullptr;
  QLineEdit* EditSectors = nullptr;
  QLineEdit* EditBytesPerSec = nullptr;
  QPushButton* OKBtn = nullptr;
};
