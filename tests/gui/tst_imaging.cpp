// The window's imaging of a device with its rescue map, and saving from a source
// with bad sectors. The program runs itself again under the failing-sector shim
// (tests/shim) over a FAT image whose chosen sectors, in two files, fail with
// EIO; without the shim the same image is imaged without faults.
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diskio/RescueMap.h"
#include "support/Files.h"
#include "support/GuiTestSupport.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"
#include "ui/DirSelectDialog.h"
#include "ui/DriveDlg.h"
#include "ui/FATSelectDialog.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/ImagingDialog.h"
#include "ui/MainForm.h"
#include "ui/SaveSummaryDialog.h"
#include "ui/ViewerDialog.h"

namespace {

/// The image and its failing sectors, as the parent process made them.
struct TFixture {
  // Path of the image. In the child process it comes from the environment, and the same path is
  // what the shim is told to fail.
  std::string Image;
  // Sector numbers of 512 bytes, counted from the start of the image. The set keeps them sorted
  // and free of duplicates.
  std::set<uint64_t> BadSectors;
};

// Filled in by main before the tests run, since test slots take no arguments; the tests only read
// it.
TFixture gFixture;

/// A FAT16 volume of four files; the second and fourth sectors of BAD1.BIN and
/// the first of BAD2.BIN fail (when the shim is loaded).
std::set<uint64_t> MakeFixture(const std::string& path) {
  // Clusters are one 512-byte sector each, so one step along a file's FAT chain is one sector of
  // its contents. The same calls give the same layout each time, which main relies on when it
  // builds the image again to learn the sector numbers.
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  image.Format();
  // Names are given in the padded 11-character form of a directory entry, without the dot: this
  // one is later saved as GOOD1.BIN.
  image.AddFile(image.Root(), "GOOD1   BIN", PatternBytes(3000, 1));
  const uint32_t bad1 = image.AddFile(image.Root(), "BAD1    BIN", PatternBytes(4000, 2));
  const uint32_t bad2 = image.AddFile(image.Root(), "BAD2    BIN", PatternBytes(2500, 3));
  image.AddFile(image.Root(), "GOOD2   TXT", PatternBytes(1200, 4));
  WriteFileBytes(path, image.Image);
  // AddFile gives the first cluster, and GetFAT the one that follows. One step leads to the second
  // cluster, two more to the fourth; 4000 bytes fill eight clusters, so the chain is long enough.
  const uint32_t second = image.GetFAT(bad1);
  const uint32_t fourth = image.GetFAT(image.GetFAT(second));
  return {image.ClusterOffset(second) / 512, image.ClusterOffset(fourth) / 512,
          image.ClusterOffset(bad2) / 512};
}

// Joins the numbers with commas in ascending order, as the shim's environment variable takes them:
// 70 and 72 become "70,72". An empty set gives an empty string.
std::string SectorList(const std::set<uint64_t>& sectors) {
  std::string list;
  for (uint64_t sector : sectors) list += (list.empty() ? "" : ",") + std::to_string(sector);
  return list;
}

/// The bad sectors a map lists ('-' blocks, in 512-byte units).
std::set<uint64_t> MapBadSectors(const std::string& mapPath, uint64_t size, uint64_t* untried) {
  // The map must be created with the size of the imaged source. If the text does not parse, the
  // result is empty and *untried keeps the value the caller gave it.
  TRescueMap map(size);
  std::string error;
  if (!map.Parse(ReadWholeFile(mapPath), error)) return {};
  std::set<uint64_t> bad;
  map.ForEach([&](const TRescueMap::TBlock& block) {
    // A block may span several sectors, so it is split up: 1024 bytes at position 35840 give
    // sectors 70 and 71.
    if (block.Status == '-')
      for (uint64_t pos = block.Pos; pos < block.Pos + block.Size; pos += 512)
        bad.insert(pos / 512);
  });
  *untried = map.Bytes('?') + map.Bytes('*') + map.Bytes('/');
  return bad;
}

// main sets this variable together with LD_PRELOAD, so it tells the tests whether to expect
// faults. Each expectation that depends on faults has a value for both cases.
bool Shimmed() {
  return std::getenv("TOLVANE_FAIL_FILE") != nullptr;
}

}  // namespace

