// Building the browser window: the command table and its actions, the menus,
// the tool bar, the tree and list with their splitter, and the status bar.
#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <iterator>

#include "diskfs/Directory.h"
#include "diskfs/ReadModes.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/Icons.h"
#include "ui/MainForm.h"
#include "ui/PreviewPane.h"
#include "ui/Thumbnails.h"

namespace {

// Marks a text for the translation tools under the context TMainForm but leaves it a plain
// literal, which a constexpr table needs. The translation itself happens when tr() is called on
// the row, so the context here has to match the class calling tr().
#define N(text) QT_TRANSLATE_NOOP("TMainForm", text)

/// How a command's action comes about.
enum class TActionKind {
  Command,  ///< an action of its own
  SubMenu,  ///< the action of a sub-menu, made with the menu
  Button,   ///< an action of its own, shown on the tool bar with its glyph
};

// One command as plain data, from which BuildActions makes the QAction. The members with defaults
// come last, so a row can stop after its hint or its handler.
struct TActionRow {
  TAction Id;
  TActionKind Kind;
  // Also the key by which Action(name) finds the action. The match is exact, so the spelling in
  // the table must stay the same as the one callers use.
  const char* Name;  ///< the designer name, the action's object name
  const char* Caption;
  const char* Hint;  ///< status tip and tool tip; empty: the tool tip is the caption
  // Null for sub-menus, which only open, and for ButtonViewList, whose click opens pmView.
  void (TMainForm::*Handler)() = nullptr;
  QKeyCombination Shortcut = Qt::Key_unknown;  ///< Key_unknown: none
  // Read for Button rows only, as is Visible; on a Command row neither has an effect.
  const char* Glyph = nullptr;
  bool Visible = true;
};

using enum TActionKind;

// The rows stand in the order of TAction, because Row() uses the id as an index. Several rows may
// share a handler: the menu, the pop-up and the tool bar each have their own action for saving or
// finding. Shortcuts stand on the menu rows alone, since Qt treats a key given to two active
// actions as ambiguous and triggers neither.
constexpr TActionRow ActionRows[] = {
    // Object
    {TAction::Wizard, Command, "MenuWizard", N("Wizard ... "), "", &TMainForm::Wizard1Click},
    {TAction::Drive, Command, "MenuDrive", N("&Drive..."), N("Select a logical drive to access"),
     &TMainForm::MenuDriveClick, Qt::CTRL | Qt::Key_O},
    {TAction::OpenImage, Command, "MenuOpenImage", N("Open &image..."),
     N("Open a disk image file as a device"), &TMainForm::MenuOpenImageClick, Qt::CTRL | Qt::Key_I},
    {TAction::OpenImageWithMap, Command, "MenuOpenImageWithMap",
     N("Open image with rescue &map..."),
     N("Open a disk image file with the map of the sectors its copy could not read"),
     &TMainForm::MenuOpenImageWithMapClick},
    // The last images opened; it follows no window mode, like "Open image...".
    {TAction::RecentImages, SubMenu, "MenuRecentImages", N("Open r&ecent image"),
     N("Open one of the last images again")},
    {TAction::MakeImage, Command, "MenuMakeImage", N("&Make an image of this device..."),
     N("Copy the device to an image file, bad areas last, with a rescue map"),
     &TMainForm::MenuMakeImageClick},
    {TAction::Rename, Command, "MenuRename", N("&Rename..."), N("Rename selected file or folder"),
     &TMainForm::MenuRenameClick, Qt::Key_F2},
    {TAction::Properties, Command, "MenuProperties", N("&Properties..."),
     N("Set properties of selected file or folder"), &TMainForm::MenuPropertiesClick},
    {TAction::ViewAs, SubMenu, "MenuViewAs", N("&View as..."), ""},
    {TAction::ViewAsHex, Command, "MenuViewAsHex", N("&hex dump..."), N("View file as hex dump"),
     &TMainForm::MenuViewAsHexClick},
    {TAction::ViewAsText, Command, "MenuViewAsText", N("&text..."), N("View file as text"),
     &TMainForm::MenuViewAsTextClick},
    {TAction::SaveTo, Command, "MenuSaveTo", N("&Save to..."), N("Save selected files and folders"),
     &TMainForm::MenuSaveToClick, Qt::CTRL | Qt::Key_S},
    {TAction::Find, Command, "MenuFind", N("&Find..."),
     N("Search for specific files and directories in the deleted, lost and root folders"),
     &TMainForm::MenuFindClick},
    {TAction::Options, Command, "MenuOptions", N("&Options..."), N("Set program options"),
     &TMainForm::MenuOptionsClick},
    {TAction::Exit, Command, "MenuExit", N("E&xit"), N("Quit the application"),
     &TMainForm::MenuExitClick},
    // Edit
    {TAction::SelectAll, Command, "MenuSelectAll", N("Select &all"), N("Select all items"),
     &TMainForm::MenuSelectAllClick, Qt::CTRL | Qt::Key_A},
    {TAction::InvertSelection, Command, "MenuInvertselection", N("&Invert selection"),
     N("Invert the selected items"), &TMainForm::MenuInvertselectionClick},
    // View
    {TAction::Toolbar, Command, "MenuToolbar", N("&Toolbar"),
     N("Toggle the display of the toolbar"), &TMainForm::MenuToolbarClick},
    {TAction::Statusbar, Command, "MenuStatusbar", N("Stat&us bar"),
     N("Toggle the display of the status bar"), &TMainForm::MenuStatusbarClick},
    {TAction::LargeIcons, Command, "MenuLargeIcons", N("&Large Icons"),
     N("Display items as large icons"), &TMainForm::MenuLargeIconsClick},
    {TAction::SmallIcons, Command, "MenuSmallIcons", N("&Small Icons"),
     N("Display items as small icons"), &TMainForm::MenuSmallIconsClick},
    {TAction::List, Command, "MenuList", N("L&ist"), N("Display items as list"),
     &TMainForm::MenuListClick},
    {TAction::Details, Command, "MenuDetails", N("&Details"), N("Display items as detailed report"),
     &TMainForm::MenuDetailsClick},
    {TAction::Arrange, SubMenu, "MenuArrange", N("&Arrange items..."), ""},
    {TAction::ArrangeByName, Command, "MenuArrangebyName", N("by &name"), "",
     &TMainForm::MenuArrangebyNameClick},
    {TAction::ArrangeByDate, Command, "MenuArangebydate", N("by &date"), "",
     &TMainForm::MenuArangebydateClick},
    {TAction::ArrangeBySize, Command, "MenuArrangebySize", N("by &size"), "",
     &TMainForm::MenuArrangebySizeClick},
    {TAction::ArrangeByType, Command, "MenuArrangebytype", N("by &type"), "",
     &TMainForm::MenuArrangebytypeClick},
    {TAction::ArrangeDescending, Command, "MenuArrangeDescendingOrder", N("&descending order"), "",
     &TMainForm::MenuArrangeDescendingOrderClick},
    {TAction::ArrangeAscending, Command, "MenuArrangeAscendingOrder", N("&ascending order"), "",
     &TMainForm::MenuArrangeAscendingOrderClick},
    // Info, Tools, Help
    {TAction::DrvInfo, Command, "MenuDrvInfo", N("&Drive info..."),
     N("Show physical drive information"), &TMainForm::MenuDrvInfoClick},
    {TAction::SysInfo, Command, "MenuSysInfo", N("&System info..."), N("Show system information"),
     &TMainForm::MenuSysInfoClick},
    {TAction::FindLostData, Command, "MenuFindLostData", N("&Find lost data..."),
     N("Find lost data on selected drive"), &TMainForm::MenuFindLostDataClick},
    {TAction::HelpTopic, Command, "MenuHelpTopic", N("&Help topics"), N("List help topics"),
     &TMainForm::MenuHelpTopicClick, Qt::Key_F1},
    {TAction::Homepage, Command, "MenuSorvikHomepage", N("Visit HomePage"),
     N("Go to Sorvik homepage"), &TMainForm::MenuSorvikHomepageClick},
    {TAction::About, Command, "MenuAbout", N("&About..."),
     N("Display program version and copyright"), &TMainForm::MenuAboutClick},
    // Pop-up of the list
    {TAction::PopupSaveTo, Command, "PopupMenuSaveFileTo", N("&Save  to..."),
     N("Save selected files and folders"), &TMainForm::MenuSaveToClick},
    {TAction::PopupProperties, Command, "PopupMenuProperties", N("&Properties..."),
     N("Set properties of selected file or folder"), &TMainForm::MenuPropertiesClick},
    {TAction::PopupRename, Command, "PopupMenuRename", N("&Rename..."),
     N("Rename selected file or folder"), &TMainForm::MenuRenameClick},
    {TAction::PopupViewAsHex, Command, "PopupMenuViewAsHex", N("View as &hex dump..."),
     N("View file as hex dump"), &TMainForm::MenuViewAsHexClick},
    {TAction::PopupViewAsText, Command, "PopupMenuViewAsText", N("View as &text..."),
     N("View file as text"), &TMainForm::MenuViewAsTextClick},
    // Pop-up of the view button
    {TAction::PopupLargeIcons, Command, "BigIcon", N("Large Icon"), "",
     &TMainForm::MenuLargeIconsClick},
    {TAction::PopupSmallIcons, Command, "SmallIcon1", N("SmallIcon"), "",
     &TMainForm::MenuSmallIconsClick},
    {TAction::PopupList, Command, "IconList1", N("Icon List"), "", &TMainForm::MenuListClick},
    {TAction::PopupDetails, Command, "Report1", N("ReportList"), "", &TMainForm::MenuDetailsClick},
    // Tool bar
    {TAction::ButtonOpenDrive, Button, "ButtonOpenDrive", N("&Wizard"), N("Open drive"),
     &TMainForm::MenuDriveClick, Qt::Key_unknown, "drive"},
    {TAction::ButtonFindLostData, Button, "ButtonFindLostData", N("Find"), N("Find lost data"),
     &TMainForm::MenuFindLostDataClick, Qt::Key_unknown, "find", false},
    {TAction::ButtonFind, Button, "ButtonFind", N("Search"), N("Find files"),
     &TMainForm::MenuFindClick, Qt::Key_unknown, "search", false},
    {TAction::ButtonSaveTo, Button, "ButtonSaveTo", N("&Save"), N("Save file/directory"),
     &TMainForm::ButtonSaveToClick, Qt::Key_unknown, "save"},
    {TAction::ButtonWizard, Button, "Sp_Wizard", N("Wizard"), N("Show Wizard ..."),
     &TMainForm::Wizard1Click, Qt::Key_unknown, "wizard", false},
    {TAction::ButtonParentDir, Button, "ButtonParentDir", N("Up"), N("Go to parent directory"),
     &TMainForm::ButtonParentDirClick, Qt::Key_unknown, "up"},
    {TAction::ButtonViewList, Button, "ButtonViewList", N("View"), N("List view"), nullptr,
     Qt::Key_unknown, "view", false},
    {TAction::ButtonHelp, Button, "ButtonHelp", N("Help"), N("Help"),
     &TMainForm::MenuHelpTopicClick, Qt::Key_unknown, "help"},
    {TAction::ButtonExit, Button, "btnExit", N("E&xit"), N("Quit the application"),
     &TMainForm::btnExitClick, Qt::Key_unknown, "exit"},
};

#undef N

// Checks that the table has as many rows as TAction has values before Count, and that each row
// sits at the index of its id. With the rows of Drive and OpenImage swapped, index 1 would hold id
// 2 and the result would be false.
constexpr bool RowsFollowTheEnum() {
  if (std::size(ActionRows) != size_t(TAction::Count)) return false;
  for (size_t i = 0; i < std::size(ActionRows); ++i)
    if (size_t(ActionRows[i].Id) != i) return false;
  return true;
}
// A new TAction without its row, or a row in the wrong place, stops the build here instead of
// giving a command the caption and handler of another.
static_assert(RowsFollowTheEnum(), "one row per TAction, in the enum's order");

// No range check: the id must be a real command. Separator has the value of Count, one past the
// last row, and must not be passed.
const TActionRow& Row(TAction id) {
  return ActionRows[size_t(id)];
}

/// Marks a separator in the item lists of the menus and the tool bar.
constexpr TAction Separator = TAction::Count;

}  // namespace

