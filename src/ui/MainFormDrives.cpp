// The browser window's drives: scanning the devices, opening a drive and
// image files (by menu, recent list or drop), and showing the drive's tree.
#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "diskfs/Directory.h"
#include "diskfs/MediumEnd.h"
#include "diskio/MappedImage.h"
#include "diskio/RescueMap.h"
#include "ui/DriveDlg.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/ImagingDialog.h"
#include "ui/MainForm.h"
#include "ui/PreviewPane.h"
#include "ui/RecentImages.h"
#include "ui/StatusForm.h"
#include "ui/Thumbnails.h"

namespace {

/// Resets the "tree node filled" marks of a drive's loaded folders, so that a
/// tree built anew for the drive gets its child nodes again.
void ForgetTreeNodes(TCustomDirectory* folder) {
  // A list of pending folders replaces recursion, so a deeply nested tree does not load the call
  // stack. A null top folder is skipped in the loop.
  std::vector<TCustomDirectory*> pending{folder};
  while (!pending.empty()) {
    TCustomDirectory* current = pending.back();
    pending.pop_back();
    if (current == nullptr) continue;
    current->TreeFilled = false;
    // Children is unset for a folder that has not been loaded. There is nothing below it to reset,
    // and it is not read from the drive for this.
    if (!current->Children) continue;
    for (const auto& child : *current->Children)
      if (auto* sub = dynamic_cast<TCustomDirectory*>(child.get())) pending.push_back(sub);
  }
}

}  // namespace

bool TMainForm::ScanDevices() {
  // ProcessMessages below lets other commands run during the scan; the flag turns away a second
  // scan started from one of them.
  if (Scanning || StatusDialog == nullptr) return false;
  Scanning = true;
  UDisksAnswer = -1;
  // The order matters: the window lets go of its drive before DriveList is emptied, and the drives
  // go before the devices they point to.
  ForgetDrive();
  DriveList->Clear();
  DeviceList->Clear();
  StatusDialog->Setup("Scanning devices", "", "Please wait...", "", "", false, false);
  StatusDialog->Show();
  ProcessMessages();
  // Images come after the machine's disks, each with the map chosen for it.
  const std::vector<std::string> images = DeviceList->ImageFiles();
  // The images were copied above because this empties the device list's own record; AddImage then
  // opens them afresh.
  DeviceList->ForgetImageFiles();
  if (!ImagesOnly) DeviceList->DetectDevices(StatusDialog);
  for (const std::string& path : images) {
    std::string error;
    AddImage(path, error);
  }
  // A cancel while looking for devices skips the search for drives as a whole; a cancel inside the
  // loop keeps the drives found so far.
  if (!StatusDialog->Cancelled) {
    StatusDialog->Setup("Scanning drives", "", "Please wait...", "", "", false, false);
    for (int i = 0; i < DeviceList->Count(); ++i) {
      TDevice* device = DeviceList->Get(i);
      const std::string name = device->Path.empty() ? device->Caption : device->Path;
      StatusDialog->SetLines("Scanning drives", CutShortText("On device: " + name),
                             "Please wait...", "", "");
      ProcessMessages();
      if (StatusDialog->Cancelled) break;
      DriveList->DetectDrives(*device);
    }
  }
  StatusDialog->Hide();
  Scanning = false;
  // False after a cancel, and MenuDriveClick then does not open the drive dialog.
  return !StatusDialog->Cancelled;
}

void TMainForm::ForgetDrive() {
  // Their reads hold the drive.
  if (Preview != nullptr) Preview->Clear();
  if (Thumbnails != nullptr) Thumbnails->Forget();
  // Stays in force to the end of the function, so clearing the nodes reports no change of the
  // current item while the pointers are being reset.
  const QSignalBlocker blocker(TreeView);
  TreeView->ClearNodes();
  ListView1->Clear();
  CurrentNode = nullptr;
  CurrentDrive = nullptr;
  CurrentDevice = nullptr;
  ++TreeChangeCount;  // a waiting tree change must not touch the freed nodes
  StatusBar2->clear();
  UpdateCommandStates();
  UpdateStatusBar();
}

