// The browser window and its commands.
#include "ui/MainForm.h"

#include <malloc.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "common/Format.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "diskfs/Directory.h"
#include "diskfs/MediumEnd.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "diskfs/Search.h"
#include "diskio/DeviceOpener.h"
#include "frontend/ApplyOptions.h"
#include "frontend/UDisksOpener.h"
#include "recovery/LostData.h"
#include "save/Save.h"
#include "settings/Options.h"
#include "ui/AboutDialog.h"
#include "ui/DebugBox.h"
#include "ui/DirSelectDialog.h"
#include "ui/DriveDlg.h"
#include "ui/DriveInfoDialog.h"
#include "ui/FATSelectDialog.h"
#include "ui/FileListView.h"
#include "ui/FindDialog.h"
#include "ui/FolderTree.h"
#include "ui/Icons.h"
#include "ui/ItemPropertiesDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/PreviewDrvDialog.h"
#include "ui/RangeDialogs.h"
#include "ui/RecentImages.h"
#include "ui/StatusForm.h"
#include "ui/SystemInfoDialog.h"
#include "ui/ViewerDialog.h"
#include "ui/WelcomeDialog.h"
#include "ui/WindowSave.h"

TMainForm* MainForm = nullptr;

const char* const TMainForm::HomePage = "https://tolvane.example.org";

namespace {

/// Asks for the destination once for several saves of one command. A later save
/// keeps its own FAT preset unless the user chose another entry than the first
/// save's preset.
class TSharedDirSelect : public IDirSelectDialog {
 public:
  explicit TSharedDirSelect(IDirSelectDialog& dialog) : Dialog(dialog) {}
  bool Execute() override {
    if (!Asked) {
      Asked = true;
      Dialog.FatList = FatList;
      Dialog.FatIndex = FatIndex;
      Confirmed = Dialog.Execute();
      ChosenOther = Confirmed && Dialog.FatChoice != FatIndex;
      Path = Dialog.Path;
      FatChoice = Dialog.FatChoice;
      return Confirmed;
    }
    if (!ChosenOther) FatChoice = static_cast<uint8_t>(FatIndex);
    return Confirmed;
  }
  void BeginSave() override { Dialog.BeginSave(); }
  void EndSave() override { Dialog.EndSave(); }

  bool Confirmed = false;

 private:
  IDirSelectDialog& Dialog;
  bool Asked = false;
  bool ChosenOther = false;
};

}  // namespace

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent) : QMainWindow(parent) {
  MainForm = this;
  setObjectName(QStringLiteral("MainForm"));
  setWindowIcon(Icons::AppIcon());
  setAcceptDrops(true);
  resize(678, 446 + 120);
  BuildActions();
  BuildMenus();
  BuildToolBar();
  BuildBrowser();
  BuildStatusBar();
  FormCreate(arguments);
}