// The tests run in the child process that main starts. Those that write files use a temporary
// folder of their own, so no test needs the output of another.
class TestImaging : public QObject {
  Q_OBJECT

 private slots:
  void imagesTheOpenDeviceWithItsMapAndResumes() {
    TTempDir out("imaging-out");
    const QString image = QString::fromStdString(out.Path + "/copy.img");
    auto form = GuiTest::OpenMainForm({QString::fromStdString(gFixture.Image)});
    // The image is opened while the event loop runs, so the test waits for both the mode and the
    // device before it looks at the command.
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->CurrentDevice != nullptr, 20000);
    QAction* command = form->Action(QStringLiteral("MenuMakeImage"));
    QVERIFY(command != nullptr && command->isEnabled());

    // Taken from the window, not created here, so the message can still be read after the dialog
    // has been closed.
    TImagingDialog* dialog = form->ImagingDialog;
    std::vector<TImageCounts> runs;
    QString refusal;
    bool answered = false;
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      // The waits below run the event loop, which could bring the same dialog here a second time.
      // The flag is set before any of them.
      if (modal != dialog || answered) return;
      answered = true;
      // An image on the source is refused before any read.
      dialog->ImageEdit->setText(QString::fromStdString(gFixture.Image));
      dialog->MapEdit->setText(image + QStringLiteral(".map"));
      // A refused start must leave its reason in the message, which is copied now because the
      // later runs replace it.
      QVERIFY(!dialog->Start());
      refusal = dialog->Message->text();
      // The map follows the image's name by default.
      dialog->ImageEdit->setText(image);
      dialog->MapEdit->clear();
      // Both runs use the same image and the same default map name, so the second finds the first
      // one's map and resumes from it.
      for (int run = 0; run < 2; ++run) {
        QVERIFY2(dialog->Start(), qPrintable(dialog->Message->text()));
        QVERIFY(!dialog->StartBtn->isEnabled() && dialog->CancelBtn->isEnabled());
        // This wait also keeps events flowing, so that the dialog can learn that its run has
        // ended.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), 30000);
        // Copied after each run, as the next start counts anew.
        runs.push_back(dialog->Counts);
      }
      // Pictures are taken only when the variable names a folder, which is created if needed.
      if (const QByteArray shots = qgetenv("TOLVANE_SCREENSHOTS_DIR"); !shots.isEmpty()) {
        QDir(QString::fromLocal8Bit(shots)).mkpath(QStringLiteral("."));
        dialog->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/imaging.png"));
      }
      // Ends the modal loop; until then trigger() below does not return.
      dialog->CloseBtn->click();
    });
    command->trigger();
    QVERIFY(answered);
    QVERIFY2(refusal.contains(QStringLiteral("it is the source")), qPrintable(refusal));
    // A failed check inside the answerer leaves only the answerer, not this test. The size is
    // therefore checked before runs[0] and runs[1] are used.
    QCOMPARE(runs.size(), size_t(2));

    // The shim fails the image's sectors in this process too: its twin reads whole.
    const std::string source = ReadWholeFile(gFixture.Image + ".orig");
    const std::string copy = ReadWholeFile(image.toStdString());
    QCOMPARE(copy.size(), source.size());
    uint64_t untried = 0;
    const std::set<uint64_t> bad =
        MapBadSectors(image.toStdString() + ".map", source.size(), &untried);
    // Nothing may be left untried: each byte was either rescued or found bad.
    QCOMPARE(untried, uint64_t(0));
    const std::set<uint64_t> expected = Shimmed() ? gFixture.BadSectors : std::set<uint64_t>{};
    QCOMPARE(bad, expected);
    // Sectors listed as bad are left out; the others must match the source byte for byte.
    for (uint64_t sector = 0; sector < source.size() / 512; ++sector)
      if (!bad.count(sector))
        QVERIFY2(copy.compare(sector * 512, 512, source, sector * 512, 512) == 0,
                 qPrintable(QStringLiteral("sector %1 differs").arg(sector)));
    // With the shim three sectors fail, so 1536 bytes are missing from the rescued count.
    QCOMPARE(runs[0].Rescued, uint64_t(source.size() - 512 * expected.size()));
    QCOMPARE(runs[0].BadBytes, uint64_t(512 * expected.size()));
    // Areas equal sectors only because no two bad sectors touch: a good one lies between the
    // second and fourth of BAD1.BIN, and the rest of that file lies before BAD2.BIN. Neighbours
    // would form one area.
    QCOMPARE(runs[0].BadAreas, uint64_t(expected.size()));
    // Not an exact count, since a bad sector can fail first inside a larger read and again when it
    // is read alone.
    QVERIFY(runs[0].ReadErrors >= expected.size());
    QVERIFY(dialog->Message->text().contains(image + QStringLiteral(".map")));
    // The second run reads only what is still missing: each bad sector, at most
    // twice, one sector a read, and every read fails.
    QCOMPARE(runs[1].Rescued, runs[0].Rescued);
    // With three bad sectors this allows 1536 to 3072 bytes. Without faults both bounds are 0, so
    // a finished image must not be read again at all.
    QVERIFY(runs[1].ReadBytes >= 512 * expected.size());
    QVERIFY(runs[1].ReadBytes <= 2 * 512 * expected.size());
    QCOMPARE(runs[1].ReadBytes, 512 * runs[1].Reads);
    QCOMPARE(runs[1].ReadErrors, runs[1].Reads);
  }

  void imageWithAMapSaysSoWhenOpened() {
    // A copy whose map counts the fixture's bad sectors unreadable, beside it or
    // chosen elsewhere.
    TTempDir work("imaging-map");
    const std::string image = work.Path + "/mapped.img";
    const std::vector<uint8_t> bytes = ReadFileBytes(gFixture.Image + ".orig");
    WriteFileBytes(image, bytes);
    TRescueMap map(bytes.size());
    // The whole range is marked good first, and the bad sectors are then set over it; the other
    // order would wipe them out. The messages tested here come from this map, so they are the same
    // with and without the shim.
    map.Set(0, bytes.size(), '+');
    for (uint64_t sector : gFixture.BadSectors) map.Set(sector * 512, 512, '-');
    const std::string text = map.Format("", 0, '+', 1);
    {
      // Named after the image with .map added, this map must be found without being chosen.
      WriteFileBytes(image + ".map", text);
      auto form = GuiTest::OpenMainForm({QString::fromStdString(image)});
      QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2, 20000);
      const QString said = form->StatusBar1->currentMessage();
      QVERIFY2(said.contains(
                   QStringLiteral("rescue map ") + QString::fromStdString(image) +
                   QStringLiteral(".map: %1 sectors unreadable").arg(gFixture.BadSectors.size())),
               qPrintable(said));
      // Removed so that the second half can get its numbers only from the chosen map.
      std::filesystem::remove(image + ".map");
    }
    WriteFileBytes(work.Path + "/chosen.map", text);
    auto form = GuiTest::OpenMainForm({}, -1);
    QTRY_VERIFY_WITH_TIMEOUT(form->isVisible() && GuiTest::ActiveModal() == nullptr, 20000);
    // Set up before the image is opened, because the drive dialog that follows has to be answered
    // for the opening to go on.
    GuiTest::WhenModalShows([](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDriveDlg*>(modal)) {
        dialog->ListView1->setCurrentItem(dialog->ListView1->topLevelItem(0));
        dialog->ButtonOK->click();
      }
    });
    form->OpenImageWithMap(QString::fromStdString(image),
                           QString::fromStdString(work.Path + "/chosen.map"));
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2, 20000);
    const QString said = form->StatusBar1->currentMessage();
    QVERIFY2(
        said.contains(
            QStringLiteral("chosen.map: %1 sectors unreadable").arg(gFixture.BadSectors.size())),
        qPrintable(said));
  }

  void saveOfEveryFileAsksAtMostOnce() {
    TTempDir out("imaging-save");
    const QString dest = QString::fromStdString(out.Path);
    auto form = GuiTest::OpenMainForm({QString::fromStdString(gFixture.Image)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
    QTreeWidgetItem* root = TFolderTree::Item(form->TreeView->RootNode);
    form->TreeView->setCurrentItem(root);
    // The window follows the tree with a delay. Selecting before CurrentNode has changed would
    // select the rows of the previous folder.
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, root, 10000);
    form->MenuSelectAllClick();
    QCOMPARE(form->ListView1->SelCount(), 4);
    int questions = 0;
    QStringList others;
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDirSelectDialog*>(modal)) {
        dialog->SelectFolder(dest);
        dialog->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // The button is looked up by object name, which tells the bad-sector question from other
        // message boxes. Those get their first button, so that the save is not left waiting.
        if (auto* skipAll = box->findChild<QAbstractButton*>(QStringLiteral("SkipAll"))) {
          ++questions;
          skipAll->click();
        } else {
          others << box->text();
          box->buttons().first()->click();
        }
      }
    });
    form->MenuSaveToClick();
    QTRY_VERIFY_WITH_TIMEOUT(form->SaveSummaryDialog->isVisible(), 20000);
    // Three bad sectors in two files, yet one question: the first answer holds for the rest of the
    // save.
    QCOMPARE(questions, Shimmed() ? 1 : 0);

    // The files that touch no bad sector are whole; the two that do are saved
    // with their bad sector zero-filled and listed as such.
    const std::vector<uint8_t> good1 = PatternBytes(3000, 1), good2 = PatternBytes(1200, 4);
    QCOMPARE(ReadFileBytes(out.Path + "/GOOD1.BIN"), good1);
    QCOMPARE(ReadFileBytes(out.Path + "/GOOD2.TXT"), good2);
    std::vector<uint8_t> bad1 = PatternBytes(4000, 2), bad2 = PatternBytes(2500, 3);
    // The zeros cover just the sectors that fail: bytes 512 to 1023 and 1536 to 2047 of BAD1.BIN,
    // and 0 to 511 of BAD2.BIN. File lengths and the bytes around them stay as they were.
    if (Shimmed()) {
      std::fill(bad1.begin() + 512, bad1.begin() + 1024, uint8_t(0));
      std::fill(bad1.begin() + 1536, bad1.begin() + 2048, uint8_t(0));
      std::fill(bad2.begin(), bad2.begin() + 512, uint8_t(0));
    }
    QCOMPARE(ReadFileBytes(out.Path + "/BAD1.BIN"), bad1);
    QCOMPARE(ReadFileBytes(out.Path + "/BAD2.BIN"), bad2);
    QTreeWidget* list = form->SaveSummaryDialog->FileList;
    QStringList listed;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      listed << list->topLevelItem(i)->text(0) + QStringLiteral(": ") +
                    list->topLevelItem(i)->text(1);
    // Whole files are not listed, so without faults the list must be empty.
    const QStringList expected =
        Shimmed() ? QStringList{QStringLiteral("Root/BAD1.BIN: saved with 2 unreadable sectors, "
                                               "zero-filled"),
                                QStringLiteral("Root/BAD2.BIN: saved with 1 unreadable sector, "
                                               "zero-filled")}
                  : QStringList{};
    QCOMPARE(listed, expected);
    form->SaveSummaryDialog->close();
  }

  void viewingAFileAsksOnceForAllItsBadSectors() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(gFixture.Image)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
    QTreeWidgetItem* root = TFolderTree::Item(form->TreeView->RootNode);
    form->TreeView->setCurrentItem(root);
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, root, 10000);
    // The row is looked up by caption, so the test does not depend on the sort order.
    int row = -1;
    for (int i = 0; i < form->ListView1->Count(); ++i)
      if (form->ListView1->Item(i).Caption == "BAD1.BIN") row = i;
    QVERIFY(row >= 0);
    {
      // The preview pane reads the selected file on its own: left out here.
      const QSignalBlocker quiet(form->ListView1->Selection);
      form->ListView1->ClearSelection();
      form->ListView1->SetSelected(row, true);
    }
    int questions = 0;
    QString shown;
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* select = qobject_cast<TFATSelectDialog*>(modal)) {
        select->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // BAD1.BIN has two bad sectors. This answer must cover the second as well, or the count
        // below would be 2.
        auto* skip = box->findChild<QAbstractButton*>(QStringLiteral("SkipFile"));
        QVERIFY2(skip != nullptr, qPrintable(box->text()));
        ++questions;
        skip->click();
      } else if (auto* viewer = qobject_cast<TViewerDialog*>(modal)) {
        // Read while the viewer is open; rejecting it then lets MenuViewAsTextClick return.
        shown = viewer->RichEdit1->toPlainText();
        viewer->reject();
      }
    });
    form->MenuViewAsTextClick();
    QCOMPARE(questions, Shimmed() ? 1 : 0);
    QVERIFY(!shown.isEmpty());
  }

  void cancelLeavesAMapThatTheNextRunFinishes() {
    TTempDir out("imaging-cancel");
    const QString image = QString::fromStdString(out.Path + "/part.img");
    // The dialog works without a main window here: Prepare gives it the source that the window
    // would otherwise pass.
    TImagingDialog dialog;
    dialog.Prepare(QString::fromStdString(gFixture.Image), QStringLiteral("card"));
    dialog.ImageEdit->setText(image);
    // Cancelled before the first read: the map is written, nothing rescued.
    QObject::connect(&dialog, &TImagingDialog::Finished, &dialog, []() {});
    QVERIFY(dialog.Start());
    dialog.CancelBtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Running(), 30000);
    QVERIFY(dialog.StartBtn->isEnabled());
    uint64_t untried = 0;
    // Only the untried count is wanted, so the returned set is dropped. Asking for the file's size
    // reads none of its sectors, so the failing ones do not matter.
    MapBadSectors(image.toStdString() + ".map", std::filesystem::file_size(gFixture.Image),
                  &untried);
    // A small image may be finished before Cancel takes effect, so the checks for a stopped run
    // apply only if it did stop.
    if (dialog.Stopped) {
      QVERIFY2(dialog.Message->text().startsWith(QStringLiteral("Stopped")),
               qPrintable(dialog.Message->text()));
      // Either something is left to try, or Cancel came after the last read and rescued and bad
      // bytes together make up the whole size.
      QVERIFY(untried > 0 || dialog.Counts.Rescued + dialog.Counts.BadBytes == dialog.Counts.Size);
    }
    // The same dialog with the same names: the run goes on from the map just written and must
    // leave nothing untried.
    QVERIFY(dialog.Start());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Running(), 30000);
    MapBadSectors(image.toStdString() + ".map", std::filesystem::file_size(gFixture.Image),
                  &untried);
    QCOMPARE(untried, uint64_t(0));
    QVERIFY(!dialog.Stopped);
  }
};