void TMainForm::MenuDriveClick() {
  if (DriveDlg == nullptr) return;
  if (DeviceScanPending) {
    // The flag falls before the scan, so after a cancelled one the next click goes straight to the
    // dialog with whatever was found.
    DeviceScanPending = false;
    if (!ScanDevices()) return;
  }
  if (!DriveDlg->Execute()) return;
  OpenDrive(DriveDlg->SelectedDrive, DriveDlg->FatChoice, DriveDlg->SkipBadClusters);
}

void TMainForm::OpenDrive(int index, int fatChoice, bool skipBadClusters) {
  TFATdrive* drive = DriveList->Get(index);
  if (drive == nullptr) return;
  CurrentDrive = drive;
  CurrentDevice = drive->Device;
  // -1 leaves the drive's own choice as it is; another value, such as 1, replaces it.
  if (fatChoice != -1) drive->FatChoice = static_cast<uint8_t>(fatChoice);
  drive->SkipBadClusters = skipBadClusters;
  StatusBar3->setText(tr("Folders"));
  LogMessage("drive selected: " + drive->Caption, 1);
  // Must precede UpdateCommandStates: the mode first switches the menu actions off, and the
  // selection's commands are set on top of that.
  SetWindowMode(2);
  ShowDriveTree();
  ListView1->ClearColumns();
  drive->AddListColumns(*ListView1);
  // ShowDriveTree has just set column 0 and ascending, so the new header starts there, however the
  // previous drive was sorted.
  ListView1->ShowSortIndicator(int(SortColumn), SortAscending);
  UpdateCommandStates();
  UpdateStatusBar();
  if (CurrentDevice != nullptr) TellImageMap(*CurrentDevice);
  // Its scans stop at the medium's end; the user hears why once, here.
  if (const std::string missing = MissingVolumeText(*drive); !missing.empty())
    ShowMessageBox(TMsgKind::Information, TMsgButtons::Ok, "Tolvane", missing + ".");
  emit DriveOpened();
}

void TMainForm::ShowDriveTree() {
  ListView1->Clear();
  SortColumn = 0;
  SortAscending = true;
  {
    // The block ends before BuildTree, so signals raised while the new tree is built get through.
    // Raising TreeChangeCount voids a tree change still waiting for an old node.
    const QSignalBlocker blocker(TreeView);
    TreeView->clearSelection();
    TreeView->ClearNodes();
    CurrentNode = nullptr;
    ++TreeChangeCount;
  }
  // A drive shown earlier keeps its loaded folders with their marks set. Going to another drive
  // and back would otherwise leave folders without child nodes, so the marks are reset before
  // BuildTree.
  for (TCustomDirectory* top : {static_cast<TCustomDirectory*>(CurrentDrive->RootFolder.get()),
                                static_cast<TCustomDirectory*>(CurrentDrive->DeletedFolder.get()),
                                static_cast<TCustomDirectory*>(CurrentDrive->LostFolder.get()),
                                static_cast<TCustomDirectory*>(CurrentDrive->SearchedFolder.get())})
    ForgetTreeNodes(top);
  TreeView->setToolTip(QString());
  CurrentDrive->BuildTree(*TreeView);
  StatusBar2->clear();
}

void TMainForm::MenuOpenImageClick() {
  const QString path =
      QFileDialog::getOpenFileName(this, tr("Open image"), QString(),
                                   tr("Disk images (*.img *.ima *.dd *.raw *.bin *.vfd *.E01 *.e01 "
                                      "*.000 *.001 *.aa);;"
                                      "EnCase images (*.E01 *.e01);;"
                                      "Split raw images, first segment (*.000 *.001 *.aa);;"
                                      "All files (*)"));
  if (path.isEmpty()) return;
  OpenImageFiles({path});
}

