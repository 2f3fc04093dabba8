// The browser window's commands and which of them the window mode and the
// selection enable: save, view, find, find lost data, the dialogs, the view styles.
#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include "diskfs/Directory.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "diskfs/Search.h"
#include "diskio/ReadFaults.h"
#include "recovery/LostData.h"
#include "save/Save.h"
#include "ui/AboutDialog.h"
#include "ui/DirSelectDialog.h"
#include "ui/DriveInfoDialog.h"
#include "ui/FATSelectDialog.h"
#include "ui/FileListView.h"
#include "ui/FindDialog.h"
#include "ui/FolderTree.h"
#include "ui/ItemPropertiesDialog.h"
#include "ui/MainForm.h"
#include "ui/OptionsDialog.h"
#include "ui/RangeDialogs.h"
#include "ui/SaveSummaryDialog.h"
#include "ui/StatusForm.h"
#include "ui/SystemInfoDialog.h"
#include "ui/ViewerDialog.h"
#include "ui/WelcomeDialog.h"
#include "ui/WindowSave.h"

namespace {

/// Asks for the destination once for several saves of one command. A later save
/// keeps its own FAT preset unless the user chose another entry than the first
/// save's preset.
class TSharedDirSelect : public IDirSelectDialog {
 public:
  // The real dialog is held by reference and must outlive this object, which SaveSelection keeps
  // on its stack for one command.
  explicit TSharedDirSelect(IDirSelectDialog& dialog) : Dialog(dialog) {}
  bool Execute() override {
    if (!Asked) {
      // Set before the dialog runs, so a refusal is remembered too: a later call returns the same
      // false without asking again.
      Asked = true;
      Dialog.FatList = FatList;
      Dialog.FatIndex = FatIndex;
      Confirmed = Dialog.Execute();
      // With a preset of 2, leaving 2 keeps this false, and a second save with preset 1 then gets
      // FatChoice 1. Picking 0 makes it true, and 0 stays in force for the second save.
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

// ---------------------------------------------------------------- command states

void TMainForm::SetWindowMode(int mode) {
  WindowMode = mode;
  // Both sets are switched off first, so a command of theirs that is missing from the lists below
  // ends up disabled. The selection's commands are not in those lists: OpenDrive calls
  // UpdateCommandStates afterwards to set them.
  for (QAction* action : MenuActions) action->setEnabled(false);
  for (QAction* action : PopupActions) action->setEnabled(false);
  for (TAction id :
       {TAction::Wizard, TAction::ButtonWizard, TAction::Exit, TAction::Drive, TAction::OpenImage,
        TAction::OpenImageWithMap, TAction::ViewAs, TAction::Options, TAction::SysInfo,
        TAction::ButtonOpenDrive, TAction::ButtonHelp, TAction::ButtonViewList})
    Action(id)->setEnabled(true);
  // OpenDrive sets mode 2. ForgetDrive does not set it back, so the find, drive info and imaging
  // handlers test CurrentDrive or CurrentDevice themselves.
  if (mode == 2)
    for (TAction id :
         {TAction::SelectAll, TAction::InvertSelection, TAction::FindLostData, TAction::DrvInfo,
          TAction::Find, TAction::ButtonFind, TAction::ButtonFindLostData, TAction::MakeImage})
      Action(id)->setEnabled(true);
  // Commands whose dialog is not built into this program stay off (the options
  // dialog always is).
  const std::pair<TAction, QObject*> dialogs[] = {{TAction::Wizard, WelcomeDialog},
                                                  {TAction::ButtonWizard, WelcomeDialog},
                                                  {TAction::SysInfo, DialogSystemInfo},
                                                  {TAction::DrvInfo, DriveInfoDialog},
                                                  {TAction::About, AboutDialog}};
  // Must come after the enabling above, which would otherwise switch a command without a dialog on
  // again.
  for (const auto& [id, dialog] : dialogs)
    if (dialog == nullptr) Action(id)->setEnabled(false);
  // "&About..." sits directly under "&Help", which the mode leaves alone: it
  // follows its dialog, which exists only once the forms are created.
  Action(TAction::About)->setEnabled(AboutDialog != nullptr);
}

bool TMainForm::TreeNodeRenamable() const {
  // Focus decides whether Rename means the tree or the list, so a current node alone is not
  // enough.
  if (!TreeView->hasFocus()) return false;
  QTreeWidgetItem* node = TreeView->currentItem();
  // The four top folders are the program's own, not entries of the drive.
  return node != nullptr && node->parent() != nullptr && TFolderTree::ObjectOf(node) != nullptr;
}

void TMainForm::UpdateCommandStates() {
  // The count gives three cases: none, one or several rows. Each case sets all the selection's
  // commands anew, so nothing carries over from the previous selection.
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
    // A folder makes the cast null, so it can be renamed but not viewed. ViewSelected asks for the
    // FAT before it opens the viewer, so both dialogs have to exist.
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
  // Tree and list cannot both hold the focus, so at most one editor opens; with the focus
  // elsewhere nothing happens.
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
  fatSelect->PrepareFor(*CurrentDrive, ReadPresetFor(*CurrentDrive, *file, IsDeletedItem(file)),
                        file);
  if (!fatSelect->Execute()) return;
  const std::string name = DisplayName(file->Name);
  // Viewing is one operation: an unreadable sector asks once, its answer holds
  // while the viewer reads (scrolling included).
  TReadFaultRun faultRun;
  // Both objects live until the function returns and so span the whole viewer call; a narrower
  // scope would end the operation before the reads.
  TReadFaultOperation faults;
  if (asHex)
    viewer->ViewAsHex(*CurrentDrive, name, *file, fatSelect->FatChoice);
  else
    viewer->ViewAsText(*CurrentDrive, name, *file, fatSelect->FatChoice);
}

void TMainForm::MenuSaveToClick() {
  SaveSelection();
}

void TMainForm::ButtonSaveToClick() {
  SaveSelection();
}

void TMainForm::SaveSelection() {
  // This row serves just to find the drive; the items to save come from SelectedObjects further
  // down.
  const int row = ListView1->Selected();
  if (row < 0 || DirSelectDialog == nullptr) return;
  const TObject* object = ListView1->Item(row).Object;
  if (object == nullptr) return;
  // The drive found here is used for the whole selection, so the selected items must belong to one
  // drive.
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
  // Index 0 takes the deleted items and 1 the others. Three deleted hits and two live ones give
  // two SaveItems calls, first with three items and then with two, sharing one session.
  for (TObject* item : ListView1->SelectedObjects())
    groups[IsDeletedItem(item) ? 0 : 1].push_back(item);
  TSharedDirSelect select(*DirSelectDialog);
  TWindowSave save(Options);
  for (int deleted = 0; deleted < 2; ++deleted) {
    if (groups[deleted].empty()) continue;
    // The second group is tried only if this call leaves a confirmed destination, a root and no
    // cancelled status; otherwise the loop ends here.
    SaveItems(*drive, groups[deleted], deleted == 0, select, StatusDialog, &save.Session);
    // A destination refused as lying on the source leaves no root: it was said once.
    if (!select.Confirmed || save.Session.Root.empty() ||
        (StatusDialog != nullptr && StatusDialog->Cancelled))
      break;
  }
  // Runs after an early end of the loop too, and before the summary, which is given this save's
  // report path.
  save.Finish(*drive);
  if (!save.Session.Root.empty() && SaveSummaryDialog != nullptr)
    SaveSummaryDialog->ShowSession(save.Session, save.ReportPath);
  UpdateCommandStates();
}

void TMainForm::ShowSearchResults(QTreeWidgetItem* node, TCustomDirectory* folder) {
  if (node == nullptr || folder == nullptr) return;
  // The node may have been filled with earlier results. Dropping the mark lets it be filled again
  // from the folder.
  folder->TreeFilled = false;
  node->setChildIndicatorPolicy(folder->HasSubfolders()
                                    ? QTreeWidgetItem::ShowIndicator
                                    : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  {
    // Blocked signals keep the tree from reporting the new current item; TreeViewChange is called
    // once by hand at the end instead.
    const QSignalBlocker blocker(TreeView);
    // Collapsing first makes the later setExpanded(true) a real change: on a node that is already
    // open it would do nothing.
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
    // DeleteChildren below removes the nodes under the search folder, so a current node among them
    // is dropped first, along with the list it shows. The walk starts at the parent because the
    // search node itself stays.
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
    // Unlike in MenuFindClick, the walk starts at the current node itself: the "Lost" node stays,
    // but the list shown for it has to be emptied as well.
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
  // The callback belongs to this command alone; left in place, it could disable the window when
  // the range dialog is used for something else.
  ClusterDialog->Confirmed = nullptr;
  // Reached whether the range was confirmed or not; enabling a window that was never disabled
  // changes nothing.
  setEnabled(true);
  // Shown without asking how the search ended, because the node's children are already gone and
  // have to be filled again from the folder.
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
  // With no rows the last index below would be row -1, which is no valid corner.
  if (ListView1->Count() == 0) return;
  QItemSelection all(
      ListView1->Model->index(0, 0),
      ListView1->Model->index(ListView1->Count() - 1, ListView1->Model->columnCount() - 1));
  // The range covers whole rows, so toggling flips them as units: of three rows with the first
  // selected, the second and third are selected afterwards.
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
  // The number serves both as the enum value and as the index into the two arrays, so it must lie
  // from 0 to 3.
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
  // The numbers are list columns, counted from 0. The direction is left alone, so after Descending
  // Order a change to size sorts by size descending, until ShowDriveTree sets column 0 and
  // ascending again.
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
  // The cast gives null for a missing dialog as well, so the command does nothing without a dialog
  // or a current device.
  if (auto* dialog = qobject_cast<TDriveInfoDialog*>(DriveInfoDialog); dialog && CurrentDevice)
    dialog->Execute(*CurrentDevice, CurrentDrive);
}

void TMainForm::MenuSysInfoClick() {
  if (auto* dialog = qobject_cast<TDialogSystemInfo*>(DialogSystemInfo)) dialog->Execute();
}

void TMainForm::MenuAboutClick() {
  if (auto* dialog = qobject_cast<TAboutDialog*>(AboutDialog)) dialog->exec();
}

void TMainForm::MenuHelpTopicClick() {
  // The help command and the homepage command open the same address through the desktop's URL
  // handler.
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(HomePage)));
}

void TMainForm::MenuSorvikHomepageClick() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(HomePage)));
}
