// The FAT selection dialog.
#include "ui/FATSelectDialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Exfat.h"
#include "diskfs/ReadModes.h"

TFATSelectDialog::TFATSelectDialog(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("FATSelectDialog"));
  setWindowTitle(tr("Select FAT"));
  SetTitleStyle(2);
  auto* label =
      new QLabel(tr("The data to be read is determined via corresponding clusters from:"), this);
  label->setWordWrap(true);
  ComboBoxFAT = new QComboBox(this);
  ComboBoxFAT->setObjectName(QStringLiteral("ComboBoxFAT"));
  ComboBoxFAT->setEditable(false);
  LabelContiguous = new QLabel(
      tr("This exFAT file's clusters follow one another (no FAT chain): it reads that run "
         "whatever the choice."),
      this);
  LabelContiguous->setObjectName(QStringLiteral("LabelContiguous"));
  LabelContiguous->setWordWrap(true);
  LabelContiguous->hide();
  Button1 = new QPushButton(tr("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button2 = new QPushButton(tr("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setLineWidth(1);
  auto* note = new QLabel(
      tr("Note: Select 'no FAT' if data has been deleted or drive has been quick-formatted!"),
      this);
  note->setWordWrap(true);
  note->setStyleSheet(QStringLiteral("color: rgb(31, 51, 107);"));

  auto* row = new QHBoxLayout;
  row->addWidget(ComboBoxFAT, 1);
  row->addWidget(Button1);
  row->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->addWidget(label);
  layout->addLayout(row);
  layout->addWidget(LabelContiguous);
  layout->addStretch();
  layout->addWidget(line);
  layout->addWidget(note);
  resize(302 + 2 * FrameX, 155 + 28 + FrameY);
}

// Picks the preset and leaves the filling to `PrepareFor`. Under the deleted branch the drive's
// own choice is ignored, valid or not; elsewhere a choice that fails the check is replaced by 0.
void TFATSelectDialog::Prepare(const TFATdrive& drive, bool deletedBranch) {
  const bool valid = IsFatChoiceValid(drive.FatChoice, drive.NumberOfFATs());
  PrepareFor(drive, deletedBranch ? DeletedReadPreset(drive)
                    : valid       ? drive.FatChoice
                                  : uint8_t{0});
}

void TFATSelectDialog::PrepareFor(const TFATdrive& drive, uint8_t preset, const TFATFile* file) {
  LabelContiguous->setVisible(file != nullptr && file->Exfat && file->Exfat->NoFatChain);
  ComboBoxFAT->clear();
  Copies = drive.NumberOfFATs();
  for (const std::string& entry : FatChoiceList(Copies))
    ComboBoxFAT->addItem(QString::fromStdString(entry));
  ComboBoxFAT->setCurrentIndex(FatChoiceIndex(preset, Copies));
}

bool TFATSelectDialog::Execute() {
  ComboBoxFAT->setFocus();
  if (exec() != QDialog::Accepted) return false;
  // With an empty list the index is -1; it is raised to 0 so that `FatChoiceAt` gets a valid row.
  // On Cancel `FatChoice` keeps its earlier value.
  FatChoice = FatChoiceAt(std::max(0, ComboBoxFAT->currentIndex()), Copies);
  return true;
}