void TMainForm::OpenImageFiles(const QStringList& paths) {
  if (Busy() || paths.isEmpty()) return;
  UDisksAnswer = -1;
  const TDevice* first = nullptr;
  for (const QString& given : paths) {
    // Paths are made absolute before they are compared, so an image given once relative and once
    // in full is recognised as one. Symbolic links are not resolved.
    const std::string path = QFileInfo(given).absoluteFilePath().toStdString();
    const std::vector<std::string>& known = DeviceList->ImageFiles();
    TDevice* device = nullptr;
    if (std::find(known.begin(), known.end(), path) == known.end()) {
      std::string error;
      device = AddImage(path, error);
      if (device == nullptr) {
        ShowMessageBox(TMsgKind::Error, TMsgButtons::Ok, "Tolvane", error);
        // A file that fails is reported and passed over: it does not enter the recent list, and
        // the remaining files are still tried.
        continue;
      }
      // With a scan still pending, MenuDriveClick below runs ScanDevices, which clears both lists
      // and opens the images again, so a search for drives now would be wasted.
      if (!DeviceScanPending) DriveList->DetectDrives(*device);
    } else {
      for (int i = 0; i < DeviceList->Count() && device == nullptr; ++i)
        if (DeviceList->Get(i)->Path == path) device = DeviceList->Get(i);
    }
    RememberRecentImage(path);
    if (first == nullptr) first = device;
  }
  FillRecentImages();
  if (first == nullptr && DeviceList->ImageFiles().empty()) return;
  // The drive dialog offers the first drive of the image just opened.
  if (DriveDlg != nullptr)
    DriveDlg->PreferPath = first != nullptr ? first->Path : paths.first().toStdString();
  // This may run ScanDevices, which clears the list that holds the device behind first. The dialog
  // was therefore given the path, and first is not used after this call.
  MenuDriveClick();
  if (DriveDlg != nullptr) DriveDlg->PreferPath.clear();
}

TDevice* TMainForm::AddImage(const std::string& path, std::string& error) {
  // Looked up with find, as indexing would add an empty entry for an image with no chosen map.
  const auto chosen = ChosenMaps.find(path);
  SetImageMapPath(chosen == ChosenMaps.end() ? std::string() : chosen->second);
  TDevice* device = DeviceList->AddImageFile(path, error);
  // Reset whether or not the opening succeeded, so that this map stays tied to this one image.
  SetImageMapPath("");
  return device;
}

void TMainForm::MenuOpenImageWithMapClick() {
  const QString image =
      QFileDialog::getOpenFileName(this, tr("Open image with rescue map"), QString(),
                                   tr("Disk images (*.img *.ima *.dd *.raw *.bin);;All files (*)"));
  if (image.isEmpty()) return;
  // For disk.img the dialog proposes disk.img.map, the same name TellImageMap falls back to.
  const QString map = QFileDialog::getOpenFileName(this, tr("Rescue map of %1").arg(image),
                                                   image + QStringLiteral(".map"),
                                                   tr("Rescue maps (*.map);;All files (*)"));
  if (map.isEmpty()) return;
  OpenImageWithMap(image, map);
}

void TMainForm::OpenImageWithMap(const QString& image, const QString& map) {
  if (Busy()) return;
  const std::string path = QFileInfo(image).absoluteFilePath().toStdString();
  const std::string mapPath = QFileInfo(map).absoluteFilePath().toStdString();
  const std::vector<std::string>& known = DeviceList->ImageFiles();
  // An image opened without a chosen map compares as an empty path, so choosing one for it counts
  // as a change and brings the message. With the same map on record the code goes on to
  // OpenImageFiles, which offers the open image's drives.
  if (std::find(known.begin(), known.end(), path) != known.end() && ChosenMaps[path] != mapPath) {
    // The open device keeps what it was opened with: its drives may be shown.
    ShowMessageBox(TMsgKind::Warning, TMsgButtons::Ok, "Tolvane",
                   path +
                       " is open already. Its map takes effect when the devices are "
                       "scanned again (Drive..., Rescan).");
    ChosenMaps[path] = mapPath;
    return;
  }
  ChosenMaps[path] = mapPath;
  OpenImageFiles({image});
}

