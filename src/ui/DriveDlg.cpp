// The drive selection dialog.
#include "ui/DriveDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "devices/Gpt.h"
#include "devices/LostDrives.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "ui/Icons.h"
#include "ui/MainForm.h"
#include "ui/PreviewDrvDialog.h"
#include "ui/RangeDialogs.h"
#include "ui/StatusForm.h"

namespace {

// Lets the user pick a FAT or exFAT drive, search a device for lost ones, preview a drive or
// rescan. FormActivate rebuilds both lists from the main window's devices and drives on showing,
// after a search and after a rescan; it explains missing drives and ends in UpdateControls, which
// sets the buttons and the FAT choices for the selection. ListView1 has its rows in the order of
// the drive list, so a row number doubles as a drive index. Filling keeps signals raised by the
// dialog's own changes from running the handlers. Execute reads the answers from the widgets after
// OK.
constexpr int DeviceRole = Qt::UserRole;

/// Image of a drive list entry by the media type of its device.
int DriveImageOf(const TDevice* device) {
  // A drive without a device gets the same image as a media type not listed below.
  if (device == nullptr) return 1;
  switch (device->MediaType) {
    case 1:
    case 2:
      return 0;
    case 5:
      return 2;
    case 4:
      return 3;
    default:
      return 1;
  }
}

/// Why a device gave no drive, from what its first sector holds.
QString NoDriveReason(TDevice& device) {
  // At least 512 bytes, so that the fixed offsets up to 511 exist whatever the sector size. The
  // tests below run from the most basic fault to the most specific, and each one relies on those
  // before it having been ruled out.
  std::vector<uint8_t> sector(std::max<uint32_t>(device.SectorBytes(), 512), 0);
  if (device.TotalSectors == 0 || !device.ReadSectors(0, 1, false, sector.data()))
    return TDriveDlg::tr("its first sector cannot be read");
  if (std::all_of(sector.begin(), sector.begin() + 512, [](uint8_t b) { return b == 0; }))
    return TDriveDlg::tr(
        "its first sector is empty (all zeros): no boot sector and no partition table");
  if (sector[510] != 0x55 || sector[511] != 0xAA)
    return TDriveDlg::tr(
        "its first sector holds neither a FAT or exFAT boot sector nor a partition table "
        "(no 55 AA signature)");
  QStringList types;
  for (int i = 0; i < 4; ++i) {
    // The table starts at 0x1BE (446) with four entries of 16 bytes, the type at byte 4 of each:
    // offsets 450, 466, 482 and 498. Type 0 marks an unused entry.
    const uint8_t type = sector[0x1BE + i * 16 + 4];
    if (type != 0)
      types << QStringLiteral("0x") +
                   QString::number(type, 16).toUpper().rightJustified(2, QLatin1Char('0'));
  }
  // A boot sector of an unpartitioned medium has other data at these offsets, so bytes found there
  // are not reported as partition types.
  if (!types.isEmpty() && !IsWholeMediumBootSector(sector.data()))
    return TDriveDlg::tr("its partition table lists no readable FAT or exFAT partition (types %1)")
        .arg(types.join(QStringLiteral(", ")));
  return TDriveDlg::tr(
      "it holds no FAT or exFAT volume that can be read (the boot sector's values do not add "
      "up)");
}

QTreeWidget* MakeDriveList(QWidget* parent, const char* name) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setColumnCount(1);
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setIconSize(QSize(24, 24));
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->header()->setStretchLastSection(true);
  return list;
}

}  // namespace

