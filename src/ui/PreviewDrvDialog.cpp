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
#include <algorithm>

#include "common/Format.h"
#include "common/Text.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Exfat.h"
#include "diskfs/Names.h"
#include "frontend/ExfatFacts.h"
#include "settings/Options.h"
#include "ui/Icons.h"
#include "views/Images.h"

namespace {

// Bytes of the boot record as text that ends early at a zero byte; trailing
// blanks stay, they are part of the field.
QString BootText(const TFATdrive& drive, size_t offset, size_t length) {
  // Counts up to `length` bytes but stops at a zero byte or the record's end. The size test stands
  // before the index, so a short record is not read past its end. "MSDOS5.0" in an eight-byte
  // field has no zero and counts 8.
  size_t count = 0;
  while (count < length && offset + count < drive.BootRecord.size() &&
         drive.BootRecord[offset + count] != 0)
    ++count;
  // Zero also comes from an offset at or past the record's end, where the element address taken
  // below must not be formed.
  if (count == 0) return QString();
  return QString::fromStdString(
      CodePageToUtf8(&drive.BootRecord[offset], count, AppOptions().CodePage));
}

}  // namespace

// Puts the FAT frame and the exFAT list into the same row; `Fill` shows one and hides the other.
// No drive is read here, because `Drive` is set after construction.
TPreviewDrvDialog::TPreviewDrvDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PreviewDrvDialog"));
  setWindowTitle(tr("Preview logical drive"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The edits begin as children of the dialog; `addRow` moves them into `FatFrame`, so hiding the
  // frame hides them together with their labels.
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

  FatFrame = new QGroupBox(this);
  FatFrame->setObjectName(QStringLiteral("FatFrame"));
  auto* form = new QFormLayout(FatFrame);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(tr("Physical sector:"), EditPhysSec);
  form->addRow(tr("Total sectors:"), EditTotalSec);
  form->addRow(tr("Sectors per cluster:"), EditSecPerClus);
  form->addRow(tr("FAT type detected:"), EditFAT);
  form->addRow(tr("OEM name:"), EditOEM);
  form->addRow(tr("Volume label:"), EditVolLabel);

  ExfatFacts = new QTreeWidget(this);
  ExfatFacts->setObjectName(QStringLiteral("ExfatFacts"));
  ExfatFacts->setRootIsDecorated(false);
  ExfatFacts->setHeaderLabels({tr("Field"), tr("Value")});
  ExfatFacts->setSortingEnabled(false);
  ExfatFacts->setSelectionMode(QAbstractItemView::SingleSelection);
  ExfatFacts->header()->setStretchLastSection(true);
  ExfatFacts->setMinimumWidth(450);
  ExfatFacts->hide();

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
  top->addWidget(FatFrame);
  top->addWidget(ExfatFacts);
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

// Can run again for another drive: the lists are cleared first, and widths, texts and visibility
// that the other file system's branch changed are set anew. The exFAT branch returns early, so the
// boot sector offsets further down are used for FAT drives alone.
void TPreviewDrvDialog::Fill() {
  if (Drive == nullptr) return;
  TFATdrive& drive = *Drive;
  // The start is given in the device's sectors, while the total and the cluster size below are
  // given in the volume's sectors.
  EditPhysSec->setText(QString::number(drive.InDeviceSectors(drive.StartSector)));
  EditFAT->setText(QString::fromStdString(FatTypeName(drive.FATType)));
  EditTotalSec->setText(QString::number(drive.InVolumeSectors(drive.VolumeSectors)));
  EditSecPerClus->setText(QString::number(drive.InVolumeSectors(drive.SectorsPerCluster())));
  ListView1->clear();
  const bool exfat = drive.IsExfat();
  // Both are set on each run, so a dialog that showed an exFAT drive turns back for a FAT one.
  FatFrame->setVisible(!exfat);
  ExfatFacts->setVisible(exfat);
  if (exfat) {
    ExfatFacts->clear();
    // The device's place of the volume first, as the FAT fields start with it.
    auto* place = new QTreeWidgetItem(ExfatFacts, {tr("Physical sector:"), EditPhysSec->text()});
    place->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    for (const TDriveFact& fact : ExfatDriveFacts(drive)) {
      auto* item = new QTreeWidgetItem(
          ExfatFacts, {QString::fromStdString(fact.Label), QString::fromStdString(fact.Value)});
      item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
      // A value wider than its column can still be read whole in the tooltip.
      item->setToolTip(1, item->text(1));
    }
    // The columns are measured from their contents, so this has to follow the last row added.
    ExfatFacts->resizeColumnToContents(0);
    ExfatFacts->resizeColumnToContents(1);
    // The edit is hidden now, but it would otherwise keep the OEM name of a FAT drive shown
    // before.
    EditOEM->clear();
    EditVolLabel->setText(QString::fromStdString(drive.Exfat->Label));
    FillExfatRoot();
    // Names of exFAT files are long; the facts want two dozen rows.
    ListView1->resizeColumnToContents(0);
    // The width is the content plus 8 pixels, held between 100 and 260: 80 gives 88 and becomes
    // 100, 200 gives 208, 300 gives 308 and becomes 260.
    ListView1->setColumnWidth(0, std::clamp(ListView1->columnWidth(0) + 8, 100, 260));
    // Grows the window but does not shrink it: 547 by 298 becomes 930 by 440, while a window
    // already 1000 wide keeps its width.
    resize(std::max(width(), 930), std::max(height(), 440));
    return;
  }
  EditOEM->setText(BootText(drive, BS_OEMName, 8));
  // Undoes the wider name column that an exFAT drive may have left.
  ListView1->setColumnWidth(0, 100);
  // The label is the boot sector's 11-byte field, not the root folder's label entry. FAT32 has a
  // longer parameter block, so its label lies at another offset than on FAT12 and FAT16.
  EditVolLabel->setText(
      BootText(drive, drive.FATType == FatType32 ? BS_VolLab32 : BS_VolLab16, 11));
  FillFatRoot();
}

void TPreviewDrvDialog::FillFatRoot() {
  TFATdrive& drive = *Drive;
  // A FAT32 root is a cluster chain and starts at `RootCluster`; the FAT12 and FAT16 root is a
  // fixed area outside the clusters, so cluster 0 goes with `RootDirSector`.
  TDirCursor cursor =
      drive.StartDirCursor(drive.FATType == FatType32 ? drive.RootCluster : 0, drive.RootDirSector);
  std::string name;
  TDirEntry entry;
  while (drive.GetNextEntry(cursor, false, name, entry)) {
    // The attribute is tested as a bit, so an entry is skipped whatever other attributes stand
    // beside the label bit.
    if ((EntryAttributes(entry) & AttrVolumeLabel) != 0 || name == "." || name == "..") continue;
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, QString::fromStdString(DisplayName(name)));
    // Folders get no size text, since FAT stores a size of zero in their entries.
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

void TPreviewDrvDialog::FillExfatRoot() {
  // The root's file sets through a folder of its own: the drive's tree stays
  // as it is, loaded or not.
  TFATDirectory root;
  root.Drive = Drive;
  root.FirstCluster = Drive->RootCluster;
  TObjectList children;
  LoadExfatChildren(root, false, false, children);
  // The rows take copies of the texts, so nothing in the list refers to `children` once it goes at
  // the end of the method.
  for (const auto& child : children) {
    auto* item = new QTreeWidgetItem(ListView1);
    if (const auto* folder = dynamic_cast<const TFATDirectory*>(child.get())) {
      item->setText(0, QString::fromStdString(DisplayName(folder->Name)));
      item->setIcon(0, Icons::FolderImage(ImageFolder));
      item->setText(2, QString::fromStdString(DosDateTimeToText(folder->Time, folder->Date)));
    } else if (const auto* file = dynamic_cast<const TFATFile*>(child.get())) {
      item->setText(0, QString::fromStdString(DisplayName(file->Name)));
      item->setText(1, QString::number(file->Size));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      item->setIcon(0, Icons::FolderImage(ImageFile));
      item->setText(2, QString::fromStdString(DosDateTimeToText(file->Time, file->Date)));
    }
  }
}

// Fills before `exec`, so the drive is read before the window appears; the call returns when the
// dialog is closed.
void TPreviewDrvDialog::Execute() {
  if (Drive == nullptr) return;
  Fill();
  OKBtn->setFocus();
  exec();
}