// Searches by object name and returns null when nothing matches. Entries of sub-menus are null
// until AddSubMenu has made them, hence the test before the name is read.
QAction* TMainForm::Action(const QString& name) const {
  for (QAction* action : Actions)
    if (action != nullptr && action->objectName() == name) return action;
  return nullptr;
}

// Makes the actions of all rows except the sub-menus and stores each under its id. It has to run
// before BuildMenus and BuildToolBar, which only place actions that exist already.
void TMainForm::BuildActions() {
  for (const TActionRow& row : ActionRows) {
    // A sub-menu's action belongs to its QMenu, so AddSubMenu enters it later.
    if (row.Kind == TActionKind::SubMenu) continue;
    const QString caption = tr(row.Caption);
    const QString hint = tr(row.Hint);
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(row.Name));
    action->setStatusTip(hint);
    // A row without a hint shows its caption as the tool tip, with the mnemonic marks taken out:
    // "by &name" becomes "by name".
    action->setToolTip(hint.isEmpty() ? QString(caption).remove(QLatin1Char('&')) : hint);
    if (row.Shortcut.key() != Qt::Key_unknown) action->setShortcut(QKeySequence(row.Shortcut));
    // The handler is copied into the lambda, and the busy test is made at each trigger, not when
    // connecting. Every command of the table passes through this one test, so the handlers need
    // none of their own for this way in.
    if (row.Handler != nullptr)
      connect(action, &QAction::triggered, this, [this, handler = row.Handler]() {
        // Commands started while the devices are scanned do nothing.
        if (!Busy()) (this->*handler)();
      });
    if (row.Kind == TActionKind::Button) {
      action->setIcon(Icons::ToolGlyph(QString::fromLatin1(row.Glyph)));
      // Hidden buttons still get an action and later a place on the tool bar; showing one takes no
      // more than making its action visible.
      action->setVisible(row.Visible);
    }
    Actions[size_t(row.Id)] = action;
  }

  // Both bars are shown at the start, so their menu entries begin checked. A checkable QAction
  // flips its mark before it emits triggered, so a handler that reads isChecked() sees the new
  // state.
  for (TAction id : {TAction::Toolbar, TAction::Statusbar}) {
    Action(id)->setCheckable(true);
    Action(id)->setChecked(true);
  }
  // An action group is exclusive by default: checking one style clears the other three.
  auto* styles = new QActionGroup(this);
  for (TAction id : {TAction::LargeIcons, TAction::SmallIcons, TAction::List, TAction::Details}) {
    Action(id)->setCheckable(true);
    styles->addAction(Action(id));
  }
  // setChecked emits toggled but not triggered, so the mark is set without running
  // MenuDetailsClick.
  Action(TAction::Details)->setChecked(true);
  // The view button's pop-up needs a group of its own. In a single group with the menu's actions,
  // only one of the two menus could carry a mark. Nothing here links the groups, so code that
  // changes the style has to set the mark in both.
  auto* buttonStyles = new QActionGroup(this);
  for (TAction id : {TAction::PopupLargeIcons, TAction::PopupSmallIcons, TAction::PopupList,
                     TAction::PopupDetails}) {
    Action(id)->setCheckable(true);
    buttonStyles->addAction(Action(id));
  }
  Action(TAction::PopupDetails)->setChecked(true);
}

