// The drive preview dialog.
#include "ui/PreviewDrvDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/Format.h"
#include "common/Text.h"
#include "diskfs/Drive.h"
#include "diskfs/Names.h"
#include "settings/Options.h"
#include "ui/Icons.h"
#include "views/Images.h"

namespace {

// Bytes of the boot record as text that ends early at a zero byte; trailing
// blanks stay, they are part of the field.
QString BootText(const TFATdrive& drive, size_t offset, size_t length) {
  size_t count = 0;
  while (count < length && offset + count < drive.BootRecord.size() &&
         drive.BootRecord[offset + count] != 0)
    ++count;
  if (count == 0) return QString();
  return QString::fromStdString(
      CodePageToUtf8(&drive.BootRecord[offset], count, AppOptions().CodePage));
}

}  // namespace

TPreviewDrvDialog::TPreviewDrvDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PreviewDrvDialog"));
  setWindowTitle(tr("Preview logical drive"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  auto makeEdit = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
  };
  EditPhysSec = makeEdit("EditPhysSec");
  EditTotalSec = makeEdit("EditTotalSec");
  EditSecPerClus = makeEdit("EditSecPerClus");
  EditFAT = makeEdit("EditFAT");
  EditOEM = makeEdit("EditOEM");
  EditVolLabel = makeEdit("EditVolLabel");

  auto* frame = new QGroupBox(this);
  auto* form = new QFormLayout(frame);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(tr("Physical sector:"), EditPhysSec);
  form->addRow(tr("Total sectors:"), EditTotalSec);
  form->addRow(tr("Sectors per cluster:"), EditSecPerClus);
  form->addRow(tr("FAT type detected:"), EditFAT);
  form->addRow(tr("OEM name:"), EditOEM);
  form->addRow(tr("Volume label:"), EditVolLabel);

  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setRootIsDecorated(false);
  ListView1->setHeaderLabels({tr("Name"), tr("Size"), tr("Date modified")});
  ListView1->setColumnWidth(0, 100);
  ListView1->setColumnWidth(2, 100);
  ListView1->setIconSize(QSize(16, 16));
  ListView1->setSortingEnabled(false);  // the label promises folder order
  ListView1->header()->setStretchLastSection(true);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(tr("Root directory (unsorted):"), this));
  right->addWidget(ListView1, 1);

  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(frame);
  top->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(547, 298);
}

void TPreviewDrvDialog::Fill() {
  if (Drive == nullptr) return;
  TFATdrive& drive = *Drive;
  EditPhysSec->setText(QString::number(drive.InDeviceSectors(drive.StartSector)));
  EditOEM->setText(BootText(drive, BS_OEMName, 8));
  EditTotalSec->setText(QString::number(drive.InVolumeSectors(drive.VolumeSectors)));
  EditSecPerClus->setText(QString::number(drive.InVolumeSectors(drive.SectorsPerCluster())));
  EditVolLabel->setText(
      BootText(drive, drive.FATType == FatType32 ? BS_VolLab32 : BS_VolLab16, 11));
  static const char* const typeNames[] = {"none", "FAT12", "FAT16", "FAT32"};
  EditFAT->setText(
      QString::fromLatin1(drive.FATType <= FatType32 ? typeNames[drive.FATType] : "none"));

  ListView1->clear();
  TDirCursor cursor =
      drive.StartDirCursor(drive.FATType == FatType32 ? drive.RootCluster : 0, drive.RootDirSector);
  std::string name;
  TDirEntry entry;
  while (drive.GetNextEntry(cursor, false, name, entry)) {
    if ((EntryAttributes(entry) & AttrVolumeLabel) != 0 || name == "." || name == "..") continue;
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, QString::fromStdString(DisplayName(name)));
    if ((EntryAttributes(entry) & AttrDirectory) != 0) {
      item->setIcon(0, Icons::FolderImage(ImageFolder));
    } else {
      item->setText(1, QString::fromStdString(UIntToText(EntryFileSize(entry))));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      item->setIcon(0, Icons::FolderImage(ImageFile));
    }
    item->setText(2, QString::fromStdString(DosDateTimeToText(EntryTime(entry), EntryDate(entry))));
  }
}

void TPreviewDrvDialog::Execute() {
  if (Drive == nullptr) return;
  Fill();
  OKBtn->setFocus();
  exec();
}
