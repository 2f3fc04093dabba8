// Opening images by dropping them on the main window and from the recent
// images of the Object menu, over images made with mkfs.fat and mtools.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <memory>

#include "support/GuiTestSupport.h"
#include "support/MtoolsImage.h"
#include "ui/DriveDlg.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/RecentImages.h"

namespace {

/// Drags `urls` over the middle of `target` and drops them there, through its
/// window's own dispatch: the deepest widget under the point that takes drops
/// gets them, as with a drag from a file manager. Returns whether the drop was taken.
bool DragAndDrop(QWidget& target, const QList<QUrl>& urls) {
  QWindow* window = target.window()->windowHandle();
  if (window == nullptr) return false;
  QMimeData data;
  data.setUrls(urls);
  const QPoint point = target.mapTo(target.window(), target.rect().center());
  QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  if (!enter.isAccepted()) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(window, &leave);
    return false;
  }
  QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

QStringList RecentCaptions(TMainForm& form) {
  form.FillRecentImages();
  QStringList paths;
  for (QAction* action : form.MenuRecentImages->actions())
    if (action->isEnabled()) paths << action->statusTip();
  return paths;
}

}  // namespace

class TestOpenImages : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir Config;
  std::unique_ptr<TMtoolsImage> First, Second, Third;

  /// Answers the next drive dialog with OK on the drive it chose itself.
  void AcceptTheDriveDialog(QString* chosen) {
    GuiTest::WhenModalShows([chosen](QWidget* modal) {
      if (auto* dialog = qobject_cast<TDriveDlg*>(modal)) {
        QTreeWidgetItem* item = dialog->ListView1->currentItem();
        *chosen = item != nullptr ? item->text(0) : QStringLiteral("(none)");
        if (dialog->ButtonOK->isEnabled())
          dialog->ButtonOK->click();
        else
          dialog->reject();
      }
    });
  }

 private slots:
  void initTestCase() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    QVERIFY(Config.isValid());
    qputenv("XDG_CONFIG_HOME", Config.path().toLocal8Bit());
    First = std::make_unique<TMtoolsImage>();
    Second = std::make_unique<TMtoolsImage>();
    QVERIFY(First->Create(1440, 12, 1, "FIRST"));
    QVERIFY(Second->Create(1440, 12, 1, "SECOND"));
    QVERIFY(Second->CopyIn("/SECOND.TXT", PatternBytes(100, 2)));
    Third = std::make_unique<TMtoolsImage>();
    QVERIFY(Third->Create(1440, 12, 1, "THIRD"));
  }

  void droppingAnImageOpensItsDrive() {
    auto form = GuiTest::OpenMainForm({QString::fromStdString(First->ImagePath)});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2, 20000);
    QCOMPARE(QString::fromStdString(form->CurrentDevice->Path),
             QString::fromStdString(First->ImagePath));

    // A folder is no image, nor is a file elsewhere: the window refuses them.
    QVERIFY(!DragAndDrop(*form->TreeView, {QUrl::fromLocalFile(QDir::tempPath())}));
    QVERIFY(!DragAndDrop(*form->TreeView, {QUrl(QStringLiteral("https://example.org/disk.img"))}));

    // The dropped image's drive is the one the dialog offers, also when it is
    // dropped on the list in either view (an icon view could take drops itself).
    const struct {
      const char* view;
      const TMtoolsImage* image;
      const char* label;
    } drops[] = {{"MenuDetails", Second.get(), "SECOND"}, {"MenuLargeIcons", Third.get(), "THIRD"}};
    for (const auto& step : drops) {
      form->Action(QLatin1String(step.view))->trigger();
      QString chosen;
      AcceptTheDriveDialog(&chosen);
      const QString path = QString::fromStdString(step.image->ImagePath);
      QVERIFY2(DragAndDrop(*form->ListView1->ActiveView()->viewport(), {QUrl::fromLocalFile(path)}),
               step.view);
      QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(form->CurrentDevice->Path), path, 20000);
      QVERIFY2(chosen.contains(QLatin1String(step.label)), qPrintable(chosen));
      QCOMPARE(RecentCaptions(*form).first(), path);
    }
  }

  void recentImagesKeepTheLastFiveNewestFirst() {
    QTemporaryDir folder;
    QStringList paths;
    for (int i = 1; i <= 6; ++i) paths << folder.filePath(QStringLiteral("disk%1.img").arg(i));
    for (const QString& path : paths) QVERIFY(RememberRecentImage(path.toStdString()));
    QVERIFY(RememberRecentImage(paths[2].toStdString()));  // again: it moves to the front
    const std::vector<std::string> kept = LoadRecentImages();
    const std::vector<std::string> expected = {paths[2].toStdString(), paths[5].toStdString(),
                                               paths[4].toStdString(), paths[3].toStdString(),
                                               paths[1].toStdString()};
    QCOMPARE(kept, expected);
    // A path the store cannot hold as one line is not taken.
    QVERIFY(!RememberRecentImage("/tmp/two\nlines.img"));
    QCOMPARE(LoadRecentImages(), expected);
  }

  void aRecentImageOpensFromTheObjectMenu() {
    QVERIFY(RememberRecentImage(Second->ImagePath));
    QVERIFY(RememberRecentImage(First->ImagePath));
    auto form = GuiTest::OpenMainForm({}, -1);
    QTRY_VERIFY_WITH_TIMEOUT(form->Activated && QApplication::activeModalWidget() == nullptr,
                             20000);
    QCOMPARE(form->WindowMode, 1);
    QStringList recent = RecentCaptions(*form);
    QCOMPARE(recent.mid(0, 2), (QStringList{QString::fromStdString(First->ImagePath),
                                            QString::fromStdString(Second->ImagePath)}));
    QVERIFY(form->MenuRecentImages->menuAction()->isEnabled());

    QString chosen;
    AcceptTheDriveDialog(&chosen);
    QAction* second = form->findChild<QAction*>(QStringLiteral("MenuRecentImage2"));
    QVERIFY(second != nullptr);
    second->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(form->WindowMode, 2, 20000);
    QCOMPARE(QString::fromStdString(form->CurrentDevice->Path),
             QString::fromStdString(Second->ImagePath));
    // The image opened last comes first.
    QCOMPARE(RecentCaptions(*form).first(), QString::fromStdString(Second->ImagePath));
  }
};

QTEST_MAIN(TestOpenImages)
#include "tst_openimages.moc"