// Appends the items in the given order. When a list is passed, the actions are also collected
// there, which lets the window treat them as a group later; separators are left out of it.
void TMainForm::AddToMenu(QMenu* menu, std::initializer_list<TAction> items,
                          QList<QAction*>* list) {
  for (TAction id : items) {
    // Separator stands for no action, so it has to be caught before Action(id) is asked for one.
    if (id == Separator) {
      menu->addSeparator();
      continue;
    }
    menu->addAction(Action(id));
    if (list != nullptr) list->append(Action(id));
  }
}

// Adds the sub-menu at the present end of the parent, so the place of the call among the AddToMenu
// calls fixes its position. The menu's own action gets the row's name and hint and is stored under
// the id, after which it can be found like any other command.
QMenu* TMainForm::AddSubMenu(QMenu* parent, TAction id) {
  const TActionRow& row = Row(id);
  QMenu* menu = parent->addMenu(tr(row.Caption));
  menu->menuAction()->setObjectName(QString::fromLatin1(row.Name));
  menu->menuAction()->setStatusTip(tr(row.Hint));
  Actions[size_t(id)] = menu->menuAction();
  return menu;
}

// Builds the menu bar and the two pop-ups from the actions of BuildActions. It must come before
// BuildToolBar, which hangs pmView on the view button. The menus whose actions go into MenuActions
// are those that pass the list; View, Arrange and Help do not.
void TMainForm::BuildMenus() {
  using enum TAction;
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* object = bar->addMenu(tr("&Object"));
  AddToMenu(object, {Wizard, Drive, OpenImage, OpenImageWithMap}, &MenuActions);
  MenuRecentImages = AddSubMenu(object, RecentImages);
  // The entries are made anew each time the menu is about to open, so it shows the images as they
  // stand at that moment. The direct call that follows gives it its content before the first
  // opening.
  connect(MenuRecentImages, &QMenu::aboutToShow, this, &TMainForm::FillRecentImages);
  FillRecentImages();
  AddToMenu(object, {MakeImage, Separator, Rename, Properties}, &MenuActions);
  QMenu* viewAs = AddSubMenu(object, ViewAs);
  // AddSubMenu does not collect the action it makes. It is appended by hand so that "View as..."
  // itself is in the list along with its two entries.
  MenuActions.append(viewAs->menuAction());
  AddToMenu(viewAs, {ViewAsHex, ViewAsText}, &MenuActions);
  AddToMenu(object, {SaveTo, Separator, Find, Separator, Options, Separator, Exit}, &MenuActions);

  QMenu* edit = bar->addMenu(tr("&Edit"));
  AddToMenu(edit, {SelectAll, InvertSelection}, &MenuActions);

  QMenu* view = bar->addMenu(tr("&View"));
  AddToMenu(view,
            {Toolbar, Statusbar, Separator, LargeIcons, SmallIcons, List, Details, Separator});
  QMenu* arrange = AddSubMenu(view, Arrange);
  AddToMenu(arrange, {ArrangeByName, ArrangeByDate, ArrangeBySize, ArrangeByType, Separator,
                      ArrangeDescending, ArrangeAscending});

  QMenu* info = bar->addMenu(tr("&Info"));
  AddToMenu(info, {DrvInfo, Separator, SysInfo}, &MenuActions);
  QMenu* tools = bar->addMenu(tr("&Tools"));
  AddToMenu(tools, {FindLostData}, &MenuActions);
  QMenu* help = bar->addMenu(tr("&Help"));
  AddToMenu(help, {HelpTopic, Separator, Homepage, Separator, About});

  // Not attached to any widget: ListView1MouseDown opens it at the mouse position. Its actions go
  // into PopupActions, apart from those of the menu bar.
  PopupMenuBrowseFile = new QMenu(this);
  PopupMenuBrowseFile->setObjectName(QStringLiteral("PopupMenuBrowseFile"));
  AddToMenu(PopupMenuBrowseFile,
            {PopupSaveTo, Separator, PopupProperties, PopupRename, Separator, PopupViewAsHex,
             PopupViewAsText},
            &PopupActions);
  // Opened by the view button of the tool bar, to which BuildToolBar attaches it.
  pmView = new QMenu(this);
  pmView->setObjectName(QStringLiteral("pmView"));
  AddToMenu(pmView, {PopupLargeIcons, PopupSmallIcons, PopupList, PopupDetails}, &PopupActions);
}

