// The main window's commands over a real image made with mkfs.fat and mtools:
// which commands are enabled for each mode and selection, renaming a tree
// node, saving hits of the search in their own mode, and the drive dialog's
// reason for an image that holds no FAT drive.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "diskfs/Directory.h"
#include "diskfs/Names.h"
#include "support/GuiTestSupport.h"
#include "support/MtoolsImage.h"
#include "ui/DirSelectDialog.h"
#include "ui/DriveDlg.h"
#include "ui/FileListView.h"
#include "ui/FindDialog.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/StatusForm.h"

namespace {

using TNames = QSet<QString>;

// Tests the main window against one FAT image that `initTestCase` builds with live and deleted
// entries. Each test opens its own window on that image, waits until the tree has settled, then
// acts through widgets, keys or menu handlers as a user would. Timers answer the dialogs that open
// on the way. The results are checked in the actions' enabled states, in folder names, in the
// bytes of saved files and in the drive dialog's text.
std::vector<uint8_t> Bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  return std::vector<uint8_t>(data.begin(), data.end());
}

// The first row with this caption, or -1; the search tests use the -1 to see that a hit is absent.
int RowOf(TMainForm& form, const QString& caption) {
  for (int row = 0; row < form.ListView1->Count(); ++row)
    if (QString::fromStdString(form.ListView1->Item(row).Caption) == caption) return row;
  return -1;
}

// Looks at direct children only. A null parent gives nullptr, so the result of another lookup can
// be passed in unchecked.
QTreeWidgetItem* ChildNode(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; parent != nullptr && i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  return nullptr;
}

/// Makes the form the active window. When the platform moved its focus window to
/// the form while the drive dialog was still modal, the application keeps the
/// hidden dialog as its active window and focus never reaches the form's widgets.
bool ActivateForm(TMainForm& form) {
  form.activateWindow();
  if (!QTest::qWaitForWindowActive(&form)) return false;
  if (QApplication::activeWindow() != &form) QApplication::setActiveWindow(&form);
  return QApplication::activeWindow() == &form;
}

// Every command of the window, by its action's name.
const TNames Always = {"MenuWizard",
                       "MenuRecentImages",
                       "MenuDrive",
                       "MenuOpenImage",
                       "MenuViewAs",
                       "MenuOptions",
                       "MenuExit",
                       "btnExit",
                       "MenuToolbar",
                       "MenuStatusbar",
                       "MenuLargeIcons",
                       "MenuSmallIcons",
                       "MenuList",
                       "MenuDetails",
                       "MenuArrange",
                       "MenuArrangebyName",
                       "MenuArangebydate",
                       "MenuArrangebySize",
                       "MenuArrangebytype",
                       "MenuArrangeDescendingOrder",
                       "MenuArrangeAscendingOrder",
                       "MenuSysInfo",
                       "MenuHelpTopic",
                       "MenuSorvikHomepage",
                       "MenuAbout",
                       "ButtonOpenDrive",
                       "ButtonSaveTo",
                       "ButtonParentDir",
                       "ButtonHelp"};
// These need an open drive but no selection.
const TNames Browsing = {"MenuSelectAll", "MenuInvertselection", "MenuFind", "MenuFindLostData",
                         "MenuDrvInfo"};
// Enabled for one selected row or several, files and folders alike.
const TNames Save = {"MenuSaveTo", "PopupMenuSaveFileTo"};
// Rename and Properties need exactly one selected row; a folder will do.
const TNames Rename = {"MenuRename", "PopupMenuRename"};
const TNames Properties = {"MenuProperties", "PopupMenuProperties"};
// Needs exactly one selected row, and it must be a file.
const TNames View = {"MenuViewAsHex", "MenuViewAsText", "PopupMenuViewAsHex",
                     "PopupMenuViewAsText"};
// The pop-up of the hidden view button: disabled with the pop-up items, never enabled.
// Hidden tool bar buttons cannot be triggered either.
const TNames Never = {"BigIcon",   "SmallIcon1", "IconList1",          "Report1",
                      "Sp_Wizard", "ButtonFind", "ButtonFindLostData", "ButtonViewList"};

// The union of the sets is what `commandStates` walks through; a command that is in none of them
// is not checked, so a new command belongs in one.
TNames AllCommands() {
  return Always + Browsing + Save + Rename + Properties + View + Never;
}

}  // namespace

