// Writes pictures of the viewer (hex and text pages), the options dialog, the
// wizard and the small dialogs into $TOLVANE_SCREENSHOTS_DIR; skipped without it.
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include "support/ImageBuilder.h"
#include "ui/AboutDialog.h"
#include "ui/FATSelectDialog.h"
#include "ui/ItemPropertiesDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/Skin.h"
#include "ui/SystemInfoDialog.h"
#include "ui/ViewerDialog.h"
#include "ui/WelcomeDialog.h"

namespace {

// Renders dialogs filled with sample data and saves them as PNG files for people to look at; no
// picture is compared with a reference. initTestCase decides whether the run takes place, prepares
// the output directory and installs the application style before any dialog is created. The tests
// then bring a dialog into the wanted state and pass it to Save, which shows, waits and grabs.
const char SampleRtf[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}"
    "{\\fs32\\b Recovery report\\par}"
    "\\par The drive {\\b E:} was quick-formatted on {\\i Monday}. The lost data search found "
    "{\\ul 214 files} in 12 folders.\\par\\par"
    "{\\b Saved:} 208 files, 41.7 MB\\par"
    "{\\b Damaged:} 6 files whose clusters were overwritten\\par\\par"
    "{\\fs18 Files were read by consecutive clusters because the FAT no longer holds their "
    "chains.}\\par}";

}  // namespace

class TestViewsScreenshots : public QObject {
  Q_OBJECT

 private:
  // Set once in initTestCase; file names given to Save are relative to it.
  QDir Out;

  // A failed QVERIFY in here returns only from Save. The test is marked as failed, but its caller
  // goes on to the next picture.
  void Save(QWidget& widget, const char* name) {
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Exposure only means the window is on screen; the short wait lets pending layout and painting
    // finish before the grab.
    QTest::qWait(50);
    QVERIFY(widget.grab().save(Out.filePath(QString::fromLatin1(name))));
  }

 private slots:
  void initTestCase() {
    const QByteArray dir = qgetenv("TOLVANE_SCREENSHOTS_DIR");
    // Skipping in initTestCase skips all the tests of this class.
    if (dir.isEmpty()) QSKIP("TOLVANE_SCREENSHOTS_DIR is not set");
    Out = QDir(QString::fromLocal8Bit(dir));
    // The path "." stands for the directory itself, so it is created if missing, parents included.
    QVERIFY(Out.mkpath(QStringLiteral(".")));
    Skin::InstallApplicationStyle(*qApp);
  }

  void viewer() {
    TImageBuilder builder = TImageBuilder::Make(FatType12, 200);
    builder.Format();
    std::vector<uint8_t> binary(3000);
    const char header[] =
        "MZ\x90\0\3\0\0\0\4\0\0\0\xFF\xFF\0\0This program cannot be run in DOS mode.\r\n$";
    // The header contains zero bytes, so it is copied by array bounds. These include the
    // terminating zero, which sizeof counts as well, so the loop starts right behind the copy.
    std::copy(std::begin(header), std::end(header), binary.begin());
    // Fills the rest with varied but repeatable bytes. For i = 100, 3700 xor 12 is 0xE78, of which
    // the low byte 0x78 is kept.
    for (size_t i = sizeof(header); i < binary.size(); ++i)
      binary[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    const uint32_t binFirst = builder.AddFile(builder.Root(), "SETUP   EXE", binary);
    const std::string rtf = SampleRtf;
    const uint32_t rtfFirst = builder.AddFile(builder.Root(), "REPORT  RTF",
                                              std::vector<uint8_t>(rtf.begin(), rtf.end()));
    auto device = builder.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    TViewerDialog viewer;
    // A fixed size keeps the pictures comparable from run to run.
    viewer.resize(688, 505);
    viewer.PrepareHex(*drive, "SETUP.EXE", binFirst, uint32_t(binary.size()), 1);
    Save(viewer, "viewer-hex.png");
    // The same viewer changes from the hex page to the text page, so both pictures share one
    // window size.
    viewer.PrepareText(*drive, "REPORT.RTF", rtfFirst, uint32_t(rtf.size()), 1);
    Save(viewer, "viewer-text.png");
    viewer.FinishView();
  }

  void options() {
    TOptions options;
    TOptionsDialog dialog(options);
    Save(dialog, "options-display.png");
    // The first picture shows the page the dialog opens with; the other two need the page selected
    // first.
    dialog.PageControl1->setCurrentIndex(1);
    Save(dialog, "options-files.png");
    dialog.PageControl1->setCurrentIndex(2);
    Save(dialog, "options-drive-access.png");
  }

  void wizard() {
    TWelcomeDialog wizard(nullptr);
    Save(wizard, "wizard.png");
  }

  void smallDialogs() {
    TItemPropertiesDialog properties;
    // Typed straight into the fields; no file or volume stands behind this dialog.
    properties.EditName->setText(QStringLiteral("_EPORT.DOC"));
    properties.EditCluster->setText(QStringLiteral("1043"));
    properties.EditSize->setText(QStringLiteral("48128"));
    Save(properties, "item-properties.png");
    TFATSelectDialog fatSelect;
    TImageBuilder builder = TImageBuilder::Make(FatType12, 64);
    builder.Format();
    auto device = builder.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    // Prepared from an empty volume, as for deleted items, so the box has its entries when the
    // picture is taken.
    fatSelect.Prepare(*drive, true);
    Save(fatSelect, "fat-select.png");
    TDialogSystemInfo info;
    Save(info, "system-information.png");
    TAboutDialog about;
    Save(about, "about.png");
  }
};

QTEST_MAIN(TestViewsScreenshots)
#include "tst_views_screenshots.moc"