void TMainForm::TellImageMap(const TDevice& device) {
  struct stat info {};
  // The note is for images in regular files; a block device or a path that is gone ends here.
  if (device.Path.empty() || ::stat(device.Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return;
  const auto chosen = ChosenMaps.find(device.Path);
  const std::string mapPath = chosen != ChosenMaps.end() ? chosen->second : device.Path + ".map";
  if (::stat(mapPath.c_str(), &info) != 0) return;
  std::ifstream in(mapPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  TRescueMap map(UINT64_MAX / 2);
  std::string why;
  if (!in || !map.Parse(text.str(), why)) return;  // left aside when opened: the log says why
  uint64_t unreadable = 0;
  map.ForEach([&](const TRescueMap::TBlock& block) {
    // A block not marked '+' counts as unreadable, cut off at the end of what the map lists. With
    // that end at 10000, a block at 9000 of size 4000 adds 1000, and one at 12000 adds nothing.
    if (block.Status != '+' && block.Pos < map.ListedEnd())
      unreadable += std::min(block.Size, map.ListedEnd() - block.Pos);
  });
  // Bytes become 512-byte sectors, rounded up: 1000 bytes give (1000 + 511) / 512 = 2, so a partly
  // unreadable sector counts as a whole one.
  const QString note =
      unreadable == 0
          ? tr("Read through the rescue map %1: every sector was rescued")
                .arg(QString::fromStdString(mapPath))
          : tr("Read through the rescue map %1: %2 sectors unreadable, as on the source")
                .arg(QString::fromStdString(mapPath))
                .arg((unreadable + 511) / 512);
  LogMessage(note.toStdString(), 1);
  StatusBar1->showMessage(note, 20000);
}

void TMainForm::MenuMakeImageClick() {
  if (CurrentDevice == nullptr || ImagingDialog == nullptr || Busy()) return;
  if (CurrentDevice->Path.empty()) {
    ShowMessageBox(TMsgKind::Error, TMsgButtons::Ok, "Tolvane",
                   CurrentDevice->Caption + " has no path to read it by.");
    return;
  }
  ImagingDialog->OpenImage = [this](const QString& image) {
    // The imaging dialog is closed first, and the timer opens the image once this handler has
    // returned to the event loop. The name is captured by value because the reference need not
    // last that long.
    ImagingDialog->accept();
    QTimer::singleShot(0, this, [this, image]() { OpenImageFiles({image}); });
  };
  ImagingDialog->Execute(QString::fromStdString(CurrentDevice->Path),
                         QString::fromStdString(CurrentDevice->Caption));
}

void TMainForm::FillRecentImages() {
  if (MenuRecentImages == nullptr) return;
  MenuRecentImages->clear();
  const std::vector<std::string> paths = LoadRecentImages();
  for (size_t i = 0; i < paths.size(); ++i) {
    // Qt takes a single & in a caption as the mark of a shortcut key, so those in names are
    // doubled. As first entry, /data/a&b.img reads "&1 a&&b.img   (/data)", with 1 as its key.
    const QString path = QString::fromStdString(paths[i]);
    // "&1 name   (folder)": the name first, so that similar folders stay apart.
    QString caption = QStringLiteral("&%1 %2").arg(i + 1).arg(
        QFileInfo(path).fileName().replace(QLatin1Char('&'), QStringLiteral("&&")));
    caption += QStringLiteral("   (") +
               QString(QFileInfo(path).path()).replace(QLatin1Char('&'), QStringLiteral("&&")) +
               QLatin1Char(')');
    QAction* action = MenuRecentImages->addAction(caption);
    action->setObjectName(QStringLiteral("MenuRecentImage%1").arg(i + 1));
    action->setStatusTip(path);
    action->setToolTip(path);
    connect(action, &QAction::triggered, this, [this, path]() { OpenImageFiles({path}); });
  }
  if (paths.empty()) {
    // A disabled entry stands in for the empty list, so there is nothing to trigger.
    QAction* none = MenuRecentImages->addAction(tr("(no images opened yet)"));
    none->setEnabled(false);
  }
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers a drop only where the drag was accepted, so a drag without a usable file, or one
  // made while the window is busy, is refused here.
  if (!DroppedFiles(event->mimeData()).isEmpty() && !Busy()) event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty() && !Busy()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QStringList paths = DroppedFiles(event->mimeData());
  // Tested again because the window may have become busy since the drag was accepted.
  if (paths.isEmpty() || Busy()) return;
  event->acceptProposedAction();
  // The drag source waits until the drop returns: the dialogs open afterwards.
  QTimer::singleShot(0, this, [this, paths]() { OpenImageFiles(paths); });
}

QStringList TMainForm::DroppedFiles(const QMimeData* data) {
  // An empty result means that nothing can be opened, and the three drag handlers treat it as a
  // refusal.
  QStringList paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    // Folders are no images; files and block devices are.
    const QFileInfo info(url.toLocalFile());
    // A mixed drop is not refused: a folder and an image together give a list with the image
    // alone.
    if (info.exists() && !info.isDir()) paths << info.absoluteFilePath();
  }
  return paths;
}
