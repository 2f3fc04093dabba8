// The window over an exFAT image made with mkfs.exfat and written through
// exfat-fuse: the tree, the deleted file under its full name, the drive preview
// with exFAT's own fields and root, the properties and the viewer over a
// contiguous file. $TOLVANE_SCREENSHOTS_DIR, when set, gets pictures of them.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "diskfs/Directory.h"
#include "diskfs/Exfat.h"
#include "frontend/ExfatFacts.h"
#include "support/ExfatMedia.h"
#include "support/Files.h"
#include "support/GuiTestSupport.h"
#include "support/MtoolsImage.h"
#include "ui/DirSelectDialog.h"
#include "ui/DriveDlg.h"
#include "ui/DriveInfoDialog.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/HexDump.h"
#include "ui/ItemPropertiesDialog.h"
#include "ui/MainForm.h"
#include "ui/PreviewDrvDialog.h"
#include "ui/ViewerDialog.h"

namespace {

// The captions keep the order of the rows, so an index in this list is also a row number;
// FileNamed relies on that.
QStringList Captions(TMainForm& form) {
  QStringList captions;
  for (int row = 0; row < form.ListView1->Count(); ++row)
    captions << QString::fromStdString(form.ListView1->Item(row).Caption);
  return captions;
}

/// The facts list of the preview as "label value" lines.
QStringList FactLines(const TPreviewDrvDialog& preview) {
  // Label and value sit in columns 0 and 1 and are joined by one blank, which gives lines such as
  // "Volume label: CAMERA" to search for.
  QStringList lines;
  for (int i = 0; i < preview.ExfatFacts->topLevelItemCount(); ++i)
    lines << preview.ExfatFacts->topLevelItem(i)->text(0) + QLatin1Char(' ') +
                 preview.ExfatFacts->topLevelItem(i)->text(1);
  return lines;
}

/// `bytes` from `offset` as the hex dump writes one line of `count` bytes.
QString HexOf(const std::vector<uint8_t>& bytes, size_t offset, int count) {
  QStringList digits;
  // Stopping at the end of the data as well as after `count` bytes keeps a short last line from
  // reading past the vector. Digits are padded to two and put in upper case, so a byte of 10
  // becomes "0A".
  for (size_t i = offset; i < offset + size_t(count) && i < bytes.size(); ++i)
    digits << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
  return digits.join(QLatin1Char(' '));
}

}  // namespace