class TestCommands : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TMtoolsImage> Image;
  // The contents copied into the image. They stay members so that the save test can compare the
  // saved files with them.
  std::vector<uint8_t> Old9 = PatternBytes(9, 9), Delme = PatternBytes(5000, 5),
                       Inner = PatternBytes(700, 7), Readme = PatternBytes(1234, 1),
                       Split = PatternBytes(3000, 3);

  // Does more than the `GuiTest` function of the same name: it opens the shared image and also
  // waits until `TreeChangeCount` is back at 0, so no tree change is pending when a test begins.
  std::unique_ptr<TMainForm> OpenOnDeleted() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)});
    [&]() {
      QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->DeletedNode != 0, 20000);
      QTRY_VERIFY_WITH_TIMEOUT(form->CurrentNode == TFolderTree::Item(form->TreeView->DeletedNode),
                               20000);
      QTRY_COMPARE_WITH_TIMEOUT(form->TreeChangeCount, 0, 5000);
    }();
    return form;
  }

 private slots:
  // The order of the steps makes the disk layout the tests rely on. A skip here skips every test
  // of the class.
  void initTestCase() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    Image = std::make_unique<TMtoolsImage>();
    QVERIFY2(Image->Create(1440, 12, 1, "SAMPLE"), Image->LastError.c_str());
    QVERIFY(Image->CopyIn("/README.TXT", Readme));
    QVERIFY(Image->CopyIn("/OLD9.DAT", Old9));
    QVERIFY(Image->CopyIn("/GAP.DAT", PatternBytes(512, 2)));
    QVERIFY(Image->CopyIn("/DELME.TXT", Delme));
    QVERIFY(Image->MakeDir("/DOCS"));
    QVERIFY(Image->CopyIn("/DOCS/REPORT.TXT", Readme));
    QVERIFY(Image->MakeDir("/OLDDIR"));
    QVERIFY(Image->CopyIn("/OLDDIR/INNER.TXT", Inner));
    // Deleted before the others, so that its place is the gap free for the file written next.
    QVERIFY(Image->Delete("/GAP.DAT"));
    // A live file that fills the one-cluster gap and goes on after the last file:
    // only its chain in the FAT gives its bytes.
    QVERIFY(Image->CopyIn("/SPLIT.DAT", Split));
    // These deletions come after the last write, so nothing overwrites the freed clusters and
    // their old contents can still be recovered. Deleting on FAT loses the first character of a
    // name: the tests look for "_LD9.DAT", "_ELME.TXT", "_LDDIR" and "_NNER.TXT".
    QVERIFY(Image->Delete("/OLD9.DAT"));
    QVERIFY(Image->Delete("/DELME.TXT"));
    QVERIFY(Image->DeleteTree("/OLDDIR"));
  }

  // Each row names a window mode (1 without a drive, 2 browsing), what is selected, and the exact
  // set of enabled commands; all other commands must be off.
  void commandStates_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<TNames>("enabled");
    QTest::newRow("no drive, nothing selected") << 1 << "none" << Always;
    QTest::newRow("no drive, tree focused") << 1 << "tree" << Always;
    QTest::newRow("browsing, nothing selected") << 2 << "none" << Always + Browsing;
    QTest::newRow("browsing, one file")
        << 2 << "file" << Always + Browsing + Save + Rename + Properties + View;
    QTest::newRow("browsing, one folder")
        << 2 << "folder" << Always + Browsing + Save + Rename + Properties;
    QTest::newRow("browsing, several") << 2 << "several" << Always + Browsing + Save;
    // Of the two rename commands only the menu's is on here, as the pop-up's acts with a list
    // selection.
    QTest::newRow("browsing, tree focused on a folder")
        << 2 << "tree" << Always + Browsing + TNames{"MenuRename"};
    QTest::newRow("browsing, tree focused on a top folder") << 2 << "top" << Always + Browsing;
  }

  void commandStates() {
    QFETCH(int, mode);
    QFETCH(QString, selection);
    QFETCH(TNames, enabled);
    // Index -1 cancels the drive dialog, which leaves the window in mode 1.
    auto form = mode == 2 ? OpenOnDeleted()
                          : GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)}, -1);
    // `OpenMainForm` returns before the dialog has been answered, so the mode means nothing until
    // the dialog has come and gone.
    QTRY_VERIFY_WITH_TIMEOUT(form->Activated && QApplication::activeModalWidget() == nullptr,
                             20000);
    QCOMPARE(form->WindowMode, mode);
    QVERIFY(ActivateForm(*form));
    QWidget* list = form->ListView1->ActiveView();
    QTreeWidgetItem* deleted = TFolderTree::Item(form->TreeView->DeletedNode);

    if (selection == QLatin1String("file") || selection == QLatin1String("folder") ||
        selection == QLatin1String("several")) {
      list->setFocus(Qt::MouseFocusReason);
      // The two conditions overlap: "file" selects the first row only, "folder" the second only,
      // and "several" both.
      if (selection != QLatin1String("folder"))
        form->ListView1->SetSelected(RowOf(*form, QStringLiteral("_LD9.DAT")), true);
      if (selection != QLatin1String("file"))
        form->ListView1->SetSelected(RowOf(*form, QStringLiteral("_LDDIR")), true);
    } else if (selection == QLatin1String("tree") || selection == QLatin1String("top")) {
      // A selection in the list goes when the user moves into the tree.
      if (mode == 2) {
        list->setFocus(Qt::MouseFocusReason);
        form->ListView1->SetSelected(RowOf(*form, QStringLiteral("_LD9.DAT")), true);
        // Proves that the selection did switch a command on; otherwise finding it off later would
        // show nothing.
        QVERIFY(form->Action(QStringLiteral("MenuViewAsHex"))->isEnabled());
        QTreeWidgetItem* node =
            selection == QLatin1String("top") ? deleted : ChildNode(deleted, "_LDDIR");
        QVERIFY(node != nullptr);
        form->TreeView->setCurrentItem(node);
      }
      QVERIFY(ActivateForm(*form));
      form->TreeView->setFocus(Qt::MouseFocusReason);
      // The commands depend on where the focus is, so a missing focus is reported here, with the
      // widget that has it, and not as a list of wrong states.
      QVERIFY2(form->TreeView->hasFocus(),
               qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                      : QStringLiteral("no focus")));
      if (mode == 2) QTRY_COMPARE_WITH_TIMEOUT(form->TreeChangeCount, 0, 5000);
      QCOMPARE(form->ListView1->SelCount(), 0);
    }

    // Collects every mismatch, so that one failure lists them all, such as "MenuRename off,
    // MenuFind on".
    QStringList wrong;
    for (const QString& name : AllCommands()) {
      QAction* action = form->Action(name);
      // A name that the window does not know counts as an error, which also catches a typing
      // mistake in the sets.
      if (action == nullptr) {
        wrong << name + QStringLiteral(" (missing)");
        continue;
      }
      if (action->isEnabled() != enabled.contains(name))
        wrong << name + (action->isEnabled() ? QStringLiteral(" on") : QStringLiteral(" off"));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
  }

  // Renames through the tree's own editor and checks both ends: the folder object behind the node
  // and the node's caption.
  void renamingATreeNodeRenamesItsFolder() {
    auto form = OpenOnDeleted();
    QVERIFY(ActivateForm(*form));
    QTreeWidgetItem* node = ChildNode(TFolderTree::Item(form->TreeView->DeletedNode), "_LDDIR");
    QVERIFY(node != nullptr);
    form->TreeView->setCurrentItem(node);
    form->TreeView->setFocus(Qt::MouseFocusReason);
    // Lets the change of node finish before editing starts.
    QTRY_COMPARE_WITH_TIMEOUT(form->TreeChangeCount, 0, 5000);
    // F2 reaches the node as the menu does.
    QTest::keyClick(form->TreeView, Qt::Key_F2);
    // The editor is found as the widget with the focus; null means that F2 opened none.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    // Typing then replaces the old name and does not add to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("RESCUED"));
    QTest::keyClick(editor, Qt::Key_Return);
    TCustomDirectory* folder = TFolderTree::ObjectOf(node);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(DisplayName(folder->Name)),
                              QStringLiteral("RESCUED"), 5000);
    QCOMPARE(node->text(0), QStringLiteral("RESCUED"));
  }

  // Saves deleted and live hits in one go. Each kind must be read in its own way, though the user
  // is asked only once.
  void savingSearchHitsUsesEachHitsMode() {
    auto form = OpenOnDeleted();
    // The check of the preset below holds only when the volume's FAT is in use.
    QVERIFY(form->CurrentDrive->FatChoice >= 1);
    // "*" finds live and deleted entries alike, which gives the mixed list this test needs.
    GuiTest::Search(*form, QStringLiteral("*"));
    for (const char* name : {"_ELME.TXT", "_LDDIR", "SPLIT.DAT"})
      QVERIFY2(RowOf(*form, QLatin1String(name)) >= 0, name);

    // A deleted folder found by the search opens in deleted mode: its deleted files show.
    QTreeWidgetItem* searched = TFolderTree::Item(form->TreeView->SearchedNode);
    QTreeWidgetItem* hitNode = ChildNode(searched, "_LDDIR");
    QVERIFY(hitNode != nullptr);
    QVERIFY(form->IsDeletedBranch(hitNode));
    form->TreeView->setCurrentItem(hitNode);
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, hitNode, 5000);
    QCOMPARE(RowOf(*form, QStringLiteral("_NNER.TXT")), 0);
    // Back to the search's list, since the rows to be saved are selected there.
    form->TreeView->setCurrentItem(searched);
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, searched, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(form->TreeChangeCount, 0, 5000);

    QTemporaryDir destination;
    QVERIFY(destination.isValid());
    int dialogs = 0;
    QString preset;
    QTimer answerer;
    // `MenuSaveToClick` opens the dialog itself, so a timer has to answer it. The timer keeps
    // running, and a second question would raise `dialogs` to 2.
    connect(&answerer, &QTimer::timeout, this, [&]() {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<TDirSelectDialog*>(modal); dialog && dialog->isVisible()) {
        ++dialogs;
        // Read before the dialog is accepted, to catch what the program chose by itself.
        preset = dialog->ComboBoxFAT->currentText();
        dialog->SelectFolder(destination.path());
        dialog->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // A message box means that the save met a problem; its text becomes the failure message.
        QFAIL(qPrintable(box->text()));
      }
    });
    answerer.start(30);
    // Only the four rows named below are to be saved.
    form->ListView1->ClearSelection();
    for (const char* name : {"_ELME.TXT", "_LDDIR", "SPLIT.DAT", "README.TXT"})
      form->ListView1->SetSelected(RowOf(*form, QLatin1String(name)), true);
    form->MenuSaveToClick();
    answerer.stop();
    // One question for the destination; the deleted hits come first, preset to the
    // free clusters since the volume's FAT is in use.
    QCOMPARE(dialogs, 1);
    QCOMPARE(preset, QStringLiteral("free clusters"));
    const QString root = destination.path() + QLatin1Char('/');
    QCOMPARE(Bytes(root + QStringLiteral("_ELME.TXT")), Delme);
    // Saving a deleted folder must bring its deleted files along, in a folder of the same name.
    QCOMPARE(Bytes(root + QStringLiteral("_LDDIR/_NNER.TXT")), Inner);
    // Comes out right only when this live file is read along its FAT chain, although the preset
    // for the deleted hits was "free clusters".
    QCOMPARE(Bytes(root + QStringLiteral("SPLIT.DAT")), Split);
    QCOMPARE(Bytes(root + QStringLiteral("README.TXT")), Readme);
    QVERIFY(form->isEnabled());
  }

  // Each row is a first sector that holds no FAT drive for a different reason, with the words the
  // dialog must show for it.
  void driveDialogSaysWhyAnImageHoldsNoDrive_data() {
    QTest::addColumn<QByteArray>("sector0");
    QTest::addColumn<QString>("reason");
    QByteArray zeros(512, '\0');
    // The line has 33 characters, so 16 copies make 528 bytes, cut to one sector of 512; the last
    // two bytes are text and not 55 AA.
    QByteArray text = QByteArray("This is not a disk image at all.\n").repeated(16).left(512);
    QByteArray linux(512, '\0');
    // The first entry of an MBR partition table starts at 0x1BE: its type is at offset 4, its
    // first sector at 8 and its sector count at 12. This one is a Linux partition of 100 sectors
    // starting at sector 1.
    linux[0x1BE + 4] = char(0x83);
    linux[0x1BE + 8] = 1;
    linux[0x1BE + 12] = 100;
    linux[510] = char(0x55);
    linux[511] = char(0xAA);
    QTest::newRow("empty") << zeros << "empty (all zeros)";
    QTest::newRow("text") << text << "no 55 AA signature";
    QTest::newRow("linux partition") << linux << "no readable FAT or exFAT partition (types 0x83)";
  }

  void driveDialogSaysWhyAnImageHoldsNoDrive() {
    QFETCH(QByteArray, sector0);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const QString blank = folder.path() + QStringLiteral("/blank.img");
    {
      // The block closes the file, so its data is written out before the window opens it.
      QFile out(blank);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(sector0);
      // With the first sector this makes 201 sectors, so the partition in sectors 1 to 100 lies
      // within the file.
      out.write(QByteArray(200 * 512, '\0'));
    }
    // Another image holds a drive: the dialog still says why this one gave none.
    QString shown;
    bool okEnabled = false;
    GuiTest::WhenModalShows([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDriveDlg*>(modal)) {
        // The "-" stands for a hidden label. It ends the wait below, which only looks for a text
        // that is not empty, and then fails the checks of the wording.
        shown = dialog->LabelNoDrives->isVisibleTo(dialog) ? dialog->LabelNoDrives->text()
                                                           : QStringLiteral("-");
        // True when exactly one drive is listed, the one of the good image.
        okEnabled = dialog->ListView1->topLevelItemCount() == 1;
        dialog->reject();
      }
    });
    // With -2 the helper answers nothing, so the dialog is left to the callback above.
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath), blank}, -2);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
    QVERIFY(okEnabled);
    QVERIFY2(shown.contains(QStringLiteral("No FAT or exFAT drive on ") + blank),
             qPrintable(shown));
    QVERIFY2(shown.contains(reason), qPrintable(shown));
    // The image that did give a drive must not be named among the reasons.
    QVERIFY2(!shown.contains(QString::fromStdString(Image->ImagePath)), qPrintable(shown));
  }
};

// Runs `initTestCase` first, then each test slot; one with a `_data` partner runs once per row.
QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
