// The window's summary after a save: what was saved whole, the files that are
// not (with what became of them) and where; "Open folder" opens the destination
// or says that nothing could.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "support/Files.h"
#include "support/GuiTestSupport.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"
#include "ui/DirSelectDialog.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/SaveSummaryDialog.h"

// Saves the root of a small FAT16 image, in which one file's chain is cut short, through the real
// window and then inspects the summary that follows. The expected counts and the single listed row
// come straight from how the image is built, so changing its files means changing those checks.
// The second half drives the folder button through a replaceable handler, first failing and then
// succeeding, on the same open dialog.
class TestSaveSummary : public QObject {
  Q_OBJECT

 private slots:
  void listsTheDamagedFileAndOpensTheFolder() {
    // A.BIN's chain ends after two of its three clusters: saved in part.
    TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
    image.Format();
    const uint32_t first = image.AddFile(image.Root(), "A       BIN", PatternBytes(1500, 1));
    image.AddFile(image.Root(), "B       TXT", PatternBytes(700, 2));
    // GetFAT(first) is the second cluster of the chain, so the end mark goes there: with 512-byte
    // clusters, 1024 of the 1500 bytes stay reachable.
    image.SetFAT(image.GetFAT(first), image.EndMark());
    TTempDir work("summary");
    const std::string imagePath = work.File("card.img", image.Image);
    const QString dest = QString::fromStdString(work.Sub("out"));
    QVERIFY(QDir().mkpath(dest));

    auto form = GuiTest::OpenMainForm({QString::fromStdString(imagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
    QTreeWidgetItem* root = TFolderTree::Item(form->TreeView->RootNode);
    form->TreeView->setCurrentItem(root);
    QTRY_COMPARE_WITH_TIMEOUT(form->CurrentNode, root, 10000);
    form->MenuSelectAllClick();
    QCOMPARE(form->ListView1->SelCount(), 2);
    QStringList boxes;
    // Has to be in place before the save starts, since the modal dialogs run inside that call and
    // would otherwise wait for a user.
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDirSelectDialog*>(modal)) {
        dialog->SelectFolder(dest);
        dialog->Button1->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes << box->text();
        box->buttons().first()->click();
      }
    });
    form->MenuSaveToClick();

    TSaveSummaryDialog* summary = form->SaveSummaryDialog;
    QTRY_VERIFY_WITH_TIMEOUT(summary->isVisible(), 10000);
    QVERIFY(!summary->isModal());
    QVERIFY2(summary->Heading->text().contains(dest), qPrintable(summary->Heading->text()));
    const QString counts = summary->Counts->text();
    QVERIFY2(counts.contains(QStringLiteral("1 file saved whole")), qPrintable(counts));
    QVERIFY2(counts.contains(QStringLiteral("1 file damaged")), qPrintable(counts));
    // B.TXT, saved whole, shows up only in the counts; a row is for a file that is not whole.
    QCOMPARE(summary->FileList->topLevelItemCount(), 1);
    QCOMPARE(summary->FileList->topLevelItem(0)->text(0), QStringLiteral("Root/A.BIN"));
    QVERIFY2(summary->FileList->topLevelItem(0)->text(1).startsWith(
                 QStringLiteral("saved in part: chain ends")),
             qPrintable(summary->FileList->topLevelItem(0)->text(1)));

    QString opened;
    // The handler's result decides the note: false means nothing could open the folder.
    TSaveSummaryDialog::OpenFolderHandler = [&](const QString& folder) {
      opened = folder;
      return false;
    };
    summary->OpenFolder->click();
    // Canonical paths, so a symbolic link in the temporary folder's path makes no difference.
    QCOMPARE(QDir(opened).canonicalPath(), QDir(dest).canonicalPath());
    QVERIFY(summary->Note->isVisible());
    QVERIFY2(summary->Note->text().startsWith(QStringLiteral("No program could open")),
             qPrintable(summary->Note->text()));
    // Succeeding after the failure shows that the earlier note is taken away again.
    TSaveSummaryDialog::OpenFolderHandler = [&](const QString&) { return true; };
    summary->OpenFolder->click();
    QVERIFY(!summary->Note->isVisible());

    if (const QByteArray shots = qgetenv("TOLVANE_SCREENSHOTS_DIR"); !shots.isEmpty()) {
      // Creates the screenshot folder itself, as saving a pixmap does not.
      QDir(QString::fromLocal8Bit(shots)).mkpath(QStringLiteral("."));
      QVERIFY(summary->grab().save(QString::fromLocal8Bit(shots) +
                                   QStringLiteral("/save-summary.png")));
    }
    summary->CloseBtn->click();
    QVERIFY(!summary->isVisible());
  }
};

QTEST_MAIN(TestSaveSummary)
#include "tst_savesummary.moc"