int main(int argc, char** argv) {
  // The parent makes the image, then runs this program again with the shim
  // preloaded (when ctest names it) and removes the image afterwards.
  if (const char* fixture = std::getenv("TOLVANE_GUI_FIXTURE")) {
    gFixture.Image = fixture;
    // Built under another name only to learn the sector numbers. The image itself was written by
    // the parent and is left alone.
    gFixture.BadSectors = MakeFixture(gFixture.Image + ".tmp");
    std::filesystem::remove(gFixture.Image + ".tmp");
    QApplication app(argc, argv);
    TestImaging test;
    return QTest::qExec(&test, argc, argv);
  }
  // Lives until the parent returns, after the child has ended, so the image stays in place for the
  // whole test run.
  TTempDir work("imaging-src");
  const std::string image = work.Path + "/card.img";
  const std::set<uint64_t> bad = MakeFixture(image);
  // The same contents under a name the shim is not given, for the tests to compare against.
  MakeFixture(image + ".orig");
  const char* shim = std::getenv("TOLVANE_FAILSHIM");
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("TOLVANE_GUI_FIXTURE", image.c_str(), 1);
    // The variables are set after the fork, so the parent's environment stays as it was.
    // LD_PRELOAD is read when a program starts, which is why the child has to run itself again.
    if (shim != nullptr && *shim != '\0') {
      ::setenv("LD_PRELOAD", shim, 1);
      ::setenv("TOLVANE_FAIL_FILE", image.c_str(), 1);
      ::setenv("TOLVANE_FAIL_SECTORS", SectorList(bad).c_str(), 1);
    } else {
      std::fprintf(stderr, "TOLVANE_FAILSHIM is not set: imaging without faults\n");
    }
    ::execv("/proc/self/exe", argv);
    // Reached only if execv fails. _Exit skips destructors, so the child's copy of the temporary
    // folder object cannot delete the folder that the parent still owns.
    std::_Exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  // The child's result becomes this program's result; a child ended by a signal counts as a
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

#include "tst_imaging.moc"
