// The drive information dialog.
#include "ui/DriveInfoDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "diskfs/Drive.h"
#include "diskio/Device.h"

TDriveInfoDialog::TDriveInfoDialog(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("DriveInfoDialog"));
  setWindowTitle(tr("Drive Info"));
  SetTitleStyle(2);
  auto makeEdit = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
  };
  EditName = makeEdit("EditName");
  EditCyl = makeEdit("EditCyl");
  EditHeads = makeEdit("EditHeads");
  EditSecPerTrk = makeEdit("EditSecPerTrk");
  EditSectors = makeEdit("EditSectors");
  EditBytesPerSec = makeEdit("EditBytesPerSec");
  EditFileSystem = makeEdit("EditFileSystem");
  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* form = Form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setHorizontalSpacing(10);
  form->addRow(tr("Drive:"), EditName);
  form->addRow(tr("Physical cylinders:"), EditCyl);
  form->addRow(tr("Physical heads:"), EditHeads);
  form->addRow(tr("Physical sectors per track:"), EditSecPerTrk);
  form->addRow(tr("Physical sectors:"), EditSectors);
  form->addRow(tr("Bytes in a sector:"), EditBytesPerSec);
  form->addRow(tr("File system:"), EditFileSystem);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addLayout(form);
  layout->addStretch();
  layout->addLayout(buttons);
  resize(337 + 2 * FrameX, 214 + 28 + FrameY);
}

void TDriveInfoDialog::Fill(TDevice& device, const TFATdrive* drive) {
  EditName->setText(QString::fromUtf8(device.Caption.data(), qsizetype(device.Caption.size())));
  TDiskGeometry geometry;
  GetDeviceGeometry(device, geometry);
  // Counts, never negative: shown unsigned so that a disk past 2^31 sectors reads right.
  EditCyl->setText(QString::number(geometry.Cylinders));
  EditHeads->setText(QString::number(geometry.Heads));
  EditSecPerTrk->setText(QString::number(geometry.SectorsPerTrack));
  EditSectors->setText(QString::number(geometry.TotalSectors));
  EditBytesPerSec->setText(QString::number(geometry.BytesPerSector));
  QString system;
  if (drive != nullptr) {
    system = QString::fromStdString(FatTypeName(drive->FATType));
    if (!drive->Caption.empty())
      system += QStringLiteral(", label \"%1\"").arg(QString::fromStdString(drive->Caption));
  }
  EditFileSystem->setText(system);
  EditFileSystem->setCursorPosition(0);  // the type first where the label runs long
  Form->setRowVisible(EditFileSystem, drive != nullptr);
}

bool TDriveInfoDialog::Execute(TDevice& device, const TFATdrive* drive) {
  Fill(device, drive);
  OKBtn->setFocus();
  return exec() == QDialog::Accepted;
}
