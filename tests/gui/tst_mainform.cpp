// The main window over a real image made with mkfs.fat and mtools: the first
// activation, the "Deleted" list, sorting, saving, renaming, the searches, the
// drive dialog and Cancel in the progress window.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <memory>

#include "diskfs/Directory.h"
#include "diskfs/Names.h"
#include "support/GuiTestSupport.h"
#include "support/MtoolsImage.h"
#include "ui/DebugBox.h"
#include "ui/DirSelectDialog.h"
#include "ui/DriveDlg.h"
#include "ui/FileListView.h"
#include "ui/FindDialog.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/RangeDialogs.h"
#include "ui/StatusForm.h"

namespace {

// A file that cannot be opened gives an empty vector, so a missing file shows up as a failed
// comparison with its expected contents.
std::vector<uint8_t> Bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  return std::vector<uint8_t>(data.begin(), data.end());
}

// Captions come in the order of the rows, so the sorting tests can read positions from the result.
QStringList Captions(TMainForm& form) {
  QStringList captions;
  for (int row = 0; row < form.ListView1->Count(); ++row)
    captions << QString::fromStdString(form.ListView1->Item(row).Caption);
  return captions;
}

// Gives -1 for a caption that is not in the list. The position holds only until the list is next
// sorted or filled.
int RowOf(TMainForm& form, const QString& caption) {
  return int(Captions(form).indexOf(caption));
}

/// A disk whose partition table is gone: 2048 zero sectors, then the volume.
bool WriteDiskWithoutTable(const QString& path, const TMtoolsImage& volume) {
  // The volume starts at sector 2048, which is byte 1048576, and the tests below expect that start
  // sector. A short write of either part gives false.
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  const std::vector<uint8_t> bytes = volume.ReadImage();
  return out.write(QByteArray(2048 * 512, '\0')) == 2048 * 512 &&
         out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
             qint64(bytes.size());
}

}  // namespace

// The shared image is built once, and the tests that use it open a new window on it through
// OpenOnDeleted. Tests that need a damaged or reformatted disk make their own, so the shared one
// keeps its contents.
class TestMainForm : public QObject {
  Q_OBJECT

 private:
  // Created by initTestCase. If the tools are missing, the skip there keeps the other tests from
  // running, so none of them meets a null pointer.
  std::unique_ptr<TMtoolsImage> Image;
  // The first argument is the length. The deleted files differ in length and contents, so a file
  // saved from the wrong clusters would not compare equal.
  std::vector<uint8_t> Old9 = PatternBytes(9, 9), Old10 = PatternBytes(10, 10),
                       Delme = PatternBytes(5000, 5), Inner = PatternBytes(700, 7),
                       Readme = PatternBytes(1234, 1);

  /// Opens the shared image and waits until "Deleted" fills the list.
  std::unique_ptr<TMainForm> OpenOnDeleted() { return GuiTest::OpenOnDeleted(Image->ImagePath); }

