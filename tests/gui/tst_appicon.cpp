// The application icon built into the program is the desktop entry's icon, at
// every size the icon theme gets.
#include <QDir>
#include <QImage>
#include <QTest>

#include "ui/Icons.h"

class TestAppIcon : public QObject {
  Q_OBJECT

 private slots:
  void EverySizeIsBuiltIn() {
    const QList<QSize> sizes = Icons::AppIcon().availableSizes();
    for (int side : {16, 24, 32, 48, 64, 128, 256})
      QVERIFY2(sizes.contains(QSize(side, side)),
               qPrintable(QStringLiteral("no %1 px icon").arg(side)));
  }

  void PicturesMatchTheirFolders() {
    // hicolor/NxN/apps/ID.png must be an N x N picture, or themes scale it wrongly.
    const QString source =
        qEnvironmentVariable("TOLVANE_SOURCE_DIR") + QStringLiteral("/dist/icons/hicolor");
    const QStringList folders = QDir(source).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY(!folders.isEmpty());
    for (const QString& folder : folders) {
      const QImage image(source + "/" + folder +
                         QStringLiteral("/apps/io.github.tolvane.Tolvane.png"));
      QVERIFY2(!image.isNull(), qPrintable(folder));
      QCOMPARE(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), folder);
      QVERIFY(image.hasAlphaChannel());
    }
  }
};

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
