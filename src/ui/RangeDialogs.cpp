// The sector range and cluster range dialogs.
#include "ui/RangeDialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

// Moves one index over blanks, sign and base prefix, then requires each remaining character to be
// a digit of that base. So "$1F" gives 31, while "12 " is refused for its trailing blank.
std::optional<uint32_t> ParseRangeInteger(const QString& text) {
  int i = 0;
  const int n = int(text.size());
  while (i < n && text[i] == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < n && text[i] == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
             text[i + 1].toLower() == QLatin1Char('x')) {
    // The test needs a character after the zero, so a lone "0" stays a decimal number.
    base = 16;
    i += 2;
  } else if (i < n && text[i].toLower() == QLatin1Char('x')) {
    base = 16;
    ++i;
  }
  // Empty text, or a sign or prefix with nothing after it, is not a number.
  if (i >= n) return std::nullopt;
  uint64_t value = 0;
  for (; i < n; ++i) {
    // Base 16 serves both cases, as a decimal digit has the same value in it. A character that
    // does not convert yields 0, so the digit test has to come before this value is used.
    const int digit = QString(text[i]).toInt(nullptr, 16);
    const bool isDigit = base == 16
                             ? text[i].isDigit() || QStringLiteral("abcdefABCDEF").contains(text[i])
                             : (text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'));
    if (!isDigit) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(digit);
    // Beyond 64 bits no value is meant; refuse rather than wrap silently.
    if (value > (uint64_t(1) << 60)) return std::nullopt;
  }
  // Unsigned negation wraps: "-1" becomes 2^64 - 1, whose low 32 bits are 4294967295.
  if (negative) value = uint64_t(0) - value;
  return static_cast<uint32_t>(value);
}

QString RangeSizeText(uint32_t units, uint32_t unitBytes) {
  // Working in double keeps units times bytes from overflowing 32 bits. 100000 units of 512 bytes
  // give 48.83 MB.
  const double megabytes = double(units) / 1024.0 * double(unitBytes) / 1024.0;
  QLocale locale;
  // A range of 2048 GB is shown without a thousands separator, which could be mistaken for the
  // decimal one.
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // The unit changes at 1000, not 1024, so exactly 1000 MB reads as 0.98 GB; 3000000 units of 512
  // bytes are 1464.84 MB and read as 1.43 GB.
  if (megabytes >= 1000) return locale.toString(megabytes / 1024.0, 'f', 2) + QStringLiteral(" GB");
  return locale.toString(megabytes, 'f', 2) + QStringLiteral(" MB");
}

namespace {
// Round half to even, as the track bar positions are computed.
int RoundEven(double value) {
  // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
  // gives 4.
  return static_cast<int>(std::nearbyint(value));
}
}  // namespace

// Only builds and connects the widgets. Fields() is pure virtual and cannot be called while the
// base is being constructed, so the numbers are loaded later, by FormActivate.
TRangeDialog::TRangeDialog(QWidget* parent, const QString& unitName, uint32_t firstUnit)
    : TMyForm(parent), UnitName(unitName), FirstUnit(firstUnit) {
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox2 = new QGroupBox(this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  auto makeSlider = [this]() {
    auto* slider = new QSlider(Qt::Horizontal, this);
    // The track bars work in whole percent of the range, not in units; the edits hold the exact
    // numbers.
    slider->setRange(0, 100);
    slider->setFocusPolicy(Qt::NoFocus);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    slider->setPageStep(10);
    return slider;
  };
  TrackBarStart = makeSlider();
  TrackBarEnd = makeSlider();
  EditStart = new QLineEdit(this);
  EditEnd = new QLineEdit(this);

  auto* group1 = new QVBoxLayout(GroupBox1);
  group1->addWidget(TrackBarStart);
  group1->addWidget(EditStart);
  auto* group2 = new QVBoxLayout(GroupBox2);
  group2->addWidget(TrackBarEnd);
  group2->addWidget(EditEnd);

  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  Button1 = new QPushButton(tr("Apply"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  // Without this the button would become the default one when focused, and Enter would no longer
  // mean OK.
  Button1->setAutoDefault(false);
  CancelBtn = new QPushButton(tr("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setAutoDefault(false);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button1, &QPushButton::clicked, this, &TRangeDialog::Button1Click);
  // valueChanged also fires when code calls setValue, which is why the handlers check Activating.
  connect(TrackBarStart, &QSlider::valueChanged, this, &TRangeDialog::TrackBarStartChange);
  connect(TrackBarEnd, &QSlider::valueChanged, this, &TRangeDialog::TrackBarEndChange);

  auto* sizeLabel = new QLabel(tr("Size to scan:"), this);
  LabelSize = new QLabel(this);
  LabelSize->setObjectName(QStringLiteral("LabelSize"));
  QFont bold = LabelSize->font();
  bold.setBold(true);
  LabelSize->setFont(bold);

  auto* left = new QVBoxLayout;
  left->addWidget(GroupBox1);
  left->addWidget(GroupBox2);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(sizeLabel);
  sizeRow->addWidget(LabelSize, 1);
  left->addLayout(sizeRow);
  auto* right = new QVBoxLayout;
  right->addWidget(OKBtn);
  right->addWidget(Button1);
  right->addWidget(CancelBtn);
  right->addStretch();
  auto* main = new QHBoxLayout(this);
  main->setContentsMargins(12, 10, 12, 12);
  main->setSpacing(12);
  main->addLayout(left, 1);
  main->addLayout(right);
}

// Showing the dialog loads the widgets from the fields, so a caller must set the fields before
// RunDialog.
void TRangeDialog::showEvent(QShowEvent* event) {
  TMyForm::showEvent(event);
  FormActivate();
}

uint32_t TRangeDialog::PositionToUnit(int position) {
  const uint32_t total = Fields().Total;
  // The span is one less than the count, so position 100 lands on the last unit and not past it.
  // With 1001 units starting at 2, position 50 gives 502 and 100 gives 1002. An empty range gives
  // FirstUnit for each position.
  const uint32_t span = total == 0 ? 0 : total - 1;
  return FirstUnit + static_cast<uint32_t>(RoundEven(position / 100.0 * double(span)));
}

void TRangeDialog::FormActivate() {
  const TFields f = Fields();
  // Keeps the track bar handlers quiet while the widgets are half loaded; otherwise they would
  // compare a new position with an old one and write rounded units into the edits.
  Activating = true;
  GroupBox1->setTitle(tr("Start %1 (min. %2)").arg(UnitName).arg(FirstUnit));
  // The sum is done in 64 bits. 1000 clusters numbered from 2 end at 1001.
  GroupBox2->setTitle(
      tr("End %1 (max. %2)").arg(UnitName).arg(qulonglong(f.Total) - 1 + FirstUnit));
  // Avoids a division by zero for an empty range.
  const double total = f.Total == 0 ? 1.0 : double(f.Total);
  // FirstUnit is taken off before scaling: start 252 of 1000 clusters numbered from 2 is 250 /
  // 1000, position 25.
  TrackBarStart->setValue(RoundEven(double(f.Start - FirstUnit) / total * 100.0));
  TrackBarEnd->setValue(RoundEven(double(f.End - FirstUnit) / total * 100.0));
  EditStart->setText(QString::number(f.Start));
  EditEnd->setText(QString::number(f.End));
  Activating = false;
  UpdateSizeLabel();
}

void TRangeDialog::UpdateSizeLabel() {
  const std::optional<uint32_t> start = ParseRangeInteger(EditStart->text());
  const std::optional<uint32_t> end = ParseRangeInteger(EditEnd->text());
  // While either edit holds no valid number, the label keeps its last size.
  if (!start || !end) return;
  // Both ends belong to the range, so 0 to 99 is 100 units.
  const uint32_t units = *end - *start + 1u;  // wraps like the unsigned count it is
  LabelSize->setText(RangeSizeText(units, Fields().UnitBytes));
}

void TRangeDialog::TrackBarStartChange() {
  if (Activating) return;
  // A start dragged past the end is ignored: the edit and the size keep their last values. The
  // comparison uses the two positions, not the numbers typed in the edits.
  if (TrackBarStart->value() > TrackBarEnd->value()) return;
  EditStart->setText(QString::number(PositionToUnit(TrackBarStart->value())));
  UpdateSizeLabel();
}

void TRangeDialog::TrackBarEndChange() {
  if (Activating) return;
  if (TrackBarEnd->value() < TrackBarStart->value()) return;
  EditEnd->setText(QString::number(PositionToUnit(TrackBarEnd->value())));
  UpdateSizeLabel();
}

// Cancel leaves the fields as they were. On OK they are written before Confirmed runs, so the
// callback already finds the new range.
bool TRangeDialog::RunDialog() {
  if (exec() != QDialog::Accepted) return false;
  // The struct holds references, so assigning through this const copy changes the derived dialog's
  // own fields.
  const TFields f = Fields();
  // Text that is not a number leaves the field at its earlier value.
  if (const auto start = ParseRangeInteger(EditStart->text())) f.Start = *start;
  if (const auto end = ParseRangeInteger(EditEnd->text())) f.End = *end;
  if (Confirmed) Confirmed();
  return true;
}

TSectorDialog::TSectorDialog(QWidget* parent) : TRangeDialog(parent, tr("sector"), 0) {
  setObjectName(QStringLiteral("SectorDialog"));
  setWindowTitle(tr("Select sector range"));
  // Not the skinned base's own title: the plain skinned caption.
  SetTitleStyle(0);
  // These titles last until the first show, when FormActivate replaces them with ones that carry
  // the limits.
  GroupBox1->setTitle(tr("Start sector"));
  GroupBox2->setTitle(tr("End sector"));
  TrackBarStart->setObjectName(QStringLiteral("TrackBarStartSec"));
  TrackBarEnd->setObjectName(QStringLiteral("TrackBarEndSec"));
  EditStart->setObjectName(QStringLiteral("EditStartSec"));
  EditEnd->setObjectName(QStringLiteral("EditEndSec"));
  resize(370 + 2 * FrameX, 249 + 28 + FrameY);
}

// The first unit is 2 because FAT numbers its data clusters from 2.
TClusterDialog::TClusterDialog(QWidget* parent) : TRangeDialog(parent, tr("cluster"), 2) {
  setObjectName(QStringLiteral("ClusterDialog"));
  setWindowTitle(tr("Select cluster range"));
  SetTitleStyle(2);
  GroupBox1->setTitle(tr("Start cluster"));
  GroupBox2->setTitle(tr("End cluster"));
  TrackBarStart->setObjectName(QStringLiteral("TrackBarStartClus"));
  TrackBarEnd->setObjectName(QStringLiteral("TrackBarEndClus"));
  EditStart->setObjectName(QStringLiteral("EditStartClus"));
  EditEnd->setObjectName(QStringLiteral("EditEndClus"));
  resize(363 + 2 * FrameX, 252 + 28 + FrameY);
}
