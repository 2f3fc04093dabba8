// The sector range and cluster range dialogs of the lost drive and lost data
// searches: two track bars, two edits, "Apply" and the size to scan.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "recovery/LostData.h"
#include "ui/MyForm.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

/// Integer text as the range edits take it: leading blanks, an optional sign,
/// decimal digits or hex digits after "$", "x" or "0x" (any case), nothing after.
/// The low 32 bits of the value; nullopt when the text is not such a number.
std::optional<uint32_t> ParseRangeInteger(const QString& text);

/// "48.83 MB" / "1.43 GB" with the locale's decimal separator, from a count of
/// units of `unitBytes` bytes.
QString RangeSizeText(uint32_t units, uint32_t unitBytes);

/// Shared work of the two dialogs over a range of `Total` units whose first
/// number is `FirstUnit` (0 for sectors, 2 for clusters).
class TRangeDialog : public TMyForm {
  Q_OBJECT

 public:
  /// Shows the dialog modally; on OK takes the edits that hold valid numbers.
  bool RunDialog();
  /// Called after OK, before the caller's search starts (the main window disables itself).
  std::function<void()> Confirmed;

  QGroupBox* GroupBox1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QSlider* TrackBarStart = nullptr;
  QSlider* TrackBarEnd = nullptr;
  QLineEdit* EditStart = nullptr;
  QLineEdit* EditEnd = nullptr;
  QLabel* LabelSize = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* CancelBtn = nullptr;

  void FormActivate();
  void UpdateSizeLabel();
  void TrackBarStartChange();
  void TrackBarEndChange();
  void Button1Click() { UpdateSizeLabel(); }

 protected:
  /// The four fields live in the derived dialog; the base works through them.
  struct TFields {
    uint32_t& Total;
    uint32_t& Start;
    uint32_t& End;
    uint32_t& UnitBytes;
  };
  TRangeDialog(QWidget* parent, const QString& unitName, uint32_t firstUnit);
  virtual TFields Fields() = 0;
  void showEvent(QShowEvent* event) override;

 private:
  uint32_t PositionToUnit(int position);
  QString UnitName;
  uint32_t FirstUnit = 0;
  bool Activating = false;
};

class TSectorDialog : public TRangeDialog {
  Q_OBJECT

 public:
  explicit TSectorDialog(QWidget* parent = nullptr);
  bool Execute() { return RunDialog(); }
  TFields Fields() override { return {TotalSectors, StartSector, EndSector, BytesPerSector}; }

  uint32_t TotalSectors = 0;
  uint32_t StartSector = 0;
  uint32_t EndSector = 0;
  uint32_t BytesPerSector = 0;
};

/// The fields are those of `IClusterRangeDialog`, which the lost data search presets.
class TClusterDialog : public TRangeDialog, public IClusterRangeDialog {
  Q_OBJECT

 public:
  explicit TClusterDialog(QWidget* parent = nullptr);
  bool Execute() override { return RunDialog(); }
  TFields Fields() override { return {ClusterCount, StartCluster, EndCluster, BytesPerCluster}; }
};
