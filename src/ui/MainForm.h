// The browser window: tool bar, menus, the folder tree and the entry list of
// the open drive, status texts, and the commands that open drives, save,
// search and show the dialogs. It owns the options, the device and drive
// lists and the debug log; the dialog forms are created once beside it.
// Its code: MainForm.cpp (lifetime, forms, window events), MainFormBuild.cpp
// (the command table, menus, tool bar, tree and list, status bar),
// MainFormDrives.cpp (devices, drives, images, drops), MainFormBrowse.cpp (tree,
// list, status texts), MainFormCommands.cpp (the commands and their states).
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <map>
#include <memory>

#include "devices/Devices.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeWidgetItem;
class TClusterDialog;
class TCustomDirectory;
class TDebugBox;
class TDirSelectDialog;
class TDriveDlg;
class TFileListView;
class TFindDialog;
class TFolderTree;
class TImagingDialog;
class TSaveSummaryDialog;
class TSectorDialog;
class TStatusForm;
class TOptions;
class TPreviewPane;
class TThumbnails;
class TUDisksOpener;
struct TListItem;
class TObject;

/// The window's commands: the items of the menus and pop-ups and the tool bar
/// buttons, one action each. The table in MainFormBuild.cpp gives each its
/// object name (the designer name), caption, hint, shortcut and handler.
enum class TAction {
  // Object
  Wizard,
  Drive,
  OpenImage,
  OpenImageWithMap,
  RecentImages,
  MakeImage,
  Rename,
  Properties,
  ViewAs,
  ViewAsHex,
  ViewAsText,
  SaveTo,
  Find,
  Options,
  Exit,
  // Edit
  SelectAll,
  InvertSelection,
  // View
  Toolbar,
  Statusbar,
  LargeIcons,
  SmallIcons,
  List,
  Details,
  Arrange,
  ArrangeByName,
  ArrangeByDate,
  ArrangeBySize,
  ArrangeByType,
  ArrangeDescending,
  ArrangeAscending,
  // Info, Tools, Help
  DrvInfo,
  SysInfo,
  FindLostData,
  HelpTopic,
  Homepage,
  About,
  // Pop-up of the list
  PopupSaveTo,
  PopupProperties,
  PopupRename,
  PopupViewAsHex,
  PopupViewAsText,
  // Pop-up of the view button
  PopupLargeIcons,
  PopupSmallIcons,
  PopupList,
  PopupDetails,
  // Tool bar
  ButtonOpenDrive,
  ButtonFindLostData,
  ButtonFind,
  ButtonSaveTo,
  ButtonWizard,
  ButtonParentDir,
  ButtonViewList,
  ButtonHelp,
  ButtonExit,
  Count
};

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  /// `arguments` are the program's arguments without the program name:
  /// "DEBUG" first shows the log window, the others are image files.
  explicit TMainForm(const QStringList& arguments = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  /// Creates the dialog forms that live beside the window for the whole run.
  void CreateForms();

  // --- Commands (menu, tool bar and pop-up handlers).
  void Wizard1Click();
  void MenuDriveClick();
  void MenuOpenImageClick();
  void MenuOpenImageWithMapClick();
  void MenuMakeImageClick();
  void MenuRenameClick();
  void MenuPropertiesClick();
  void MenuViewAsHexClick();
  void MenuViewAsTextClick();
  void MenuSaveToClick();
  void ButtonSaveToClick();
  void MenuFindClick();
  void MenuOptionsClick();
  void MenuExitClick();
  void btnExitClick();
  void MenuSelectAllClick();
  void MenuInvertselectionClick();
  void MenuToolbarClick();
  void MenuStatusbarClick();
  void MenuLargeIconsClick();
  void MenuSmallIconsClick();
  void MenuListClick();
  void MenuDetailsClick();
  void MenuArrangebyNameClick();
  void MenuArangebydateClick();
  void MenuArrangebySizeClick();
  void MenuArrangebytypeClick();
  void MenuArrangeDescendingOrderClick();
  void MenuArrangeAscendingOrderClick();
  void MenuDrvInfoClick();
  void MenuSysInfoClick();
  void MenuFindLostDataClick();
  void ButtonFindLostDataClick() { MenuFindLostDataClick(); }
  void MenuHelpTopicClick();
  void MenuSorvikHomepageClick();
  void MenuAboutClick();
  void ButtonParentDirClick();

  // --- Operations other forms use.
  /// Frees every device and drive and detects them anew under the progress
  /// dialog; false when cancelled.
  bool ScanDevices();
  void LockStatusBar();
  void UnlockStatusBar();
  void SetWindowMode(int mode);
  void UpdateCommandStates();
  void UpdateStatusBar();
  void RefreshList();
  /// Opens image files as "Open image..." does (also dropped files and the
  /// recent images), then the drive dialog with the first one's drive chosen.
  void OpenImageFiles(const QStringList& paths);
  /// Opens `image` read through the rescue map `map` (not the one beside it).
  void OpenImageWithMap(const QString& image, const QString& map);
  /// Fills "Open recent image" from the settings store.
  void FillRecentImages();
  /// The local files (not folders) among dropped URLs.
  static QStringList DroppedFiles(const QMimeData* data);
  /// Sets the three drive fields from the drive dialog's answer and shows the drive.
  void OpenDrive(int index, int fatChoice, bool skipBadClusters);

  // --- Tree and list handling.
  void TreeViewChange(QTreeWidgetItem* node);
  void TreeViewExpanding(QTreeWidgetItem* node);
  void TreeViewExpandedOrCollapsed(QTreeWidgetItem* node, bool expanded);
  void TreeViewEdited(QTreeWidgetItem* node);
  /// Deleted mode of a node: "Deleted" and below, and deleted folders found by the search.
  bool IsDeletedBranch(QTreeWidgetItem* node) const;
  /// Deleted mode of an item of the list: its node's, or its own deletion under "Searched".
  bool IsDeletedItem(const TObject* object) const;
  void StepIntoFolder(TCustomDirectory* folder);
  void OpenSelectedFolder();
  int ListView1Compare(const TListItem& item1, const TListItem& item2) const;
  void ListView1ColumnClick(int column);
  /// Renames the item's object unless a sibling has that name; returns the caption kept.
  std::string ListView1Edited(int row, const std::string& newName);
  void SortList();
  /// Shows the one selected file in the preview pane (or says why not).
  void PreviewSelected();

  // --- State (the designer's components first).
  QToolBar* ToolBar = nullptr;
  TFolderTree* TreeView = nullptr;
  TFileListView* ListView1 = nullptr;
  QLabel* StatusBar2 = nullptr;  ///< caption bar of the list
  QLabel* StatusBar3 = nullptr;  ///< caption bar of the tree
  TPreviewPane* Preview = nullptr;
  TThumbnails* Thumbnails = nullptr;  ///< of the list's "Large Icons"
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
  QTimer* Timer1 = nullptr;
  QMenu* PopupMenuBrowseFile = nullptr;
  QMenu* pmView = nullptr;
  QMenu* MenuRecentImages = nullptr;

  std::unique_ptr<TDebugBox> DebugBox;
  bool DeviceScanPending = true;
  QTreeWidgetItem* CurrentNode = nullptr;
  bool Activated = false;
  int32_t TreeChangeCount = 0;
  int32_t StatusLock = 0;
  uint32_t SortColumn = 0;
  bool SortAscending = true;
  std::unique_ptr<TDeviceList> DeviceList;
  std::unique_ptr<TDriveList> DriveList;
  TDevice* CurrentDevice = nullptr;
  TFATdrive* CurrentDrive = nullptr;
  TOptions* Options = nullptr;
  int32_t WindowMode = 1;

  /// Opens disks that the user may not read through UDisks2, after asking once
  /// per scan or opened image (`UDisksAnswer`: -1 not asked yet, 0 no, 1 yes).
  std::unique_ptr<TUDisksOpener> UDisks;
  int UDisksAnswer = -1;

  /// A device scan runs; commands started meanwhile do nothing.
  bool Scanning = false;
  /// Scan only the image files named (tests, screenshots), not the machine's media.
  bool ImagesOnly = false;
  /// The maker's web site of the help and home page commands.
  static const char* const HomePage;

  // The forms created once for the run.
  TDriveDlg* DriveDlg = nullptr;
  TDirSelectDialog* DirSelectDialog = nullptr;
  TStatusForm* StatusDialog = nullptr;
  TSectorDialog* SectorDialog = nullptr;
  TClusterDialog* ClusterDialog = nullptr;
  TFindDialog* FindDialog = nullptr;
  /// Shown, without blocking the window, after every save.
  TSaveSummaryDialog* SaveSummaryDialog = nullptr;
  TImagingDialog* ImagingDialog = nullptr;
  /// Rescue maps chosen for image files ("Open image with rescue map..."), by
  /// the image's path.
  std::map<std::string, std::string> ChosenMaps;
  /// The forms of the viewing and information dialogs (null when not built in).
  QObject* ViewerDialog = nullptr;
  QObject* ItemPropertiesDialog = nullptr;
  QObject* DriveInfoDialog = nullptr;
  QObject* PreviewDrvDialog = nullptr;
  QObject* FATSelectDialog = nullptr;
  QObject* WelcomeDialog = nullptr;
  QObject* DialogSystemInfo = nullptr;
  QObject* AboutDialog = nullptr;

  /// The action of a command.
  QAction* Action(TAction id) const { return Actions[size_t(id)]; }
  /// The action of a designer name (e.g. "MenuDrive"), or null.
  QAction* Action(const QString& name) const;

 signals:
  /// A drive has been opened and shown (tests, the welcome wizard).
  void DriveOpened();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // MainForm.cpp
  void FormCreate(const QStringList& arguments);
  void FormActivate();
  void OpenDriveAtStart();
  bool Busy() const;
  // MainFormBuild.cpp
  void BuildActions();
  void BuildMenus();
  void BuildToolBar();
  void BuildBrowser();
  void BuildStatusBar();
  /// Adds `items` to `menu` (TAction::Count: a separator), and to `list` when given.
  void AddToMenu(QMenu* menu, std::initializer_list<TAction> items,
                 QList<QAction*>* list = nullptr);
  /// A sub-menu of `parent` whose own action is the command `id`.
  QMenu* AddSubMenu(QMenu* parent, TAction id);
  // MainFormDrives.cpp
  void ShowDriveTree();
  void ForgetDrive();
  /// Says in the status bar and the log when the drive's image is read through
  /// a rescue map, and how much of it the map counts unreadable.
  void TellImageMap(const TDevice& device);
  /// `TDeviceList::AddImageFile` with the map chosen for the image, if any.
  TDevice* AddImage(const std::string& path, std::string& error);
  // MainFormBrowse.cpp
  void ListView1MouseDown(const QPoint& viewportPoint, Qt::MouseButton button);
  void UpdateMemoryUsage();
  // MainFormCommands.cpp
  void ShowSearchResults(QTreeWidgetItem* node, TCustomDirectory* folder);
  void SaveSelection();
  void ViewSelected(bool asHex);
  void SetViewStyle(int style);
  /// The tree has the focus on a folder below the top folders.
  bool TreeNodeRenamable() const;

  std::array<QAction*, size_t(TAction::Count)> Actions{};
  /// The actions that SetWindowMode turns off first: the items of the Object,
  /// Edit, Info and Tools menus, and those of the two pop-ups. The View and Help
  /// items are left alone.
  QList<QAction*> PopupActions;
  QList<QAction*> MenuActions;
};

/// The program's main window (the first form created).
extern TMainForm* MainForm;
