// The window's Save never writes onto the image it shows: a saved file named
// like the image, saved into the image's folder, is refused with a message box
// and the rest is saved; a destination on a file system inside the image is
// refused whole with one error box (root and a loop device needed).
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "support/CliRun.h"
#include "support/GuiTestSupport.h"
#include "support/MtoolsImage.h"
#include "ui/DirSelectDialog.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"

namespace {

/// Answers the destination dialog with `Destination` and every message box with
/// its first button, noting the box's icon and text.
class TAnswerer : public QObject {
 public:
  explicit TAnswerer(QString destination) : Destination(std::move(destination)) {
    connect(&Timer, &QTimer::timeout, this, [this]() {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      if (auto* dialog = qobject_cast<TDirSelectDialog*>(modal)) {
        dialog->SelectFolder(Destination);
        dialog->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Boxes.push_back({box->icon(), box->text()});
        if (!box->buttons().isEmpty()) box->buttons().first()->click();
      }
    });
    Timer.start(30);
  }
  std::vector<std::pair<QMessageBox::Icon, QString>> Boxes;

 private:
  QString Destination;
  QTimer Timer;
};

}  // namespace

class TestSaveSource : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TMtoolsImage> Image;
  std::string Before;

  /// Selects everything under "Root" and runs Save (the answerer picks the folder).
  static void SaveRoot(TMainForm& form) {
    QTreeWidgetItem* root = TFolderTree::Item(form.TreeView->RootNode);
    form.TreeView->setCurrentItem(root);
    QTRY_COMPARE_WITH_TIMEOUT(form.CurrentNode, root, 10000);
    form.MenuSelectAllClick();
    QVERIFY(form.ListView1->SelCount() > 0);
    form.MenuSaveToClick();
    QVERIFY(form.isEnabled());
  }

 private slots:
  void initTestCase() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    Image = std::make_unique<TMtoolsImage>();
    QVERIFY2(Image->Create(8000, 16, 2), Image->LastError.c_str());
    QVERIFY(Image->CopyIn("/disk.img", PatternBytes(4000, 1)));
    QVERIFY(Image->CopyIn("/KEEP.BIN", PatternBytes(3000, 2)));
    Before = Digest(ReadWholeFile(Image->ImagePath));
  }

  void fileNamedLikeTheImageIsRefusedAlone() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
    const QString folder = QString::fromStdString(Image->Folder);
    TAnswerer answerer(folder);
    SaveRoot(*form);
    QCOMPARE(answerer.Boxes.size(), size_t(1));
    QCOMPARE(answerer.Boxes[0].first, QMessageBox::Warning);
    QVERIFY2(answerer.Boxes[0].second.contains(QStringLiteral("disk.img: it is the source")),
             qPrintable(answerer.Boxes[0].second));
    QCOMPARE(Digest(ReadWholeFile(Image->ImagePath)), Before);
    const std::vector<uint8_t> keep = PatternBytes(3000, 2);
    QCOMPARE(ReadWholeFile(Image->Folder + "/KEEP.BIN"), std::string(keep.begin(), keep.end()));
  }

  void destinationInsideTheImageIsRefusedWhole() {
    if (::geteuid() != 0) QSKIP("needs root for a loop device and a mount");
    // A second file system behind the FAT volume, in the same image file.
    const std::string work = Image->Folder + "/behind.img";
    std::error_code error;
    std::filesystem::copy_file(Image->ImagePath, work, error);
    QVERIFY(!error);
    const uint64_t fatBytes = std::filesystem::file_size(work);
    std::filesystem::resize_file(work, fatBytes + (16u << 20));
    std::string loop;
    if (RunProgram({"losetup", "-f", "--show", "--offset", std::to_string(fatBytes), work},
                   &loop) != 0)
      QSKIP("no free loop device");
    loop = loop.substr(0, loop.find('\n'));
    const std::string mount = Image->Folder + "/mnt";
    std::filesystem::create_directories(mount);
    // Undone however the test ends.
    struct TUndo {
      std::string Loop, Mount;
      bool Mounted = false;
      ~TUndo() {
        if (Mounted) RunProgram({"umount", Mount});
        RunProgram({"losetup", "-d", Loop});
      }
    } undo{loop, mount};
    std::string out;
    QVERIFY2(
        RunProgram({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", loop},
                   &out) == 0,
        out.c_str());
    undo.Mounted = RunProgram({"mount", "-t", "ext4", "-o", "rw,noatime", loop, mount}, &out) == 0;
    QVERIFY2(undo.Mounted, out.c_str());
    RunProgram({"sync"});
    const std::string before = Digest(ReadWholeFile(work));
    {
      auto form = GuiTest::OpenMainForm({QString::fromStdString(work)});
      QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
      TAnswerer answerer(QString::fromStdString(mount));
      SaveRoot(*form);
      QCOMPARE(answerer.Boxes.size(), size_t(1));
      QCOMPARE(answerer.Boxes[0].first, QMessageBox::Critical);
      QVERIFY2(answerer.Boxes[0].second.startsWith(QStringLiteral("Nothing was saved")),
               qPrintable(answerer.Boxes[0].second));
      QVERIFY(!std::filesystem::exists(mount + "/KEEP.BIN"));
    }
    RunProgram({"sync"});
    QCOMPARE(Digest(ReadWholeFile(work)), before);
  }
};

QTEST_MAIN(TestSaveSource)
#include "tst_savesource.moc"
