// The welcome wizard over the main window and a real image: "Recover deleted
// files" ends on "Deleted", "Find lost drive" opens the drive dialog on its
// physical page and ends on "Root"; a cancelled drive dialog keeps the drive.
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "support/GuiTestSupport.h"
#include "support/MtoolsImage.h"
#include "ui/DriveDlg.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/WelcomeDialog.h"

namespace {

/// Answers every modal widget that shows up while it lives.
class TAnswerer : public QObject {
 public:
  explicit TAnswerer(std::function<void(QWidget*)> answer) : Answer(std::move(answer)) {
    connect(&Timer, &QTimer::timeout, this, [this]() {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible() || modal == Last) return;
      Last = modal;
      // Answered from a fresh event: a button may open the next modal
      // dialog, and this timer does not fire again while its slot runs.
      QTimer::singleShot(0, this, [this, modal]() { Answer(modal); });
    });
    Timer.start(30);
  }

 private:
  std::function<void(QWidget*)> Answer;
  QTimer Timer;
  QWidget* Last = nullptr;
};

}  // namespace

class TestViewsWizard : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TMtoolsImage> Image;

 private slots:
  void initTestCase() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    GuiTest::InstallProgramServices();
    Image = std::make_unique<TMtoolsImage>();
    QVERIFY2(Image->Create(1440, 12, 1, "WIZARD"), Image->LastError.c_str());
    QVERIFY(Image->MakeDir("/DOCS"));
    QVERIFY(Image->CopyIn("/DOCS/KEEP.TXT", PatternBytes(700, 1)));
    QVERIFY(Image->CopyIn("/GONE.TXT", PatternBytes(900, 2)));
    QVERIFY(Image->Delete("/GONE.TXT"));
  }

  void tasks_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("physical");
    QTest::addColumn<QString>("node");
    QTest::newRow("Recover deleted files") << "ButtonUndelete" << false << "Deleted";
    QTest::newRow("Find lost drive") << "ButtonFindLostDrive" << true << "Root";
  }
  void tasks() {
    QFETCH(QString, button);
    QFETCH(bool, physical);
    QFETCH(QString, node);
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->RootNode != 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 20000);
    // Start elsewhere, so that the task's own selection shows.
    QTreeWidgetItem* searched = TFolderTree::Item(form->TreeView->SearchedNode);
    form->TreeView->setCurrentItem(searched);
    auto* wizard = qobject_cast<TWelcomeDialog*>(form->WelcomeDialog);
    QVERIFY(wizard != nullptr);

    bool driveDialogShown = false;
    bool physicalShown = false;
    TAnswerer answerer([&](QWidget* modal) {
      if (modal == wizard) {
        wizard->findChild<QToolButton*>(button)->click();
      } else if (auto* drives = qobject_cast<TDriveDlg*>(modal)) {
        driveDialogShown = true;
        physicalShown = drives->PhysicalMode();
        // Cancelled: the task applies to the drive opened before.
        drives->Button2->click();
      }
    });
    form->Wizard1Click();
    QVERIFY(driveDialogShown);
    QCOMPARE(physicalShown, physical);
    QVERIFY(!wizard->isVisible());
    QCOMPARE(form->WindowMode, 2);
    QTreeWidgetItem* current = form->TreeView->currentItem();
    QVERIFY(current != nullptr);
    QCOMPARE(current->text(0), node);
    QVERIFY(current->isExpanded());
    if (node == QLatin1String("Deleted")) {
      QCOMPARE(current, TFolderTree::Item(form->TreeView->DeletedNode));
    }
  }

  void closeButtonEndsTheWizard() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(Image->ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 20000);
    auto* wizard = qobject_cast<TWelcomeDialog*>(form->WelcomeDialog);
    bool driveDialogShown = false;
    TAnswerer answerer([&](QWidget* modal) {
      if (modal == wizard) wizard->BsSkinButton2->click();
      if (qobject_cast<TDriveDlg*>(modal) != nullptr) driveDialogShown = true;
    });
    form->Wizard1Click();
    QVERIFY(!wizard->isVisible());
    QVERIFY(!driveDialogShown);
  }
};

QTEST_MAIN(TestViewsWizard)
#include "tst_views_wizard.moc"