TMainForm::~TMainForm() {
  // Nodes and rows refer to the drives' objects: drop them before the drives go.
  TreeView->blockSignals(true);
  TreeView->ClearNodes();
  ListView1->Clear();
  DriveList.reset();
  DeviceList.reset();
  if (DeviceOpener() == UDisks.get()) SetDeviceOpener(nullptr);
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate(const QStringList& arguments) {
  try {
    Options = &AppOptions();
    Options->LoadFromRegistry();
    ApplyOptions(*Options);
    DebugBox = std::make_unique<TDebugBox>();
    QStringList images = arguments;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("DEBUG")) {
      DebugBox->SetVisible(true);
      images.removeFirst();
    }
    LogMessage("application started", 1);
    DeviceList = std::make_unique<TDeviceList>();
    DriveList = std::make_unique<TDriveList>();
    UDisks = std::make_unique<TUDisksOpener>();
    UDisks->Confirm = [this](const std::string& path) {
      if (UDisksAnswer < 0) {
        const auto answer = QMessageBox::question(
            isVisible() ? this : nullptr, tr("Open disks without administrator rights"),
            tr("You may not read %1 (and perhaps other disks) directly.\n\n"
               "Open such disks read-only through UDisks2? Your desktop may ask for your password.")
                .arg(QString::fromStdString(path)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        UDisksAnswer = answer == QMessageBox::Yes ? 1 : 0;
      }
      return UDisksAnswer == 1;
    };
    SetDeviceOpener(UDisks.get());
    TreeChangeCount = 0;
    StatusLock = 0;
    Activated = false;
    DeviceScanPending = true;
    SetWindowMode(1);
    // Image files named on the command line become devices before the first scan.
    for (const QString& image : images) {
      std::string error;
      const std::string path = QFileInfo(image).absoluteFilePath().toStdString();
      if (DeviceList->AddImageFile(path, error) == nullptr)
        LogMessage("cannot open image " + path + ": " + error, 1);
      else
        RememberRecentImage(path);
    }
  } catch (const std::exception& error) {
    QMessageBox::critical(this, QStringLiteral("Tolvane"),
                          QStringLiteral("An exception has occured while starting application:\n") +
                              QString::fromLocal8Bit(error.what()));
  }
  if (!DeviceList) DeviceList = std::make_unique<TDeviceList>();
  if (!DriveList) DriveList = std::make_unique<TDriveList>();
}

void TMainForm::CreateForms() {
  DriveDlg = new TDriveDlg(*this, this);
  DirSelectDialog = new TDirSelectDialog(this);
  // Top-level of its own: it stays usable while the main window is disabled.
  StatusDialog = new TStatusForm(nullptr);
  StatusDialog->setParent(nullptr);
  StatusDialog->CenterOn = this;
  SectorDialog = new TSectorDialog(this);
  ClusterDialog = new TClusterDialog(this);
  FindDialog = new TFindDialog(this);
  ViewerDialog = new TViewerDialog(this);
  ItemPropertiesDialog = new TItemPropertiesDialog(this);
  DriveInfoDialog = new TDriveInfoDialog(this);
  PreviewDrvDialog = new TPreviewDrvDialog(this);
  FATSelectDialog = new TFATSelectDialog(this);
  WelcomeDialog = new TWelcomeDialog(this, this);
  DialogSystemInfo = new TDialogSystemInfo(this);
  AboutDialog = new TAboutDialog(this);
  ApplyFileListFont(*this);
  SetWindowMode(WindowMode);
}

// ---------------------------------------------------------------- window events

bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Hints go to the first panel.
    StatusPanels[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  setWindowTitle(QStringLiteral("Tolvane 2008"));
  if (!Activated) QTimer::singleShot(0, this, &TMainForm::FormActivate);
}

void TMainForm::FormActivate() {
  if (Activated) return;
  Activated = true;
  OpenDriveAtStart();
  activateWindow();
}

void TMainForm::OpenDriveAtStart() {
  MenuDriveClick();
  if (WindowMode != 2 || TreeView->DeletedNode == 0) return;
  QTreeWidgetItem* deleted = TFolderTree::Item(TreeView->DeletedNode);
  TreeView->setFocus();
  TreeView->setCurrentItem(deleted);
  TreeView->expandItem(deleted);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  LogMessage("application closed", 1);
  event->accept();
  if (StatusDialog != nullptr) StatusDialog->Hide();
  if (DebugBox && DebugBox->Window()) DebugBox->Window()->hide();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TreeView && event->type() == QEvent::FocusIn) {
    // The user moves into the tree; focus coming back with the window is no such move.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
        reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
      ListView1->ClearSelection();
    UpdateCommandStates();
    return false;
  }
  if ((watched == TreeView || watched == ListView1->ReportView || watched == ListView1->IconView) &&
      event->type() == QEvent::FocusOut) {
    // A menu or the pop-up takes no focus; leaving for the list or elsewhere does.
    if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::MenuBarFocusReason)
      QTimer::singleShot(0, this, [this]() { UpdateCommandStates(); });
    return false;
  }
  const bool listView = watched == ListView1->ReportView || watched == ListView1->IconView;
  if (listView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    bool handled = false;
    if (key == Qt::Key_Backspace) {
      ButtonParentDirClick();
      handled = true;
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OpenSelectedFolder();
      handled = true;
    }
    QTimer::singleShot(0, this, [this]() {
      UpdateCommandStates();
      UpdateStatusBar();
    });
    return handled;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::Busy() const {
  return Scanning;
}

// ---------------------------------------------------------------- command states

void TMainForm::SetWindowMode(int mode) {
  WindowMode = mode;
  for (QAction* action : MenuActions) action->setEnabled(false);
  for (QAction* action : PopupActions) action->setEnabled(false);
  for (TAction id : {TAction::Wizard, TAction::ButtonWizard, TAction::Exit, TAction::Drive,
                     TAction::OpenImage, TAction::ViewAs, TAction::Options, TAction::SysInfo,
                     TAction::ButtonOpenDrive, TAction::ButtonHelp, TAction::ButtonViewList})
    Action(id)->setEnabled(true);
  if (mode == 2)
    for (TAction id :
         {TAction::SelectAll, TAction::InvertSelection, TAction::FindLostData, TAction::DrvInfo,
          TAction::Find, TAction::ButtonFind, TAction::ButtonFindLostData})
      Action(id)->setEnabled(true);
  // Commands whose dialog is not built into this program stay off (the options
  // dialog always is).
  const std::pair<TAction, QObject*> dialogs[] = {{TAction::Wizard, WelcomeDialog},
                                                  {TAction::ButtonWizard, WelcomeDialog},
                                                  {TAction::SysInfo, DialogSystemInfo},
                                                  {TAction::DrvInfo, DriveInfoDialog},
                                                  {TAction::About, AboutDialog}};
  for (const auto& [id, dialog] : dialogs)
    if (dialog == nullptr) Action(id)->setEnabled(false);
  // "&About..." sits directly under "&Help", which the mode leaves alone: it
  // follows its dialog, which exists only once the forms are created.
  Action(TAction::About)->setEnabled(AboutDialog != nullptr);
}

bool TMainForm::TreeNodeRenamable() const {
  if (!TreeView->hasFocus()) return false;
  QTreeWidgetItem* node = TreeView->currentItem();
  // The four top folders are the program's own, not entries of the drive.
  return node != nullptr && node->parent() != nullptr && TFolderTree::ObjectOf(node) != nullptr;
}

void TMainForm::UpdateCommandStates() {
  const int selected = ListView1->SelCount();
  auto enable = [this](std::initializer_list<TAction> ids, bool on) {
    for (TAction id : ids) Action(id)->setEnabled(on);
  };
  const auto rename = {TAction::Rename, TAction::PopupRename};
  const auto properties = {TAction::Properties, TAction::PopupProperties};
  const auto views = {TAction::ViewAsHex, TAction::ViewAsText, TAction::PopupViewAsHex,
                      TAction::PopupViewAsText};
  enable({TAction::SaveTo, TAction::PopupSaveTo}, selected > 0);
  if (selected == 0) {
    // Focusing the tree clears the list's selection: Rename then edits the node.
    Action(TAction::Rename)->setEnabled(TreeNodeRenamable());
    Action(TAction::PopupRename)->setEnabled(false);
    enable(properties, false);
    enable(views, false);
    return;
  }
  if (selected == 1) {
    enable(rename, true);
    enable(properties, ItemPropertiesDialog != nullptr);
    const TObject* object = ListView1->Item(ListView1->Selected()).Object;
    const bool isFile = dynamic_cast<const TCustomFile*>(object) != nullptr;
    enable(views, isFile && ViewerDialog != nullptr && FATSelectDialog != nullptr);
    return;
  }
  enable(rename, false);
  enable(properties, false);
  enable(views, false);
}

// ---------------------------------------------------------------- commands

void TMainForm::Wizard1Click() {
  if (auto* wizard = qobject_cast<TWelcomeDialog*>(WelcomeDialog)) wizard->exec();
}

void TMainForm::MenuRenameClick() {
  if (TreeNodeRenamable()) {
    TreeView->editItem(TreeView->currentItem(), 0);
  } else if (ListView1->SelCount() == 1 && ListView1->ActiveView()->hasFocus()) {
    ListView1->EditCaption(ListView1->Selected());
  }
}

void TMainForm::MenuPropertiesClick() {
  ItemPropertiesCommand(*this);
}

void TMainForm::MenuViewAsHexClick() {
  ViewSelected(true);
}

void TMainForm::MenuViewAsTextClick() {
  ViewSelected(false);
}

void TMainForm::ViewSelected(bool asHex) {
  Q_UNUSED(asHex);
  auto* viewer = qobject_cast<TViewerDialog*>(ViewerDialog);
  auto* fatSelect = qobject_cast<TFATSelectDialog*>(FATSelectDialog);
  const int row = ListView1->Selected();
  if (viewer == nullptr || fatSelect == nullptr || CurrentDrive == nullptr || row < 0) return;
  auto* file = dynamic_cast<TFATFile*>(ListView1->Item(row).Object);
  if (file == nullptr) return;
  // Deleted files and deleted search hits get the deleted preset, lost ones no FAT.
  fatSelect->PrepareFor(*CurrentDrive, ReadPresetFor(*CurrentDrive, *file, IsDeletedItem(file)));
  if (!fatSelect->Execute()) return;
  const std::string name = DisplayName(file->Name);
  if (asHex)
    viewer->ViewAsHex(*CurrentDrive, name, file->FirstCluster, file->Size, fatSelect->FatChoice);
  else
    viewer->ViewAsText(*CurrentDrive, name, file->FirstCluster, file->Size, fatSelect->FatChoice);
}

void TMainForm::MenuSaveToClick() {
  SaveSelection();
}

void TMainForm::ButtonSaveToClick() {
  SaveSelection();
}

void TMainForm::SaveSelection() {
  const int row = ListView1->Selected();
  if (row < 0 || DirSelectDialog == nullptr) return;
  const TObject* object = ListView1->Item(row).Object;
  if (object == nullptr) return;
  TFATdrive* drive = nullptr;
  if (const auto* file = dynamic_cast<const TCustomFile*>(object))
    drive = file->Drive;
  else if (const auto* folder = dynamic_cast<const TCustomDirectory*>(object))
    drive = folder->Drive;
  if (drive == nullptr) return;
  // Hits of the search mix deleted and live items: each kind is saved in its own
  // mode (deleted: the deleted preset, deleted files of folders), one question for
  // the destination serving both.
  std::vector<TObject*> groups[2];
  for (TObject* item : ListView1->SelectedObjects())
    groups[IsDeletedItem(item) ? 0 : 1].push_back(item);
  TSharedDirSelect select(*DirSelectDialog);
  TWindowSave save(Options);
  for (int deleted = 0; deleted < 2; ++deleted) {
    if (groups[deleted].empty()) continue;
    SaveItems(*drive, groups[deleted], deleted == 0, select, StatusDialog, &save.Session);
    // A destination refused as lying on the source leaves no root: it was said once.
    if (!select.Confirmed || save.Session.Root.empty() ||
        (StatusDialog != nullptr && StatusDialog->Cancelled))
      break;
  }
  save.Finish(*drive);
  UpdateCommandStates();
}

void TMainForm::ShowSearchResults(QTreeWidgetItem* node, TCustomDirectory* folder) {
  if (node == nullptr || folder == nullptr) return;
  folder->TreeFilled = false;
  node->setChildIndicatorPolicy(folder->HasSubfolders()
                                    ? QTreeWidgetItem::ShowIndicator
                                    : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  {
    const QSignalBlocker blocker(TreeView);
    node->setExpanded(false);
    TreeView->setCurrentItem(node);
  }
  TreeView->setFocus();
  node->setExpanded(true);
  TreeViewChange(node);
}

void TMainForm::MenuFindClick() {
  if (CurrentDrive == nullptr || FindDialog == nullptr || TreeView->SearchedNode == 0) return;
  QTreeWidgetItem* searched = TFolderTree::Item(TreeView->SearchedNode);
  if (CurrentNode != nullptr && CurrentNode != searched) {
    for (QTreeWidgetItem* walk = CurrentNode->parent(); walk != nullptr; walk = walk->parent())
      if (walk == searched) {
        CurrentNode = nullptr;
        ListView1->Clear();
        break;
      }
  }
  TreeView->DeleteChildren(searched);
  if (!FindFiles(*CurrentDrive, *FindDialog)) return;
  ShowSearchResults(searched, CurrentDrive->SearchedFolder.get());
}

void TMainForm::MenuFindLostDataClick() {
  if (CurrentDrive == nullptr || ClusterDialog == nullptr || TreeView->LostNode == 0) return;
  QTreeWidgetItem* lost = TFolderTree::Item(TreeView->LostNode);
  // The list and the nodes below "Lost" show objects that the search frees.
  if (IsDeletedBranch(CurrentNode) == false && CurrentNode != nullptr) {
    for (QTreeWidgetItem* walk = CurrentNode; walk != nullptr; walk = walk->parent())
      if (walk == lost) {
        CurrentNode = nullptr;
        ListView1->Clear();
        break;
      }
  }
  TreeView->DeleteChildren(lost);
  // The window stays disabled while the search runs, not while the range is chosen.
  ClusterDialog->Confirmed = [this]() { setEnabled(false); };
  FindLostData(*CurrentDrive, StatusDialog, *ClusterDialog);
  ClusterDialog->Confirmed = nullptr;
  setEnabled(true);
  ShowSearchResults(lost, CurrentDrive->LostFolder.get());
}

void TMainForm::MenuOptionsClick() {
  OptionsCommand(*this);
}

void TMainForm::MenuExitClick() {
  close();
  QCoreApplication::quit();
}

void TMainForm::btnExitClick() {
  close();
}

void TMainForm::MenuSelectAllClick() {
  ListView1->BeginUpdate();
  ListView1->SelectAll();
  ListView1->EndUpdate();
  UpdateCommandStates();
  UpdateStatusBar();
}

void TMainForm::MenuInvertselectionClick() {
  if (ListView1->Count() == 0) return;
  QItemSelection all(
      ListView1->Model->index(0, 0),
      ListView1->Model->index(ListView1->Count() - 1, ListView1->Model->columnCount() - 1));
  ListView1->Selection->select(all, QItemSelectionModel::Toggle);
  UpdateCommandStates();
  UpdateStatusBar();
}

void TMainForm::MenuToolbarClick() {
  ToolBar->setVisible(Action(TAction::Toolbar)->isChecked());
}

void TMainForm::MenuStatusbarClick() {
  StatusBar1->setVisible(Action(TAction::Statusbar)->isChecked());
}

void TMainForm::SetViewStyle(int style) {
  ListView1->SetViewStyle(static_cast<TFileListView::TViewStyle>(style));
  // In the order of TFileListView::TViewStyle.
  const TAction menu[] = {TAction::LargeIcons, TAction::SmallIcons, TAction::List,
                          TAction::Details};
  const TAction button[] = {TAction::PopupLargeIcons, TAction::PopupSmallIcons, TAction::PopupList,
                            TAction::PopupDetails};
  Action(menu[style])->setChecked(true);
  Action(button[style])->setChecked(true);
}

void TMainForm::MenuLargeIconsClick() {
  SetViewStyle(TFileListView::vsIcon);
}
void TMainForm::MenuSmallIconsClick() {
  SetViewStyle(TFileListView::vsSmallIcon);
}
void TMainForm::MenuListClick() {
  SetViewStyle(TFileListView::vsList);
}
void TMainForm::MenuDetailsClick() {
  SetViewStyle(TFileListView::vsReport);
}

void TMainForm::MenuArrangebyNameClick() {
  SortColumn = 0;
  SortList();
}
void TMainForm::MenuArangebydateClick() {
  SortColumn = 2;
  SortList();
}
void TMainForm::MenuArrangebySizeClick() {
  SortColumn = 1;
  SortList();
}
void TMainForm::MenuArrangebytypeClick() {
  SortColumn = 5;
  SortList();
}
void TMainForm::MenuArrangeDescendingOrderClick() {
  SortAscending = false;
  SortList();
}
void TMainForm::MenuArrangeAscendingOrderClick() {
  SortAscending = true;
  SortList();
}

void TMainForm::MenuDrvInfoClick() {
  if (auto* dialog = qobject_cast<TDriveInfoDialog*>(DriveInfoDialog); dialog && CurrentDevice)
    dialog->Execute(*CurrentDevice);
}

void TMainForm::MenuSysInfoClick() {
  if (auto* dialog = qobject_cast<TDialogSystemInfo*>(DialogSystemInfo)) dialog->Execute();
}

void TMainForm::MenuAboutClick() {
  if (auto* dialog = qobject_cast<TAboutDialog*>(AboutDialog)) dialog->exec();
}

void TMainForm::MenuHelpTopicClick() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(HomePage)));
}

void TMainForm::MenuSorvikHomepageClick() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(HomePage)));
}
