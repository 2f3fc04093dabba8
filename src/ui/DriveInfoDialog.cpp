// The drive information dialog.
#include "ui/DriveInfoDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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
  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setHorizontalSpacing(10);
  form->addRow(tr("Drive:"), EditName);
  form->addRow(tr("Physical cylinders:"), EditCyl);
  form->addRow(tr("Physical heads:"), EditHeads);
  form->addRow(tr("Physical sectors per track:"), EditSecPerTrk);
  form->addRow(tr("Physical sectors:"), EditSectors);
  form->addRow(tr("Bytes in a sector:"), EditBytesPerSec);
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

void TDriveInfoDialog::Fill(TDevice& device) {
  EditName->setText(QString::fromUtf8(device.Caption.data(), qsizetype(device.Caption.size())));
  TDiskGeometry geometry;
  GetDeviceGeometry(device, geometry);
  // Counts, never negative: shown unsigned so that a disk past 2^31 sectors reads right.
  EditCyl->setText(QString::number(geometry.Cylinders));
  EditHeads->setText(QString::number(geometry.Heads));
  EditSecPerTrk->setText(QString::number(geometry.SectorsPerTrack));
  EditSectors->setText(QString::number(geometry.TotalSectors));
  EditBytesPerSec->setText(QString::number(geometry.BytesPerSector));
}

bool TDriveInfoDialog::Execute(TDevice& device) {
  Fill(device);
  OKBtn->setFocus();
  return exec() == QDialog::Accepted;
}