// Places the Button actions on a fixed tool bar. Needs BuildActions for the actions and BuildMenus
// for pmView.
void TMainForm::BuildToolBar() {
  ToolBar = new QToolBar(tr("Toolbar"), this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar->setIconSize(QSize(32, 32));
  ToolBar->setMinimumHeight(60);
  // QMainWindow offers the toggle actions of its bars in its context menu. Hiding this one and
  // refusing the context menu below leaves the Toolbar command as the way to switch the bar, so
  // its check mark is not bypassed.
  ToolBar->toggleViewAction()->setVisible(false);
  ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, ToolBar);

  using enum TAction;
  // Remembers a separator until the next button is there, because insertSeparator needs an action
  // already on the bar to stand before. After ButtonFind the flag is set, ButtonSaveTo is added,
  // and the line then goes in front of it. A separator at the end of the list would therefore not
  // appear.
  bool separate = false;
  for (TAction id :
       {ButtonOpenDrive, ButtonFindLostData, ButtonFind, Separator, ButtonSaveTo, ButtonWizard,
        Separator, ButtonParentDir, ButtonViewList, ButtonHelp, ButtonExit}) {
    if (id == Separator) {
      separate = true;
      continue;
    }
    QAction* action = Action(id);
    ToolBar->addAction(action);
    if (QWidget* widget = ToolBar->widgetForAction(action)) {
      // The button gets the same object name as its action, so either can be looked up by the name
      // in the table.
      widget->setObjectName(QString::fromLatin1(Row(id).Name));
      widget->setCursor(Qt::PointingHandCursor);
      widget->setMinimumSize(65, 56);
    }
    if (separate) ToolBar->insertSeparator(action);
    separate = false;
  }
  if (auto* viewButton =
          qobject_cast<QToolButton*>(ToolBar->widgetForAction(Action(ButtonViewList)))) {
    viewButton->setMenu(pmView);
    // The action has no handler, so a click has to open the menu at once instead of triggering the
    // button.
    viewButton->setPopupMode(QToolButton::InstantPopup);
  }
}