TDriveDlg::TDriveDlg(TMainForm& main, QWidget* parent) : TMyForm(parent), Main(main) {
  setObjectName(QStringLiteral("DriveDlg"));
  setWindowTitle(tr("Select drive"));
  SetTitleStyle(2);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  // Created without a parent; addTab below hands both pages to the tab widget, which then owns
  // them.
  TabsheetLogicalDrv = new QWidget;
  TabsheetLogicalDrv->setObjectName(QStringLiteral("TabsheetLogicalDrv"));
  TabSheetPhysicalDrv = new QWidget;
  TabSheetPhysicalDrv->setObjectName(QStringLiteral("TabSheetPhysicalDrv"));
  ListView1 = MakeDriveList(TabsheetLogicalDrv, "ListView1");
  ListView2 = MakeDriveList(TabSheetPhysicalDrv, "ListView2");
  auto* logicalLayout = new QVBoxLayout(TabsheetLogicalDrv);
  logicalLayout->setContentsMargins(6, 6, 6, 6);
  logicalLayout->addWidget(ListView1);
  auto* physicalLayout = new QVBoxLayout(TabSheetPhysicalDrv);
  physicalLayout->setContentsMargins(6, 6, 6, 6);
  physicalLayout->addWidget(ListView2);
  PageControl1->addTab(TabsheetLogicalDrv, Icons::DriveImage(1), tr("Logical drive"));
  PageControl1->addTab(TabSheetPhysicalDrv, Icons::DriveImage(0), tr("Physical drive"));

  LabelNoDrives = new QLabel(this);
  LabelNoDrives->setObjectName(QStringLiteral("LabelNoDrives"));
  LabelNoDrives->setWordWrap(true);
  LabelNoDrives->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabelNoDrives->setStyleSheet(
      QStringLiteral("#LabelNoDrives { color: rgb(140, 30, 20); background: rgb(255, 246, 232);"
                     " border: 1px solid rgb(230, 190, 150); border-radius: 3px; padding: 6px; }"));
  LabelNoDrives->hide();

  LabelFAT = new QLabel(tr("Use FAT:"), this);
  LabelFAT->setObjectName(QStringLiteral("LabelFAT"));
  ComboBoxFAT = new QComboBox(this);
  ComboBoxFAT->setObjectName(QStringLiteral("ComboBoxFAT"));
  ComboBoxFAT->setMinimumWidth(70);
  LabelFAT->setBuddy(ComboBoxFAT);
  CheckBoxSkipBadClus = new QCheckBox(tr("Skip bad clusters"), this);
  CheckBoxSkipBadClus->setObjectName(QStringLiteral("CheckBoxSkipBadClus"));
  // Matches the initial value of SkipBadClusters.
  CheckBoxSkipBadClus->setChecked(true);

  ButtonFind = new QPushButton(tr("&Find logical drives..."), this);
  ButtonFind->setObjectName(QStringLiteral("ButtonFind"));
  ButtonPreview = new QPushButton(tr("&Preview..."), this);
  ButtonPreview->setObjectName(QStringLiteral("ButtonPreview"));
  Button3 = new QPushButton(tr("&Rescan drives"), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  ButtonOK = new QPushButton(tr("OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setDefault(true);
  Button2 = new QPushButton(tr("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  // An auto-default button takes over the Enter key when it has the focus; with this off, Enter
  // stays with OK.
  for (QPushButton* button : {ButtonFind, ButtonPreview, Button3, Button2})
    button->setAutoDefault(false);
  // Nothing is selected yet; UpdateControls enables the buttons once a row is.
  ButtonFind->setEnabled(false);
  ButtonPreview->setEnabled(false);
  ButtonOK->setEnabled(false);

  auto* options = new QHBoxLayout;
  options->addWidget(LabelFAT);
  options->addWidget(ComboBoxFAT);
  options->addSpacing(16);
  options->addWidget(CheckBoxSkipBadClus);
  options->addStretch();
  auto* tools = new QHBoxLayout;
  tools->addWidget(ButtonFind);
  tools->addWidget(ButtonPreview);
  tools->addWidget(Button3);
  tools->addStretch();
  auto* answers = new QHBoxLayout;
  answers->addStretch();
  answers->addWidget(ButtonOK);
  answers->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(8);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(LabelNoDrives);
  layout->addLayout(options);
  layout->addLayout(tools);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  layout->addLayout(answers);
  resize(560, 420);

  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TDriveDlg::UpdateControls);
  connect(ListView2, &QTreeWidget::itemSelectionChanged, this, &TDriveDlg::UpdateControls);
  // Only a logical drive can be accepted by double-click; a physical device just serves as the
  // place to search.
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &TDriveDlg::ListView1DblClick);
  connect(PageControl1, &QTabWidget::currentChanged, this, &TDriveDlg::PageControl1Change);
  connect(ComboBoxFAT, &QComboBox::currentIndexChanged, this, &TDriveDlg::ComboBoxFATChange);
  connect(ButtonFind, &QPushButton::clicked, this, &TDriveDlg::ButtonFindClick);
  connect(Button3, &QPushButton::clicked, this, &TDriveDlg::Button3Click);
  connect(ButtonPreview, &QPushButton::clicked, this, &TDriveDlg::ButtonPreviewClick);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

bool TDriveDlg::PhysicalMode() const {
  return PageControl1->currentWidget() == TabSheetPhysicalDrv;
}

void TDriveDlg::SetPhysicalMode(bool physical) {
  PageControl1->setCurrentWidget(physical ? TabSheetPhysicalDrv : TabsheetLogicalDrv);
}

// Holds as a drive index only while ListView1 has one row per drive in list order, so sorting or
// filtering the rows would make callers act on the wrong drive. It reads ListView1 whichever page
// is active.
int TDriveDlg::SelectedIndex() const {
  const QList<QTreeWidgetItem*> items = ListView1->selectedItems();
  if (items.isEmpty()) return -1;
  return ListView1->indexOfTopLevelItem(items.first());
}

void TDriveDlg::showEvent(QShowEvent* event) {
  // The lists are rebuilt on every showing, so drives added or removed since the last time are
  // reflected.
  TMyForm::showEvent(event);
  FormActivate();
}

void TDriveDlg::FormActivate() {
  // Clearing and filling the lists raises selection signals; until the flag is reset,
  // UpdateControls returns at once and does not work on half-built lists.
  Filling = true;
  ButtonOK->setEnabled(false);
  ButtonPreview->setEnabled(false);
  ButtonFind->setEnabled(false);
  ListView1->clear();
  ListView2->clear();
  TDeviceList& devices = *Main.DeviceList;
  TDriveList& drives = *Main.DriveList;
  for (int i = 0; i < devices.Count(); ++i) {
    const TDevice* device = devices.Get(i);
    if (device->DeviceKind != 0) continue;
    auto* item = new QTreeWidgetItem(ListView2, {QString::fromStdString(device->Caption)});
    item->setIcon(0, Icons::DriveImage(device->MediaType == 1 || device->MediaType == 2 ? 0 : 1));
    // Skipped devices make row and device index differ: if device 0 is skipped, the first row
    // stands for device 1. ButtonFindClick reads the index back from here.
    item->setData(0, DeviceRole, i);
    item->setToolTip(0, QString::fromStdString(device->Path));
  }
  for (int i = 0; i < drives.Count(); ++i) {
    const TFATdrive* drive = drives.Get(i);
    // Drives of GUID partition entries fall back to the entry's name.
    const std::string partitionName =
        drive->Device ? GptPartitionName(drive->Device->Path, drive->StartSector) : std::string();
    QString caption = !partitionName.empty()   ? QString::fromStdString(DriveLabel(*drive))
                      : drive->Caption.empty() ? QStringLiteral("NONAME")
                                               : QString::fromStdString(drive->Caption);
    // FAT drives went unnamed when there was no other kind; exFAT ones say so.
    if (drive->FATType == FatTypeExfat)
      caption += QStringLiteral(" (") + QString::fromStdString(FatTypeName(drive->FATType)) +
                 QLatin1Char(')');
    caption += QStringLiteral("   on ");
    const int deviceIndex = devices.IndexOf(drive->Device);
    if (deviceIndex >= 0)
      caption += QString::fromStdString(devices.DeviceCaption(deviceIndex, false));
    auto* item = new QTreeWidgetItem(ListView1, {caption});
    item->setIcon(0, Icons::DriveImage(DriveImageOf(drive->Device)));
    // A backup boot sector or a rebuilt drive of a volume that another drive shows.
    if (const TFATdrive* same = drives.SameVolumeAs(*drive)) {
      const QString other =
          same->Caption.empty() ? QStringLiteral("NONAME") : QString::fromStdString(same->Caption);
      // The drive number shown counts from 1, while IndexOf counts from 0.
      item->setToolTip(0, tr("Same volume as drive %1 (%2, sector %3)")
                              .arg(drives.IndexOf(same) + 1)
                              .arg(other)
                              .arg(same->InDeviceSectors(same->StartSector)));
    }
  }

  // Say why there is nothing to choose: the sources that could not be read, and
  // the files the user opened that hold no drive.
  QStringList reasons;
  // Read errors are listed only when there is no drive at all; with a drive to choose they would
  // just distract. Repeated messages appear once.
  if (drives.Count() == 0) {
    for (const std::string& message : devices.Messages) {
      const QString text = QString::fromStdString(message);
      if (!reasons.contains(text)) reasons.append(text);
    }
  }
  const std::vector<std::string>& named = devices.ImageFiles();
  for (int i = 0; i < devices.Count(); ++i) {
    TDevice* device = devices.Get(i);
    // Only files the user named are explained one by one; a device that was merely found and holds
    // no drive is passed over.
    if (device->DeviceKind != 0 ||
        std::find(named.begin(), named.end(), device->Path) == named.end())
      continue;
    bool hasDrive = false;
    for (int d = 0; d < drives.Count() && !hasDrive; ++d)
      hasDrive = drives.Get(d)->Device == device;
    // NoDriveReason reads the device's first sector, so it is called just for devices that no
    // drive refers to.
    if (!hasDrive)
      reasons.append(tr("No FAT or exFAT drive on %1: %2")
                         .arg(QString::fromStdString(device->Path), NoDriveReason(*device)));
  }
  // Three outcomes: no device at all, devices but no drive, or drives present while a named file
  // gave none. In the last case the text has no heading and consists of the reasons alone, which
  // is why the line feed below depends on the text being empty.
  if (drives.Count() == 0 || !reasons.isEmpty()) {
    QString text;
    if (drives.Count() == 0)
      text = devices.Count() == 0
                 ? tr("No device could be read.")
                 : tr("No FAT or exFAT drive was found on the devices that could be read.");
    if (!reasons.isEmpty())
      text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + reasons.join(QLatin1Char('\n'));
    LabelNoDrives->setText(text);
    LabelNoDrives->show();
  } else {
    LabelNoDrives->hide();
  }
  // The path is not cleared after use, so a rebuild after a search or rescan selects the same
  // device's first drive again. If no drive matches, nothing is selected here.
  if (!PreferPath.empty()) {
    for (int i = 0; i < drives.Count(); ++i)
      if (drives.Get(i)->Device != nullptr && drives.Get(i)->Device->Path == PreferPath) {
        ListView1->setCurrentItem(ListView1->topLevelItem(i));
        break;
      }
  }
  // Must be reset before the call below, which would otherwise return without doing anything. That
  // single call makes up for the signals ignored during the fill.
  Filling = false;
  UpdateControls();
}

void TDriveDlg::UpdateControls() {
  if (Filling) return;
  const bool selected = SelectedIndex() >= 0;
  // Emptying the combo box signals an index change, hence the guard around it. Ending with false
  // is right because UpdateControls gets this far only when the flag was false.
  auto disableFat = [this]() {
    LabelFAT->setEnabled(false);
    Filling = true;
    ComboBoxFAT->clear();
    Filling = false;
    ComboBoxFAT->setEnabled(false);
    CheckBoxSkipBadClus->setEnabled(false);
  };
  if (!PhysicalMode()) {
    if (selected) {
      // Enables everything first; the next two calls then narrow it, since preview needs its
      // dialog and the FAT list is switched off again for a drive without a FAT type.
      for (QWidget* widget : std::initializer_list<QWidget*>{
               LabelFAT, ComboBoxFAT, CheckBoxSkipBadClus, ButtonFind, ButtonOK, ButtonPreview})
        widget->setEnabled(true);
      ButtonPreview->setEnabled(Main.PreviewDrvDialog != nullptr);
      FillFatChoices();
    } else {
      disableFat();
      ButtonFind->setEnabled(false);
      ButtonOK->setEnabled(false);
      ButtonPreview->setEnabled(false);
    }
    return;
  }
  // A physical device has no FAT copy to choose and no preview; selecting one makes the search
  // available.
  disableFat();
  ButtonPreview->setEnabled(false);
  if (!ListView2->selectedItems().isEmpty()) {
    ButtonFind->setEnabled(true);
  } else {
    ButtonFind->setEnabled(false);
    ButtonOK->setEnabled(false);
  }
}

void TDriveDlg::FillFatChoices() {
  // Without the guard, the first item added would become current and signal a change, and
  // ComboBoxFATChange would overwrite the drive's stored choice with "no" before it is read below.
  Filling = true;
  ComboBoxFAT->clear();
  const TFATdrive* drive = Main.DriveList->Get(SelectedIndex());
  if (drive != nullptr && drive->FATType != FatTypeNone) {
    // The order of entries must agree with FatChoiceIndex and FatChoiceAt, which convert between
    // position and stored choice. With two FAT copies the rows are "no", 1, 2 and the free
    // clusters entry, at positions 0 to 3.
    ComboBoxFAT->addItem(tr("no"));
    for (int copy = 1; copy <= drive->NumberOfFATs(); ++copy)
      ComboBoxFAT->addItem(QString::number(copy));
    ComboBoxFAT->addItem(QString::fromUtf8(FreeClustersEntryText));
    ComboBoxFAT->setCurrentIndex(FatChoiceIndex(drive->FatChoice, drive->NumberOfFATs()));
    ComboBoxFAT->setEnabled(true);
  } else {
    ComboBoxFAT->setEnabled(false);
  }
  Filling = false;
}

void TDriveDlg::ComboBoxFATChange() {
  if (Filling) return;
  TFATdrive* drive = Main.DriveList->Get(SelectedIndex());
  // The choice goes straight into the drive, so it outlasts Cancel and is shown again when the
  // drive is next selected.
  if (drive != nullptr && ComboBoxFAT->currentIndex() >= 0)
    drive->FatChoice = FatChoiceAt(ComboBoxFAT->currentIndex(), drive->NumberOfFATs());
}

void TDriveDlg::ListView1DblClick() {
  // Brings the FAT choices in line with the clicked row before accepting, because Execute reads
  // them from the combo box.
  UpdateControls();
  if (SelectedIndex() >= 0) accept();
}

void TDriveDlg::PageControl1Change() {
  if (PageControl1->currentIndex() >= 0) UpdateControls();
}

bool TDriveDlg::Execute() {
  // On Cancel the result fields keep the values of the previous run.
  if (exec() != QDialog::Accepted) return false;
  const int index = SelectedIndex();
  if (index < 0) return false;
  SelectedDrive = static_cast<uint8_t>(index);
  const TFATdrive* drive = Main.DriveList->Get(index);
  // An empty combo box means that the drive offers no FAT choice, reported as -1 to differ from 0,
  // the "no" entry.
  FatChoice = ComboBoxFAT->currentIndex() < 0 || drive == nullptr
                  ? -1
                  : FatChoiceAt(ComboBoxFAT->currentIndex(), drive->NumberOfFATs());
  SkipBadClusters = CheckBoxSkipBadClus->isChecked();
  return true;
}

// Searches a whole device, not a drive: on the logical page it takes the device that the selected
// drive lies on, on the physical page the selected one. The user confirms the sector range first,
// and cancelling that leaves the drive list untouched.
void TDriveDlg::ButtonFindClick() {
  TDevice* device = nullptr;
  if (!PhysicalMode()) {
    if (const TFATdrive* drive = Main.DriveList->Get(SelectedIndex())) device = drive->Device;
  } else if (!ListView2->selectedItems().isEmpty()) {
    device = Main.DeviceList->Get(ListView2->selectedItems().first()->data(0, DeviceRole).toInt());
  }
  if (device == nullptr || Main.SectorDialog == nullptr) return;
  TSectorDialog& range = *Main.SectorDialog;
  // The user counts in the device's own sectors.
  range.TotalSectors = device->DeviceSectors();
  range.StartSector = 0;
  // Proposes sectors 0 to 100000 or up to the device's last one: 50000 sectors give 49999, and
  // 1000000 give 100000. The test for 0 keeps the unsigned subtraction from wrapping round to a
  // huge number.
  range.EndSector =
      std::min<uint32_t>(range.TotalSectors == 0 ? 0 : range.TotalSectors - 1, 100000);
  range.BytesPerSector = device->BytesPerSector;
  if (!range.Execute()) return;
  FindLostDrives(*device, *Main.DriveList, range.StartSector, range.EndSector, Main.StatusDialog);
  if (Main.StatusDialog != nullptr) Main.StatusDialog->Hide();
  // Drives are listed on the logical page, so the dialog turns to it and rebuilds the rows from
  // the drive list that the search worked on.
  SetPhysicalMode(false);
  FormActivate();
}

void TDriveDlg::Button3Click() {
  const auto answer = QMessageBox::information(
      this, tr("Rescan for drives"),
      QStringLiteral(
          "This will  also clear all 'lost drives' that have been found from the list!\r\n"
          "Are you sure to proceed? "),
      QMessageBox::Yes | QMessageBox::No);
  // Closing the box in another way counts as No, since only Yes goes on to the rescan.
  if (answer != QMessageBox::Yes) return;
  Main.ScanDevices();
  // The rows and the stored device indexes belong to the lists as they were before the scan, so
  // they have to be built anew.
  FormActivate();
}

void TDriveDlg::ButtonPreviewClick() {
  // The cast gives null both for a missing dialog and for one of another type; either way the
  // click does nothing.
  auto* preview = qobject_cast<TPreviewDrvDialog*>(Main.PreviewDrvDialog);
  TFATdrive* drive = Main.DriveList->Get(SelectedIndex());
  if (preview == nullptr || drive == nullptr) return;
  // Hands over a plain pointer to the entry of the drive list, so that entry has to stay in place
  // while the preview runs.
  preview->Drive = drive;
  preview->Execute();
}