// One image serves the whole class: initTestCase formats it, fills it through a mount, deletes
// some entries, unmounts it and notes the serial number. The tests then open that image file in a
// fresh main window, usually through OpenOnDeleted, and go to other folders with ShowNode. What
// they find is compared with the byte vectors and names kept here, so these members must stay as
// they were when the files were written. The window loads its lists over time, which is why the
// helpers wait for a settled state before anything is read.
class TestExfat : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TExfatMedia> Media;
  // The three contents differ in length, so a file given back with another one's data cannot
  // compare equal.
  std::vector<uint8_t> Photo = PatternBytes(300000, 3), Notes = PatternBytes(5000, 4),
                       Doomed = PatternBytes(70000, 5);
  // The name has 26 characters, more than the 15 that one exFAT name entry holds, so it must be
  // put together from two entries. The dash lies outside ASCII and shows whether UTF-16 is
  // converted properly.
  const QString DoomedName = QStringLiteral("Urlaub am Meer – Tag 1.jpg");
  // Filled by initTestCase from the raw image and compared with the text in the drive preview.
  QString Serial;

  /// Opens the image; the first activation shows "Deleted".
  std::unique_ptr<TMainForm> OpenOnDeleted() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Media->ImagePath)});
    // The QTRY macros leave the enclosing function with a plain return, which does not compile in
    // one that returns a pointer. The lambda gives them a void function; after a failed wait the
    // form is still handed back, with the failure recorded.
    [&]() {
      QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->DeletedNode != 0, 20000);
      QTRY_VERIFY_WITH_TIMEOUT(form->CurrentNode == TFolderTree::Item(form->TreeView->DeletedNode),
                               20000);
      // The node can be current before its list is complete, so the count of pending tree changes
      // has to come down to 0 as well.
      QTRY_COMPARE_WITH_TIMEOUT(form->TreeChangeCount, 0, 10000);
    }();
    return form;
  }

  /// Makes `node` current and waits for its list.
  static void ShowNode(TMainForm& form, TTreeNodeId node) {
    // Both waits are needed: the first sees the form take over the new node, the second sees the
    // work set off by it finish. Reading the list earlier could still show the previous folder.
    form.TreeView->setCurrentItem(TFolderTree::Item(node));
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentNode, TFolderTree::Item(node), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(form.TreeChangeCount, 0, 10000);
  }

  // Searches the list on show, so the right folder must be made current first. The result is null
  // both for a name that is not listed and for a row whose object is not a TFATFile; of equal
  // names the first row counts.
  static TFATFile* FileNamed(TMainForm& form, const QString& name) {
    const int row = int(Captions(form).indexOf(name));
    return row < 0 ? nullptr : dynamic_cast<TFATFile*>(form.ListView1->Item(row).Object);
  }

 private slots:
  void initTestCase() {
    // A skip in initTestCase skips the whole class, so a machine without the tools or without FUSE
    // reports a skip and not a row of failures.
    if (!TExfatMedia::MkfsAvailable()) QSKIP("mkfs.exfat is not installed");
    const std::string why = TExfatMedia::MountUnavailableReason();
    if (!why.empty()) QSKIP(qPrintable(QStringLiteral("no FUSE mount here: ") + why.c_str()));
    Media = std::make_unique<TExfatMedia>();
    // 64ull << 20 is 64 MiB. The label given here is expected again in the drive dialog, the drive
    // information and the preview.
    QVERIFY2(Media->Create(64ull << 20, {"-L", "CAMERA"}), Media->LastError.c_str());
    QVERIFY2(Media->Mount(), Media->LastError.c_str());
    // WriteFileBytes is given paths inside these folders, so they are made first.
    std::filesystem::create_directories(Media->MountPoint + "/DCIM/100CANON");
    WriteFileBytes(Media->MountPoint + "/photo.bin", Photo);
    WriteFileBytes(Media->MountPoint + "/Notizen für später.txt", Notes);
    WriteFileBytes(Media->MountPoint + "/DCIM/100CANON/IMG_0001.JPG", Notes);
    // A file and a folder with its files, deleted once all are written, so that
    // no later set takes their entries.
    const std::string doomed = Media->MountPoint + "/" + DoomedName.toStdString();
    WriteFileBytes(doomed, Doomed);
    std::filesystem::create_directories(Media->MountPoint + "/Reise 2026");
    WriteFileBytes(Media->MountPoint + "/Reise 2026/Strand am Abend.jpg", Photo);
    WriteFileBytes(Media->MountPoint + "/Reise 2026/notes.txt", Notes);
    std::filesystem::remove(doomed);
    std::filesystem::remove_all(Media->MountPoint + "/Reise 2026");
    // The image file is read directly below and by the tests. Unmounting first makes sure that the
    // file system driver has written out its changes.
    QVERIFY2(Media->Unmount(), Media->LastError.c_str());
    // The serial number as the boot sector keeps it (offset 100, little-endian).
    const std::vector<uint8_t> image = ReadFileBytes(Media->ImagePath);
    // Guards the reads at offsets 100 to 103, which would run past the end of an empty or cut-off
    // image.
    QVERIFY(image.size() > 512);
    // The lowest byte comes first: 78 56 34 12 becomes 0x12345678 and is written as "1234-5678".
    // Each half is padded to four digits, so leading zeros stay.
    const uint32_t serial = uint32_t(image[100]) | uint32_t(image[101]) << 8 |
                            uint32_t(image[102]) << 16 | uint32_t(image[103]) << 24;
    Serial = QStringLiteral("%1-%2")
                 .arg(serial >> 16, 4, 16, QLatin1Char('0'))
                 .arg(serial & 0xFFFF, 4, 16, QLatin1Char('0'))
                 .toUpper();
  }

  void theTreeAndTheDeletedFileUnderItsFullName() {
    auto form = OpenOnDeleted();
    QVERIFY(form->CurrentDrive->IsExfat());
    QStringList top;
    for (int i = 0; i < form->TreeView->topLevelItemCount(); ++i)
      top << form->TreeView->topLevelItem(i)->text(0);
    QCOMPARE(top, (QStringList{QStringLiteral("Root"), QStringLiteral("Deleted"),
                               QStringLiteral("Lost"), QStringLiteral("Searched")}));
    // OpenOnDeleted leaves "Deleted" current, so this is its list. A file that still exists must
    // not turn up in it.
    const QStringList deleted = Captions(*form);
    QVERIFY2(deleted.contains(DoomedName), qPrintable(deleted.join(QLatin1Char('|'))));
    QVERIFY(!deleted.contains(QStringLiteral("photo.bin")));
    TFATFile* doomed = FileNamed(*form, DoomedName);
    QVERIFY(doomed != nullptr);
    // The size has to survive deletion exactly: 70000 bytes, not rounded up to whole clusters.
    QCOMPARE(doomed->Size, uint64_t(Doomed.size()));

    // The deleted folder is a node below "Deleted" and lists its files.
    QTreeWidgetItem* deletedNode = TFolderTree::Item(form->TreeView->DeletedNode);
    QTreeWidgetItem* trip = nullptr;
    // The node is looked up by its text, because its position among the deleted folders is not
    // part of what is tested.
    for (int i = 0; i < deletedNode->childCount(); ++i)
      if (deletedNode->child(i)->text(0) == QStringLiteral("Reise 2026"))
        trip = deletedNode->child(i);
    QVERIFY(trip != nullptr);
    ShowNode(*form, TFolderTree::Id(trip));
    QStringList inTrip = Captions(*form);
    // Sorting makes the check independent of the order in the list. The comparison is by character
    // code, so the capital S comes before the small n.
    inTrip.sort();
    QCOMPARE(inTrip,
             (QStringList{QStringLiteral("Strand am Abend.jpg"), QStringLiteral("notes.txt")}));

    ShowNode(*form, form->TreeView->RootNode);
    const QStringList root = Captions(*form);
    // The literals are UTF-8, and fromUtf8 keeps the umlauts intact; a Latin-1 conversion would
    // break the name.
    for (const char* name : {"photo.bin", "Notizen für später.txt", "DCIM"})
      QVERIFY2(root.contains(QString::fromUtf8(name)), qPrintable(root.join(QLatin1Char('|'))));
    QVERIFY(!root.contains(DoomedName));
  }

  void savingDeletedGivesTheFilesBackUnderTheirNames() {
    auto form = OpenOnDeleted();
    QTemporaryDir destination;
    QVERIFY(destination.isValid());
    QStringList messages;
    // Saving opens modal windows and does not come back until they are closed, so the answerer
    // must exist before the menu call. It picks the target folder, and it collects and accepts
    // message boxes so that an unexpected one ends up in the failure text.
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDirSelectDialog*>(modal)) {
        dialog->SelectFolder(destination.path());
        dialog->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        messages << box->text();
        box->accept();
      }
    });
    // Selects the list of "Deleted", which holds the single file and the folder. The folder must
    // come back as a folder with its two files inside.
    form->MenuSelectAllClick();
    form->MenuSaveToClick();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    const std::string root = destination.path().toStdString() + "/";
    // Whole contents are compared, so a wrong start cluster, a wrong length or a file padded to
    // its last cluster would all show.
    QCOMPARE(ReadFileBytes(root + DoomedName.toStdString()), Doomed);
    QCOMPARE(ReadFileBytes(root + "Reise 2026/Strand am Abend.jpg"), Photo);
    QCOMPARE(ReadFileBytes(root + "Reise 2026/notes.txt"), Notes);
  }

  void theDriveDialogNamesExfatAndItsChoices() {
    QString caption;
    QStringList choices;
    // The hook is set before the main form opens, since the drive dialog shows up on its own
    // during the start. The two strings are captured by reference and must outlive the wait below.
    GuiTest::WhenModalShows([&](QWidget* modal) {
      auto* dialog = qobject_cast<TDriveDlg*>(modal);
      if (dialog == nullptr) return;
      // The FAT choices are read after a drive has been made current, as they belong to that
      // drive, and before reject closes the dialog.
      dialog->ListView1->setCurrentItem(dialog->ListView1->topLevelItem(0));
      caption = dialog->ListView1->currentItem()->text(0);
      for (int i = 0; i < dialog->ComboBoxFAT->count(); ++i)
        choices << dialog->ComboBoxFAT->itemText(i);
      dialog->reject();
    });
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Media->ImagePath)}, -2);
    // The hook may run after OpenMainForm has returned. A caption that is no longer empty is the
    // sign that it has.
    QTRY_VERIFY_WITH_TIMEOUT(!caption.isEmpty(), 20000);
    QVERIFY2(caption.startsWith(QStringLiteral("CAMERA (exFAT)")), qPrintable(caption));
    // The drive information names the file system of the drive it is asked for.
    TDriveInfoDialog info;
    TFATdrive* drive = form->DriveList->Get(0);
    QVERIFY(drive != nullptr);
    info.Fill(*drive->Device, drive);
    QCOMPARE(info.EditFileSystem->text(), QStringLiteral("exFAT, label \"CAMERA\""));
    // One FAT: none, FAT 1, and the free clusters the bitmap gives.
    QCOMPARE(choices.size(), 3);
    QCOMPARE(choices[1], QStringLiteral("1"));
  }

  void thePreviewShowsExfatsFieldsAndRoot() {
    auto form = OpenOnDeleted();
    TPreviewDrvDialog preview;
    preview.Drive = form->CurrentDrive;
    preview.Fill();
    QCOMPARE(preview.EditFAT->text(), QStringLiteral("exFAT"));
    // The preview is never shown here, so isVisible would be false for each child. isVisibleTo
    // asks whether the child would appear if the dialog did.
    QVERIFY(preview.ExfatFacts->isVisibleTo(&preview));
    QVERIFY(!preview.FatFrame->isVisibleTo(&preview));
    const QStringList facts = FactLines(preview);
    const QString all = facts.join(QLatin1Char('\n'));
    // Each fact is searched for separately, so further lines in the list do no harm. The sector
    // size is stored as a power of two: shift 9 stands for 2^9 = 512.
    for (const QString& fact :
         {QStringLiteral("FAT type detected: exFAT"), QStringLiteral("Volume label: CAMERA"),
          QStringLiteral("Volume serial number: ") + Serial,
          QStringLiteral("File system revision: 1.00"),
          QStringLiteral("Bytes per sector: 512 (shift 9)"), QStringLiteral("Boot region: main")})
      QVERIFY2(all.contains(fact), qPrintable(fact + QStringLiteral("\n---\n") + all));
    // Nothing of the FAT boot sector: no root entries, no OEM name.
    QVERIFY(!all.contains(QStringLiteral("Root entries")));
    QVERIFY(!all.contains(QStringLiteral("OEM")));
    QStringList names;
    for (int i = 0; i < preview.ListView1->topLevelItemCount(); ++i)
      names << preview.ListView1->topLevelItem(i)->text(0);
    names.sort();
    // The comparison is exact, so it also shows that the deleted file and the deleted folder are
    // missing from the root.
    QCOMPARE(names,
             (QStringList{QStringLiteral("DCIM"), QString::fromUtf8("Notizen für später.txt"),
                          QStringLiteral("photo.bin")}));
  }

  void theViewerReadsAContiguousFileWhole() {
    auto form = OpenOnDeleted();
    ShowNode(*form, form->TreeView->RootNode);
    TFATFile* photo = FileNamed(*form, QStringLiteral("photo.bin"));
    QVERIFY(photo != nullptr);
    // The rest of the test depends on this: with NoFatChain set the clusters follow one another,
    // and the FAT has no chain to read.
    QVERIFY(photo->Exfat && photo->Exfat->NoFatChain);
    // The drive's own choice follows FAT 1, which holds no chain for this file.
    TViewerDialog viewer;
    viewer.resize(900, 500);
    viewer.PrepareHex(*form->CurrentDrive, "photo.bin", *photo, form->CurrentDrive->FatChoice);
    viewer.show();
    // Lets the window take its size before the layout of the dump is read, as the bytes in a line
    // may depend on the width.
    QCoreApplication::processEvents();
    THexDump& dump = *viewer.Hexdump1;
    QCOMPARE(dump.DataSize, int64_t(Photo.size()));
    const int perLine = dump.BytesPerLine;
    for (const size_t offset : {size_t(0), size_t(5 * 4096 + 16 * 7), Photo.size() - 32}) {
      const int64_t line = int64_t(offset / size_t(perLine));
      QCOMPARE(dump.HexText(line),
               HexOf(Photo, size_t(line) * size_t(perLine), dump.BytesOnLine(line)));
    }
    viewer.FinishView();

    // The properties say how the file reads.
    TItemPropertiesDialog properties;
    properties.Notes = ExfatEntryNotes(*photo);
    // Execute blocks, so the closing call is queued beforehand. The label keeps its text and is
    // read after the dialog has closed.
    QTimer::singleShot(0, &properties, [&properties]() { properties.reject(); });
    properties.Execute();
    QVERIFY2(properties.LabelNotes->text().contains(QStringLiteral("whatever the FAT choice")),
             qPrintable(properties.LabelNotes->text()));
  }

  void screenshots() {
    const QByteArray dir = qgetenv("TOLVANE_SCREENSHOTS_DIR");
    // Without the variable nothing is written and the test counts as skipped. The waits further
    // down give the windows time to paint before they are grabbed.
    if (dir.isEmpty()) QSKIP("TOLVANE_SCREENSHOTS_DIR is not set");
    QDir out(QString::fromLocal8Bit(dir));
    // The path "." names the directory itself, so the target folder is created along with missing
    // parents.
    QVERIFY(out.mkpath(QStringLiteral(".")));
    auto form = OpenOnDeleted();
    QTest::qWait(200);
    QVERIFY(form->grab().save(out.filePath(QStringLiteral("exfat-main-deleted.png"))));
    ShowNode(*form, form->TreeView->RootNode);
    QTest::qWait(200);
    QVERIFY(form->grab().save(out.filePath(QStringLiteral("exfat-main-root.png"))));
    // Opened with show and not run as a modal dialog, so the function goes on and can take the
    // picture itself.
    form->DriveDlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(form->DriveDlg));
    form->DriveDlg->ListView1->setCurrentItem(form->DriveDlg->ListView1->topLevelItem(0));
    QTest::qWait(100);
    QVERIFY(form->DriveDlg->grab().save(out.filePath(QStringLiteral("exfat-drive-dialog.png"))));
    form->DriveDlg->hide();
    // A dialog on the stack with a parent must be destroyed before that parent, or the parent
    // would delete it as well. Being declared after the form ensures this, here and for the two
    // dialogs below.
    TPreviewDrvDialog preview(form.get());
    preview.Drive = form->CurrentDrive;
    preview.Fill();
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QTest::qWait(100);
    QVERIFY(preview.grab().save(out.filePath(QStringLiteral("exfat-drive-preview.png"))));
    TDriveInfoDialog info(form.get());
    info.Fill(*form->CurrentDevice, form->CurrentDrive);
    info.show();
    QVERIFY(QTest::qWaitForWindowExposed(&info));
    QTest::qWait(100);
    QVERIFY(info.grab().save(out.filePath(QStringLiteral("exfat-drive-info.png"))));
    info.hide();
    // Works because the root folder was made current above; in "Deleted" this name is not listed.
    TFATFile* photo = FileNamed(*form, QStringLiteral("photo.bin"));
    QVERIFY(photo != nullptr);
    TItemPropertiesDialog properties(form.get());
    // EditItemProperties runs the dialog until it is closed, so the picture is taken from a timer.
    // The 300 ms leave time for painting, and reject then lets the call return.
    QTimer::singleShot(300, &properties, [&]() {
      properties.grab().save(out.filePath(QStringLiteral("exfat-properties.png")));
      properties.reject();
    });
    EditItemProperties(properties, *photo);
  }
};

// Qt Test runs initTestCase first and then the slots in the order they are declared, so the image
// is ready before a test opens it.
QTEST_MAIN(TestExfat)
#include "tst_exfat.moc"