// Creates the tree, the list and the preview, lays them out in one splitter and connects them to
// the handlers. The widgets are all made before the connections, because the lambdas use TreeView,
// ListView1 and Preview as soon as a signal arrives.
void TMainForm::BuildBrowser() {
  auto captionBar = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setProperty("captionBar", true);
    // With an ignored width the caption does not ask for the room its text needs. A long path in
    // StatusBar2 would otherwise keep the list panel from being made narrower.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
  };
  StatusBar3 = captionBar("StatusBar3");
  StatusBar2 = captionBar("StatusBar2");
  TreeView = new TFolderTree(this);
  ListView1 = new TFileListView(this);

  auto* left = new QWidget(this);
  left->setObjectName(QStringLiteral("PanelTree"));
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(0);
  leftLayout->addWidget(StatusBar3);
  // The stretch of 1 gives the view all the height the caption above it leaves.
  leftLayout->addWidget(TreeView, 1);
  auto* right = new QWidget(this);
  right->setObjectName(QStringLiteral("PanelList"));
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  rightLayout->addWidget(StatusBar2);
  rightLayout->addWidget(ListView1, 1);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("Splitter1"));
  splitter->setHandleWidth(4);
  splitter->addWidget(left);
  splitter->addWidget(right);
  Preview = new TPreviewPane(this);
  splitter->addWidget(Preview);
  // A wider window widens the list and the preview, not the tree.
  splitter->setStretchFactor(1, 3);
  splitter->setStretchFactor(2, 2);
  // One width each for tree, list and preview, in the order they were added.
  splitter->setSizes({200, 520, 300});
  splitter->setChildrenCollapsible(false);
  // The exception to the line before: the preview alone can be dragged shut, while tree and list
  // keep a minimum width.
  splitter->setCollapsible(2, true);
  auto* central = new QWidget(this);
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(4, 4, 4, 0);
  centralLayout->addWidget(splitter);
  setCentralWidget(central);

  connect(TreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { TreeViewChange(current); });
  // A click on the item that is already current emits no currentItemChanged. After StepIntoFolder
  // the list shows a subfolder while the tree still marks its parent, and this connection lets a
  // click on that parent bring its content back.
  connect(TreeView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr && item != CurrentNode) TreeViewChange(item);
  });
  // Also emitted for setExpanded, and handled directly, so the children are there when that call
  // returns.
  connect(TreeView, &QTreeWidget::itemExpanded, this, &TMainForm::TreeViewExpanding);
  connect(TreeView, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* item) { TreeViewExpandedOrCollapsed(item, false); });
  // Queued, so that the view has taken over the editor's text by the time TreeViewEdited reads the
  // new name from the node.
  connect(
      TreeView->itemDelegate(), &QAbstractItemDelegate::commitData, this,
      [this]() { TreeViewEdited(TreeView->currentItem()); }, Qt::QueuedConnection);
  TreeView->installEventFilter(this);

  // Compare and SortRows describe the same order in two ways and must be changed together. Both
  // read SortColumn and SortAscending when called, so ListView1ColumnClick needs only to set these
  // and sort again.
  ListView1->Compare = [this](const TListItem& a, const TListItem& b) {
    return ListView1Compare(a, b);
  };
  // The order ListView1Compare gives, each row read once.
  ListView1->SortRows = [this](std::vector<TListItem>& rows) {
    SortListItems(rows, int(SortColumn), SortAscending);
  };
  // Lets the list hold back the status texts through the lock count; while it is above zero,
  // UpdateStatusBar returns at once.
  ListView1->OnLockStatus = [this]() { LockStatusBar(); };
  ListView1->OnUnlockStatus = [this]() { UnlockStatusBar(); };
  // The answer is the name to keep, which is the old one if ListView1Edited refuses the new one.
  ListView1->Model->Edited = [this](int row, const std::string& text) {
    return ListView1Edited(row, text);
  };
  connect(ListView1->ReportView->header(), &QHeaderView::sectionClicked, this,
          &TMainForm::ListView1ColumnClick);
  // Commands, status texts and preview all depend on the selection, so keyboard and programmatic
  // changes reach them here too, not only mouse clicks.
  connect(ListView1->Selection, &QItemSelectionModel::selectionChanged, this, [this]() {
    UpdateCommandStates();
    UpdateStatusBar();
    PreviewSelected();
  });
  // Takes a reference to the list, so ListView1 must exist by now and must outlive it.
  Thumbnails = new TThumbnails(*ListView1);
  // Uses the same choice of read mode as PreviewSelected, so thumbnail and preview of a file
  // agree. The file must have a drive, as it is dereferenced without a test. IsDeletedItem looks
  // at CurrentNode, so the answer holds for the folder shown at the time of the call.
  Thumbnails->ReadChoice = [this](const TFATFile& file) {
    return ReadPresetFor(*file.Drive, file, IsDeletedItem(&file));
  };
  ListView1->Model->Decoration = [this](const TListItem& item) {
    return Thumbnails->Decoration(item);
  };
  // Thumbnails are active in the icon style only; changing to any other style switches them off.
  ListView1->OnViewStyle = [this](TFileListView::TViewStyle style) {
    Thumbnails->SetActive(style == TFileListView::vsIcon);
  };
  // The casts give the two views a common type, which the braced list needs. Both views get the
  // same connections, so the handlers work whichever is active.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ListView1->ReportView),
                                  static_cast<QAbstractItemView*>(ListView1->IconView)}) {
    view->installEventFilter(this);
    // The clicked index is not used: OpenSelectedFolder takes the selected row and does nothing
    // when that is a file.
    connect(view, &QAbstractItemView::doubleClicked, this, [this]() { OpenSelectedFolder(); });
    // For a scroll area the point is in viewport coordinates, which is what ListView1MouseDown
    // expects when it maps the point to the screen.
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& point) {
      ListView1MouseDown(point, Qt::RightButton);
      Q_UNUSED(view);
    });
  }
}

// Makes the three panels that UpdateStatusBar and UpdateMemoryUsage write to: object count, size
// and memory usage. Both index StatusPanels without a test, so the panels must exist before either
// can run.
void TMainForm::BuildStatusBar() {
  StatusBar1 = statusBar();
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(true);
  const int widths[3] = {300, 150, 150};
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(this);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    StatusPanels[i]->setProperty("statusPanel", true);
    StatusPanels[i]->setMinimumWidth(i == 0 ? 100 : widths[i]);
    // Only the first panel stretches. It takes the spare width and may shrink to 100 pixels, while
    // the other two keep at least 150.
    StatusBar1->addWidget(StatusPanels[i], i == 0 ? 1 : 0);
  }
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(3000);
  connect(Timer1, &QTimer::timeout, this, &TMainForm::UpdateMemoryUsage);
  Timer1->start();
  // The first timeout comes only after 3 seconds; without this call the memory panel would be
  // empty until then.
  UpdateMemoryUsage();
}