 private slots:
  // Files are copied in before the first deletion. A copy made later could take over freed
  // directory entries or clusters and destroy what the tests recover. Deleting on FAT overwrites
  // the first character of the name, which is why OLD9.DAT appears as _LD9.DAT below.
  void initTestCase() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    Image = std::make_unique<TMtoolsImage>();
    QVERIFY2(Image->Create(1440, 12, 1, "SAMPLE"), Image->LastError.c_str());
    QVERIFY(Image->CopyIn("/README.TXT", Readme));
    QVERIFY(Image->CopyIn("/OLD9.DAT", Old9));
    QVERIFY(Image->CopyIn("/OLD10.DAT", Old10));
    QVERIFY(Image->CopyIn("/DELME.TXT", Delme));
    QVERIFY(Image->MakeDir("/DOCS"));
    QVERIFY(Image->CopyIn("/DOCS/REPORT.TXT", Readme));
    QVERIFY(Image->MakeDir("/OLDDIR"));
    QVERIFY(Image->CopyIn("/OLDDIR/INNER.TXT", Inner));
    QVERIFY(Image->Delete("/OLD9.DAT"));
    QVERIFY(Image->Delete("/OLD10.DAT"));
    QVERIFY(Image->Delete("/DELME.TXT"));
    QVERIFY(Image->DeleteTree("/OLDDIR"));
  }

  void firstActivationSelectsAndExpandsDeleted() {
    auto form = OpenOnDeleted();
    // The tree keeps its top nodes as handles; Item turns one into the tree item that can be
    // compared with the current one.
    QTreeWidgetItem* deleted = TFolderTree::Item(form->TreeView->DeletedNode);
    QCOMPARE(form->TreeView->currentItem(), deleted);
    QVERIFY(deleted->isExpanded());
    QCOMPARE(form->windowTitle(), QStringLiteral("Tolvane 2008"));
    // Deleted files show the replacement for the deletion marker; live folders stay.
    const QStringList captions = Captions(*form);
    for (const char* name : {"_LD9.DAT", "_LD10.DAT", "_ELME.TXT", "DOCS", "_LDDIR"})
      QVERIFY2(captions.contains(QLatin1String(name)), qPrintable(captions.join(QLatin1Char(','))));
    QVERIFY(!captions.contains(QStringLiteral("README.TXT")));
    QCOMPARE(form->StatusBar2->text(), QStringLiteral("Content of 'Deleted'"));
    // The count covers all rows, folders included, whereas the size beside it is the sum of the
    // three files, 5019 bytes, rounded down to 4 KB.
    QCOMPARE(form->StatusPanels[0]->text(), QStringLiteral("%1 Object(s)").arg(captions.size()));
    QCOMPARE(form->StatusPanels[1]->text(), QStringLiteral("4 KB"));  // (9 + 10 + 5000) / 1024
  }

  void sortingBySizeAndDirection() {
    auto form = OpenOnDeleted();
    // Column 1 is the size. As text, both "10" and _LD10.DAT would come before their counterparts
    // with 9, so this order shows that sizes are compared as numbers.
    form->ListView1ColumnClick(1);
    QVERIFY(form->SortAscending);
    QStringList captions = Captions(*form);
    QVERIFY(RowOf(*form, QStringLiteral("_LD9.DAT")) < RowOf(*form, QStringLiteral("_LD10.DAT")));
    QVERIFY(RowOf(*form, QStringLiteral("_LD10.DAT")) < RowOf(*form, QStringLiteral("_ELME.TXT")));
    QVERIFY(RowOf(*form, QStringLiteral("DOCS")) < RowOf(*form, QStringLiteral("_LD9.DAT")));
    // The same column again: descending, files before folders.
    form->ListView1ColumnClick(1);
    QVERIFY(!form->SortAscending);
    captions = Captions(*form);
    QCOMPARE(captions.first(), QStringLiteral("_ELME.TXT"));
    QVERIFY(RowOf(*form, QStringLiteral("_LD9.DAT")) < RowOf(*form, QStringLiteral("DOCS")));
    // Another column sorts ascending again.
    form->ListView1ColumnClick(0);
    QVERIFY(form->SortAscending);
  }

  void openingAFolderFromTheListAndGoingUp() {
    auto form = OpenOnDeleted();
    QTreeWidgetItem* deleted = TFolderTree::Item(form->TreeView->DeletedNode);
    // Enter on a file does nothing.
    form->ListView1->SetSelected(RowOf(*form, QStringLiteral("_LD9.DAT")), true);
    form->OpenSelectedFolder();
    QCOMPARE(form->CurrentNode, deleted);
    // SetSelected adds to the selection, so the file must be cleared before the folder is chosen.
    form->ListView1->ClearSelection();
    form->ListView1->SetSelected(RowOf(*form, QStringLiteral("_LDDIR")), true);
    form->OpenSelectedFolder();
    QVERIFY(form->CurrentNode != deleted);
    QCOMPARE(form->CurrentNode->parent(), deleted);
    QCOMPARE(form->CurrentNode->text(0), QStringLiteral("_LDDIR"));
    // The folder's contents were deleted along with it, so its file has lost its first character
    // too.
    QCOMPARE(Captions(*form), QStringList{QStringLiteral("_NNER.TXT")});
    QCOMPARE(form->StatusBar2->text(), QStringLiteral("Content of 'Deleted/_LDDIR'"));
    // The deleted folder's node shows the deleted folder images.
    QCOMPARE(TFolderTree::ImageOf(form->CurrentNode), 6);
    form->CurrentNode->setExpanded(true);
    QCOMPARE(TFolderTree::ImageOf(form->CurrentNode), 7);
    // Goes from the folder to its parent in the tree, and the list must be filled again with the
    // parent's rows.
    form->ButtonParentDirClick();
    QCOMPARE(form->CurrentNode, deleted);
    QVERIFY(Captions(*form).contains(QStringLiteral("_LD9.DAT")));
    // At a top folder nothing happens.
    form->ButtonParentDirClick();
    QCOMPARE(form->CurrentNode, deleted);
  }

  void debugArgumentShowsTheLog_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shown");
    QTest::newRow("DEBUG first") << QStringList{QStringLiteral("DEBUG")} << true;
    QTest::newRow("lower case") << QStringList{QStringLiteral("debug")} << false;
    QTest::newRow("second argument")
        << QStringList{QStringLiteral("/nonexistent.img"), QStringLiteral("DEBUG")} << false;
  }

  void debugArgumentShowsTheLog() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, shown);
    // The window is built directly and not shown, so these checks see its state straight after
    // construction, before any image is open.
    TMainForm form(arguments);
    // DEBUG counts only as the first argument and in capitals; the data rows cover both ways to
    // miss.
    QCOMPARE(form.DebugBox->Visible(), shown);
    QCOMPARE(form.WindowMode, 1);
    // Commands that need an open drive start disabled, while the one that opens a drive must be
    // available.
    QVERIFY(!form.Action(QStringLiteral("MenuSelectAll"))->isEnabled());
    QVERIFY(form.Action(QStringLiteral("MenuDrive"))->isEnabled());
  }

  void quickTreeChangesFillTheListOnce() {
    QList<QTreeWidgetItem*> seen;  // outlives the window, which still resets its list on closing
    auto form = OpenOnDeleted();
    QTreeWidgetItem* root = TFolderTree::Item(form->TreeView->RootNode);
    QTreeWidgetItem* lost = TFolderTree::Item(form->TreeView->LostNode);
    QTreeWidgetItem* searched = TFolderTree::Item(form->TreeView->SearchedNode);
    // The spy counts how often the list is reset. The connection below also records which node was
    // current each time, since the count alone would not show which folder was loaded.
    QSignalSpy resets(form->ListView1->Model, &QAbstractItemModel::modelReset);
    connect(form->ListView1->Model, &QAbstractItemModel::modelReset, this,
            [&]() { seen << form->CurrentNode; });
    // Each change arrives while the one before still rests.
    QTimer::singleShot(0, this, [&]() { form->TreeView->setCurrentItem(root); });
    QTimer::singleShot(30, this, [&]() { form->TreeView->setCurrentItem(lost); });
    QTimer::singleShot(60, this, [&]() { form->TreeView->setCurrentItem(searched); });
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, searched, 5000);
    // At zero no change is waiting any more. The further 200 ms give a late fill the chance to
    // show up in the counts below.
    QTRY_COMPARE_WITH_TIMEOUT(form->TreeChangeCount, 0, 5000);
    QTest::qWait(200);
    QCOMPARE(form->CurrentNode, searched);
    // Only the last node's folder filled the list (a fill resets the model at most twice).
    QVERIFY2(resets.count() <= 2, qPrintable(QString::number(resets.count())));
    // The first node was passed over, so the list must never have been reset while it was current.
    QVERIFY(!seen.contains(root));
    // The window still resets its list while it is being destroyed, and the recorder reads form.
    // Cutting the connection first keeps it from running then.
    disconnect(form->ListView1->Model, nullptr, this, nullptr);
  }

  void toolbarCommandShowsAndHidesTheToolBar() {
    auto form = OpenOnDeleted();
    QVERIFY(form->ToolBar->isVisible());
    form->Action(QStringLiteral("MenuToolbar"))->trigger();
    // The command's check mark and the bar's visibility are separate states; both must change
    // together.
    QVERIFY(!form->Action(QStringLiteral("MenuToolbar"))->isChecked());
    QVERIFY(!form->ToolBar->isVisible());
    form->Action(QStringLiteral("MenuStatusbar"))->trigger();
    QVERIFY(!form->StatusBar1->isVisible());
    form->Action(QStringLiteral("MenuToolbar"))->trigger();
    QVERIFY(form->ToolBar->isVisible());
  }

  void commandStatesFollowTheSelection() {
    auto form = OpenOnDeleted();
    // Nothing is selected yet, so there is nothing to save.
    QVERIFY(!form->Action(QStringLiteral("MenuSaveTo"))->isEnabled());
    form->ListView1->SetSelected(RowOf(*form, QStringLiteral("DOCS")), true);
    QVERIFY(form->Action(QStringLiteral("MenuSaveTo"))->isEnabled());
    QVERIFY(form->Action(QStringLiteral("PopupMenuRename"))->isEnabled());
    // A folder can be saved and renamed but has no contents to show as hex.
    QVERIFY(!form->Action(QStringLiteral("MenuViewAsHex"))->isEnabled());
    // This adds the file to the selected folder. Renaming works on one item, so it is disabled
    // again.
    form->ListView1->SetSelected(RowOf(*form, QStringLiteral("_LD9.DAT")), true);
    QVERIFY(!form->Action(QStringLiteral("MenuRename"))->isEnabled());
    QCOMPARE(form->StatusPanels[0]->text(), QStringLiteral("2 Object(s) selected"));
    // The file's 9 bytes are less than 1024 and round down to 0 KB; the folder adds nothing.
    QCOMPARE(form->StatusPanels[1]->text(), QStringLiteral("0 KB"));
  }

  void saveSelectionIsByteExactAndAllAnswersTheOverwriteQuestion() {
    auto form = OpenOnDeleted();
    QTemporaryDir destination;
    QVERIFY(destination.isValid());
    QStringList questions;
    bool dialogSeen = false;
    // One answerer serves both saves: it chooses the same folder each time and answers a question
    // with All. The texts are collected so that the test can tell a save without questions from
    // one with them.
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDirSelectDialog*>(modal)) {
        dialogSeen = true;
        // Under "Deleted" of a volume whose FAT is in use: the free clusters.
        QCOMPARE(dialog->ComboBoxFAT->currentText(), QStringLiteral("free clusters"));
        dialog->SelectFolder(destination.path());
        dialog->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        questions << box->text();
        QVERIFY(GuiTest::ClickButton(box, QStringLiteral("All")));
      }
    });
    form->MenuSelectAllClick();
    QCOMPARE(form->ListView1->SelCount(), form->ListView1->Count());
    // Returns when the save is over, so the files can be checked straight away.
    form->MenuSaveToClick();
    QVERIFY(dialogSeen);
    // The destination was empty, so no file could be in the way.
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join(QLatin1Char('\n'))));
    const QString root = destination.path() + QLatin1Char('/');
    QCOMPARE(Bytes(root + QStringLiteral("_LD9.DAT")), Old9);
    QCOMPARE(Bytes(root + QStringLiteral("_LD10.DAT")), Old10);
    QCOMPARE(Bytes(root + QStringLiteral("_ELME.TXT")), Delme);
    // Deleted folders are saved with their contents, under the names shown in the list.
    QCOMPARE(Bytes(root + QStringLiteral("_LDDIR/_NNER.TXT")), Inner);
    // A live folder listed under "Deleted" is created as well.
    QVERIFY(QFileInfo(root + QStringLiteral("DOCS")).isDir());
    // The window must accept input again once the save has ended.
    QVERIFY(form->isEnabled());

    // Again into the same folder: "All" answers the question for the rest.
    QFile::remove(root + QStringLiteral("_ELME.TXT"));
    // The first save must leave the selection as it was, or the second would have nothing to do.
    QCOMPARE(form->ListView1->SelCount(), form->ListView1->Count());
    form->MenuSaveToClick();
    QVERIFY(!questions.isEmpty());
    QVERIFY2(questions.size() <= 2, qPrintable(questions.join(QLatin1Char('\n'))));
    QCOMPARE(Bytes(root + QStringLiteral("_LD9.DAT")), Old9);
    QCOMPARE(Bytes(root + QStringLiteral("_ELME.TXT")), Delme);
  }

  void renameToAnExistingNameIsRefused() {
    auto form = OpenOnDeleted();
    QStringList messages;
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        messages << box->text();
        box->accept();
      }
    });
    const int row = RowOf(*form, QStringLiteral("_LD9.DAT"));
    // Kept so that the name stored in the object can be checked as well as the caption, which the
    // list holds separately.
    TObject* object = form->ListView1->Item(row).Object;
    // Setting the edit role is what the list's in-place editor does when an edit is confirmed.
    form->ListView1->Model->setData(form->ListView1->Model->index(row, 0),
                                    QStringLiteral("_LD10.DAT"), Qt::EditRole);
    QCOMPARE(messages, QStringList{QStringLiteral(
                           "_LD9.DAT cannot be renamed: an item with this name already exists. "
                           "Please choose another name.")});
    // After the refusal both caption and object must still have the old name. If only one were
    // restored, the list and the saved file would disagree.
    QCOMPARE(QString::fromStdString(form->ListView1->Item(row).Caption),
             QStringLiteral("_LD9.DAT"));
    QCOMPARE(QString::fromStdString(DisplayNameOf(*object)), QStringLiteral("_LD9.DAT"));

    // A new name is taken without a question.
    form->ListView1->Model->setData(form->ListView1->Model->index(row, 0),
                                    QStringLiteral("RESCUED.DAT"), Qt::EditRole);
    // Still the one message from the refused name.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(QString::fromStdString(DisplayNameOf(*object)), QStringLiteral("RESCUED.DAT"));
  }

  void findDialogFillsSearched() {
    auto form = OpenOnDeleted();
    // The pattern matches whatever the case of the name, and the hits come from the whole volume:
    // a live file in the root, one inside DOCS and a deleted one.
    GuiTest::Search(*form, QStringLiteral("*.txt"));
    const QStringList captions = Captions(*form);
    for (const char* name : {"README.TXT", "REPORT.TXT", "_ELME.TXT"})
      QVERIFY2(captions.contains(QLatin1String(name)), qPrintable(captions.join(QLatin1Char(','))));
    QVERIFY(!captions.contains(QStringLiteral("_LD9.DAT")));
    // The number shown must agree with the entries actually listed.
    QCOMPARE(form->FindDialog->LabelHits->text(),
             QString::number(form->FindDialog->ListBoxFound->count()));
    QVERIFY(!form->FindDialog->isVisible());
  }

  void cancelInTheProgressWindowStopsTheScan() {
    auto form = OpenOnDeleted();
    QTimer canceller;
    connect(&canceller, &QTimer::timeout, this, [&]() {
      if (form->StatusDialog->isVisible()) form->StatusDialog->CancelBtn->click();
    });
    // A timer of 0 ms fires each time events are processed, so Cancel is pressed as soon as the
    // progress window is visible. The scan has to process events while it works for this to reach
    // it.
    canceller.start(0);
    // A cancelled scan reports false and leaves the drive list empty, not partly filled.
    QVERIFY(!form->ScanDevices());
    canceller.stop();
    QVERIFY(form->StatusDialog->Cancelled);
    QVERIFY(!form->StatusDialog->isVisible());
    QCOMPARE(form->DriveList->Count(), 0);
    // The open drive went with the scan: tree and list were cleared first.
    QCOMPARE(form->TreeView->topLevelItemCount(), 0);
    QCOMPARE(form->ListView1->Count(), 0);
    // The drive belonged to the list that was cleared, so the window must not keep a pointer to
    // it.
    QVERIFY(form->CurrentDrive == nullptr);
  }

  void driveDialogExplainsWhyNothingCanBeOpened() {
    QString reasons;
    // Set up before the window opens, since the drive dialog appears during the opening and waits
    // for an answer.
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDriveDlg*>(modal)) {
        // isVisibleTo asks whether the label would show within the dialog, so a label hidden on
        // purpose gives an empty text and the wait below fails.
        reasons =
            dialog->LabelNoDrives->isVisibleTo(dialog) ? dialog->LabelNoDrives->text() : QString();
        QVERIFY(!dialog->ButtonOK->isEnabled());
        dialog->reject();
      }
    });
    auto form = GuiTest::OpenMainForm({QStringLiteral("/nonexistent/missing.img")}, -2);
    QTRY_VERIFY_WITH_TIMEOUT(!reasons.isEmpty(), 20000);
    QVERIFY2(reasons.contains(QStringLiteral("/nonexistent/missing.img")), qPrintable(reasons));
    // With no drive opened, the window stays in the mode it has without data.
    QCOMPARE(form->WindowMode, 1);
  }

  void findLostDataOnAReformattedImageFillsLost() {
    TMtoolsImage image;
    QVERIFY(image.Create(1440, 12, 1, "LOSTDATA"));
    QVERIFY(image.MakeDir("/PHOTOS"));
    QVERIFY(image.CopyIn("/PHOTOS/A.TXT", Readme));
    QVERIFY(image.CopyIn("/PHOTOS/B.TXT", Delme));
    // A quick format writes a new boot sector, FATs and root, and leaves the data.
    std::string output;
    // The file is formatted in place with another volume number, so PHOTOS is no longer reachable
    // from the root although its clusters are untouched.
    QCOMPARE(RunProgram({"mkfs.fat", "-F", "12", "-i", "12345679", image.ImagePath}, &output), 0);
    auto form = GuiTest::OpenMainForm({QString::fromStdString(image.ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2, 20000);
    // The cluster range is accepted as offered.
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TClusterDialog*>(modal)) dialog->OKBtn->click();
    });
    form->MenuFindLostDataClick();
    QTreeWidgetItem* lost = TFolderTree::Item(form->TreeView->LostNode);
    // The search selects the "Lost" node itself when it is done, so reaching that node marks the
    // end.
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, lost, 10000);
    QVERIFY(form->ListView1->Count() > 0);
    QVERIFY(form->isEnabled());
  }

  void findLogicalDrivesAddsALostDrive() {
    TMtoolsImage volume;
    QVERIFY(volume.Create(1440, 12, 1, "HIDDEN"));
    QVERIFY(volume.CopyIn("/FOUND.TXT", Readme));
    QTemporaryDir folder;
    const QString disk = folder.path() + QStringLiteral("/disk.img");
    QVERIFY(WriteDiskWithoutTable(disk, volume));
    auto form = GuiTest::OpenMainForm({disk}, -1);
    // The window must have finished its first activation, with no dialog left open, before the
    // test opens the drive dialog itself.
    QTRY_VERIFY_WITH_TIMEOUT(form->Activated && QApplication::activeModalWidget() == nullptr,
                             20000);
    // Without a partition table, opening the disk finds no drive; whatever appears later comes
    // from the search.
    QCOMPARE(form->DriveList->Count(), 0);

    QString lostCaption;
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDriveDlg*>(modal)) {
        // The search works on a physical device, so the dialog has to switch to that mode and a
        // device must be chosen. OK stays disabled because no logical drive is chosen.
        dialog->SetPhysicalMode(true);
        dialog->ListView2->setCurrentItem(dialog->ListView2->topLevelItem(0));
        QVERIFY(dialog->ButtonFind->isEnabled());
        QVERIFY(!dialog->ButtonOK->isEnabled());
        // The range dialog opens inside this answer: a timer of its own answers it.
        GuiTest::WhenModalShows([](QWidget* inner) {
          if (auto* range = qobject_cast<TSectorDialog*>(inner)) {
            // The search may stop at sector 3000, since the volume's boot sector lies at 2048;
            // this keeps the test short.
            range->EditEnd->setText(QStringLiteral("3000"));
            range->OKBtn->click();
          }
        });
        // The whole search runs inside this click, range dialog included, so the checks after it
        // already see the result.
        dialog->ButtonFind->click();
        // Back from the search: the lost drive is listed in logical mode.
        QVERIFY(!dialog->PhysicalMode());
        QVERIFY(dialog->ListView1->topLevelItemCount() > 0);
        lostCaption = dialog->ListView1->topLevelItem(0)->text(0);
        dialog->ListView1->setCurrentItem(dialog->ListView1->topLevelItem(0));
        dialog->ButtonOK->click();
      }
    });
    form->MenuDriveClick();
    QVERIFY2(lostCaption.contains(QStringLiteral("(lost)")), qPrintable(lostCaption));
    QVERIFY(form->CurrentDrive != nullptr);
    QCOMPARE(form->WindowMode, 2);
    // The lost drive must start where the volume was written, behind the 2048 empty sectors.
    QCOMPARE(form->CurrentDrive->StartSector, 2048u);
  }

  void findLogicalDrivesSaysWhichDrivesAreOneVolume() {
    // FAT32 keeps a backup of its boot sector six sectors on: the search lists
    // both, and the backup's tooltip names the drive it is the same volume as.
    TMtoolsImage volume;
    // 34 MiB are 69632 sectors. FAT32 needs at least 65525 clusters, so a much smaller volume
    // could not be FAT32 even with one sector per cluster.
    QVERIFY(volume.Create(34 * 1024, 32, 1, "HIDDEN32"));
    QVERIFY(volume.CopyIn("/FOUND.TXT", Readme));
    QTemporaryDir folder;
    const QString disk = folder.path() + QStringLiteral("/disk.img");
    QVERIFY(WriteDiskWithoutTable(disk, volume));
    auto form = GuiTest::OpenMainForm({disk}, -1);
    QTRY_VERIFY_WITH_TIMEOUT(form->Activated && QApplication::activeModalWidget() == nullptr,
                             20000);

    QMap<uint32_t, QString> tips;  // by start sector
    QMap<uint32_t, int> numbers;   // list position from 1, by start sector
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDriveDlg*>(modal)) {
        dialog->SetPhysicalMode(true);
        dialog->ListView2->setCurrentItem(dialog->ListView2->topLevelItem(0));
        GuiTest::WhenModalShows([](QWidget* inner) {
          if (auto* range = qobject_cast<TSectorDialog*>(inner)) {
            // The end must lie beyond 2054, where the backup is, and not just beyond the boot
            // sector at 2048.
            range->EditEnd->setText(QStringLiteral("3000"));
            range->OKBtn->click();
          }
        });
        dialog->ButtonFind->click();
        for (int i = 0; i < dialog->ListView1->topLevelItemCount(); ++i) {
          // Row i of the dialog and entry i of the drive list are the same drive. The start sector
          // serves as the key because the position depends on what else was found.
          tips[form->DriveList->Get(i)->StartSector] =
              dialog->ListView1->topLevelItem(i)->toolTip(0);
          // Tooltips number the drives from 1, rows from 0.
          numbers[form->DriveList->Get(i)->StartSector] = i + 1;
        }
        // Closes the dialog so that MenuDriveClick below can return; the collected maps outlive
        // it.
        dialog->Button2->click();
      }
    });
    form->MenuDriveClick();
    // 2054 is 2048 + 6, the backup boot sector.
    QVERIFY2(tips.contains(2048) && tips.contains(2054),
             qPrintable(QStringList(tips.values()).join(u'|')));
    // The drive the others refer to has no tooltip of its own.
    QCOMPARE(tips[2048], QString());
    // The name is built from the number the drive had in this list, so the test holds whatever the
    // order of the finds.
    QVERIFY2(tips[2054].startsWith(
                 QStringLiteral("Same volume as drive %1 (HIDDEN32").arg(numbers[2048])),
             qPrintable(tips[2054]));
    QVERIFY2(tips[2054].endsWith(QStringLiteral("sector 2048)")), qPrintable(tips[2054]));
    // Drives rebuilt from its FATs (at opening and by the search) name it too.
    for (auto tip = tips.cbegin(); tip != tips.cend(); ++tip)
      if (tip.key() != 2048)
        QVERIFY2(
            tip.value().startsWith(QStringLiteral("Same volume as drive %1 ").arg(numbers[2048])),
            qPrintable(QString::number(tip.key()) + QLatin1Char(' ') + tip.value()));
  }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
