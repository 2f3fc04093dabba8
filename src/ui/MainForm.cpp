// The browser window: its making and ending, the dialog forms beside it and
// the window events.
#include "ui/MainForm.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QStatusTipEvent>
#include <QTimer>

#include "common/Log.h"
#include "diskio/DeviceOpener.h"
#include "frontend/ApplyOptions.h"
#include "frontend/UDisksOpener.h"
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
#include "ui/ImagingDialog.h"
#include "ui/ItemPropertiesDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/PreviewDrvDialog.h"
#include "ui/RangeDialogs.h"
#include "ui/RecentImages.h"
#include "ui/SaveSummaryDialog.h"
#include "ui/StatusForm.h"
#include "ui/SystemInfoDialog.h"
#include "ui/ViewerDialog.h"
#include "ui/WelcomeDialog.h"

// Builds the browser window, runs its start and end, and filters the focus and key events of its
// tree and list. The constructor makes the actions, menus, bars and views, then FormCreate loads
// the options, makes the device and drive lists and installs the UDisks opener. The dialog
// pointers stay null until CreateForms runs. The first show queues FormActivate, which runs the
// drive command once from the event loop. The destructor empties the views before it frees the
// drives and devices.
TMainForm* MainForm = nullptr;

const char* const TMainForm::HomePage = "https://tolvane.example.org";

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent) : QMainWindow(parent) {
  // Set first, so that code reached from the build steps below already finds the window.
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
  // Comes last because it sets the window mode, which works on the actions built above.
  FormCreate(arguments);
}

TMainForm::~TMainForm() {
  // Nodes and rows refer to the drives' objects: drop them before the drives go.
  TreeView->blockSignals(true);
  // With the tree's signals blocked, removing the nodes cannot call change handlers on a window
  // that is being destroyed.
  TreeView->ClearNodes();
  ListView1->Clear();
  DriveList.reset();
  DeviceList.reset();
  // Takes back only its own opener; one installed by someone else since then stays. The UDisks
  // object still exists here, as members are destroyed after this body.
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
    // Recognised only as the first argument and in capitals; anywhere else the word is taken for
    // the name of an image file.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("DEBUG")) {
      DebugBox->SetVisible(true);
      images.removeFirst();
    }
    LogMessage("application started", 1);
    DeviceList = std::make_unique<TDeviceList>();
    DriveList = std::make_unique<TDriveList>();
    UDisks = std::make_unique<TUDisksOpener>();
    UDisks->Confirm = [this](const std::string& path) {
      // The answer is kept in the window, so the next unreadable disk is decided without another
      // question while it is 0 or 1.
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
    // Installed before the images below are added. The opener is set as a plain pointer into this
    // window's member, so the destructor has to unset it.
    SetDeviceOpener(UDisks.get());
    TreeChangeCount = 0;
    StatusLock = 0;
    Activated = false;
    DeviceScanPending = true;
    SetWindowMode(1);
    // Image files named on the command line become devices before the first scan.
    for (const QString& image : images) {
      std::string error;
      // Made absolute so that the remembered path does not depend on the folder the program was
      // started from.
      const std::string path = QFileInfo(image).absoluteFilePath().toStdString();
      // An image that cannot be opened is logged and skipped; the others are still tried.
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
  // An exception above may come before the lists are made. The window lives on after the message,
  // so it gets empty lists instead of null pointers.
  if (!DeviceList) DeviceList = std::make_unique<TDeviceList>();
  if (!DriveList) DriveList = std::make_unique<TDriveList>();
}

void TMainForm::CreateForms() {
  DriveDlg = new TDriveDlg(*this, this);
  DirSelectDialog = new TDirSelectDialog(this);
  // Top-level of its own: it stays usable while the main window is disabled.
  StatusDialog = new TStatusForm(nullptr);
  StatusDialog->setParent(nullptr);
  // Having no parent, the status window must be told which window to centre on.
  StatusDialog->CenterOn = this;
  SectorDialog = new TSectorDialog(this);
  ClusterDialog = new TClusterDialog(this);
  FindDialog = new TFindDialog(this);
  SaveSummaryDialog = new TSaveSummaryDialog(this);
  ImagingDialog = new TImagingDialog(this);
  ViewerDialog = new TViewerDialog(this);
  ItemPropertiesDialog = new TItemPropertiesDialog(this);
  DriveInfoDialog = new TDriveInfoDialog(this);
  PreviewDrvDialog = new TPreviewDrvDialog(this);
  FATSelectDialog = new TFATSelectDialog(this);
  WelcomeDialog = new TWelcomeDialog(this, this);
  DialogSystemInfo = new TDialogSystemInfo(this);
  AboutDialog = new TAboutDialog(this);
  ApplyFileListFont(*this);
  // Applies the current mode once more, since FormCreate set it before these forms existed.
  SetWindowMode(WindowMode);
}

// ---------------------------------------------------------------- window events

bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Hints go to the first panel.
    StatusPanels[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
    // Handled here, so QMainWindow does not show the tip its own way too. An empty tip, sent when
    // the pointer leaves an item, clears the panel.
    return true;
  }
  return QMainWindow::event(event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  setWindowTitle(QStringLiteral("Tolvane 2008"));
  // The zero timer lets the show finish before the drive command runs. Several shows may queue it
  // before the first call; FormActivate ignores the later ones.
  if (!Activated) QTimer::singleShot(0, this, &TMainForm::FormActivate);
}

void TMainForm::FormActivate() {
  if (Activated) return;
  // Set before the drive command, so that another show event arriving while it runs cannot start
  // it again.
  Activated = true;
  OpenDriveAtStart();
  activateWindow();
}

void TMainForm::OpenDriveAtStart() {
  MenuDriveClick();
  if (WindowMode != 2 || TreeView->DeletedNode == 0) return;
  QTreeWidgetItem* deleted = TFolderTree::Item(TreeView->DeletedNode);
  // Focus set from code carries Qt::OtherFocusReason, which eventFilter does not count as the
  // user's move, so the list keeps its selection.
  TreeView->setFocus();
  TreeView->setCurrentItem(deleted);
  TreeView->expandItem(deleted);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  LogMessage("application closed", 1);
  event->accept();
  // Not a child of this window, so it would stay on the screen after the close.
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
    // False lets the tree still handle the focus event itself.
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
    // Deferred because the view gets the key only after this filter returns: after an arrow key,
    // an update made here would still see the old selection.
    QTimer::singleShot(0, this, [this]() {
      UpdateCommandStates();
      UpdateStatusBar();
    });
    // True keeps Backspace and Enter from the view's own handling; other keys go on to it.
    return handled;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::Busy() const {
  return Scanning;
}
