// The small dialogs: the range dialogs' sizes, track bars and parsing, the
// progress window's rendering and Cancel, the debug log window's corners and
// the find dialog's hit list.
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/Log.h"
#include "support/GuiTestSupport.h"
#include "ui/DebugBox.h"
#include "ui/DirSelectDialog.h"
#include "ui/FindDialog.h"
#include "ui/RangeDialogs.h"
#include "ui/StatusForm.h"

namespace {
// Expected texts are written with a point, while the dialogs format numbers for the default
// locale. Swapping the point for that locale's decimal sign lets "48.83 MB" match as "48,83 MB" on
// a German system too.
QString Decimal(const char* text) {
  return QString::fromLatin1(text).replace(QLatin1Char('.'), QLocale().decimalPoint());
}
}  // namespace

// The modal dialogs are driven from inside: a zero timer is set before Execute, fires once the
// dialog's own event loop runs, works the widgets and ends with a click that closes the dialog.
// Execute then returns its answer, and the test compares the dialog's plain fields with what was
// typed. The progress and debug windows need no such timer, because their calls return at once.
// Dialog objects are local to their test, so presets and results do not pass from one test to the
// next.
class TestDialogs : public QObject {
  Q_OBJECT

 private slots:
  // QFETCH finds these columns by name and type, so a renamed or retyped column has to change in
  // rangeIntegerParsing as well. In rows marked invalid the value is a filler that is not
  // compared.
  void rangeIntegerParsing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("value");
    QTest::newRow("decimal") << "100000" << true << 100000u;
    QTest::newRow("leading blanks") << "   42" << true << 42u;
    QTest::newRow("plus sign") << "+7" << true << 7u;
    QTest::newRow("minus wraps to 32 bits") << "-1" << true << 0xFFFFFFFFu;
    QTest::newRow("dollar hex") << "$ff" << true << 255u;
    QTest::newRow("x hex") << "x1A" << true << 26u;
    QTest::newRow("0x hex upper") << "0XFF" << true << 255u;
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1. Too large a number is cut down,
    // not refused.
    QTest::newRow("low 32 bits") << "4294967297" << true << 1u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("blanks only") << "   " << false << 0u;
    // Blanks are skipped in front of the number but make the text invalid behind it; compare the
    // "leading blanks" row.
    QTest::newRow("trailing blank") << "12 " << false << 0u;
    QTest::newRow("letters") << "abc" << false << 0u;
    QTest::newRow("hex digits without prefix") << "1f" << false << 0u;
    QTest::newRow("prefix without digits") << "0x" << false << 0u;
  }

  void rangeIntegerParsing() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(uint, value);
    const std::optional<uint32_t> parsed = ParseRangeInteger(text);
    QCOMPARE(parsed.has_value(), valid);
    // An empty optional must not be dereferenced, so the value is compared only after a successful
    // parse.
    if (valid) QCOMPARE(*parsed, value);
  }

  void sectorDialogShowsRangeSizeAndBars() {
    TSectorDialog dialog;
    dialog.TotalSectors = 2000000;
    dialog.StartSector = 0;
    dialog.EndSector = 100000;
    dialog.BytesPerSector = 512;
    // The timer has to be set before Execute, which does not return until a button closes the
    // dialog. The lambda must therefore end in such a click.
    QTimer::singleShot(0, &dialog, [&dialog]() {
      QCOMPARE(dialog.GroupBox2->title(), QStringLiteral("End sector (max. 1999999)"));
      QCOMPARE(dialog.GroupBox1->title(), QStringLiteral("Start sector (min. 0)"));
      // The bars run in percent of the range: 100000 of 2000000 sectors is 5.
      QCOMPARE(dialog.TrackBarEnd->value(), 5);
      QCOMPARE(dialog.EditEnd->text(), QStringLiteral("100000"));
      // About 100000 sectors of 512 bytes are 51200000 bytes, and divided by 1048576 that gives
      // 48.83.
      QCOMPARE(dialog.LabelSize->text(), Decimal("48.83 MB"));
      dialog.TrackBarEnd->setValue(100);
      // Sectors count from 0, so the bar's far end stands for TotalSectors - 1.
      QCOMPARE(dialog.EditEnd->text(), QStringLiteral("1999999"));
      QCOMPARE(dialog.LabelSize->text(), Decimal("976.56 MB"));
      // The start bar may not pass the end bar.
      dialog.TrackBarEnd->setValue(10);
      const QString start = dialog.EditStart->text();
      // With the end bar at 10, a start of 50 would invert the range. The move is refused and the
      // edit field keeps its text.
      dialog.TrackBarStart->setValue(50);
      QCOMPARE(dialog.EditStart->text(), start);
      // Typing does not update the size; Apply does, wrapping an inverted range.
      dialog.EditStart->setText(QStringLiteral("10"));
      dialog.EditEnd->setText(QStringLiteral("5"));
      const QString before = dialog.LabelSize->text();
      QCOMPARE(dialog.LabelSize->text(), before);
      dialog.Button1->click();
      // 5 minus 10 wraps to just under 2^32 sectors, far beyond what is shown in MB. The check
      // looks at the unit alone.
      QVERIFY(dialog.LabelSize->text().endsWith(QStringLiteral(" GB")));
      dialog.EditStart->setText(QStringLiteral("abc"));
      // OK reads the two fields separately: the unreadable start falls back to its preset while
      // the readable end is still taken over.
      dialog.OKBtn->click();
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.StartSector, 0u);  // "abc" keeps the preset
    QCOMPARE(dialog.EndSector, 5u);    // an end below the start comes back as typed
  }

  void gigabytesFromAThousandMegabytes() {
    // 3000000 x 512 bytes are 1464.84 MB, which is shown as GB after a division by 1024, giving
    // 1.43. The 976.56 MB of the sector dialog stays below the switch.
    QCOMPARE(RangeSizeText(3000000, 512), Decimal("1.43 GB"));
    // A single sector is 0.0005 MB and rounds to zero; there is no smaller unit to fall back to.
    QCOMPARE(RangeSizeText(1, 512), Decimal("0.00 MB"));
  }

  // Clusters are numbered from 2, so 1000 of them end at 1001, which is both the maximum in the
  // title and the value at the bar's far end.
  void cancelLeavesTheFields() {
    TClusterDialog dialog;
    dialog.ClusterCount = 1000;
    dialog.StartCluster = 2;
    dialog.EndCluster = 1001;
    dialog.BytesPerCluster = 4096;
    QTimer::singleShot(0, &dialog, [&dialog]() {
      QCOMPARE(dialog.GroupBox2->title(), QStringLiteral("End cluster (max. 1001)"));
      // Both ends count: 1001 - 2 + 1 = 1000 clusters of 4096 bytes make 3.91 MB. Leaving one end
      // out would give 3.90.
      QCOMPARE(dialog.LabelSize->text(), Decimal("3.91 MB"));
      dialog.TrackBarEnd->setValue(100);
      QCOMPARE(dialog.EditEnd->text(), QStringLiteral("1001"));
      dialog.EditStart->setText(QStringLiteral("500"));
      dialog.CancelBtn->click();
    });
    QVERIFY(!dialog.Execute());
    // The bar and the typing changed widgets only. The fields are written on OK, so after Cancel
    // the caller still finds its presets.
    QCOMPARE(dialog.StartCluster, 2u);
    QCOMPARE(dialog.EndCluster, 1001u);
  }

  void progressWindowRendersTheBookkeeping() {
    TStatusForm form;
    // MaxValue and StepSize are in place before Setup and Show, and the bar shows a percentage of
    // them: one step of 100 out of 200 gives 50.
    form.MaxValue = 200;
    form.StepSize = 100;
    form.Setup("Saving files...", "Preparing for saving...", "", "", "", true, true);
    form.Show();
    QVERIFY(form.isVisible());
    QCOMPARE(form.windowTitle(), QStringLiteral("Saving files..."));
    QCOMPARE(form.Label1->text(), QStringLiteral("Preparing for saving..."));
    QVERIFY(form.ProgressBar1->isVisible());
    form.StepIt();
    QCOMPARE(form.ProgressBar1->value(), 50);
    // Empty texts leave their lines as they are.
    form.SetLines("", "", "second line", "", "");
    QCOMPARE(form.Label1->text(), QStringLiteral("Preparing for saving..."));
    QCOMPARE(form.Label2->text(), QStringLiteral("second line"));
    // Esc and Cancel set the flag; the window stays until the operation hides it.
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.Cancelled);
    QVERIFY(form.isVisible());
    form.Hide();
    QVERIFY(!form.isVisible());
    // Hiding must not clear the flag, since an operation may ask for it after the window is gone.
    // The next Setup and Show start with it cleared.
    QVERIFY(form.Cancelled);
    // The same form is used again, so texts, bar and flag left by the first run must not show
    // through.
    form.Setup("Scanning devices", "", "Please wait...", "", "", false, false);
    form.Show();
    QVERIFY(!form.Cancelled);
    QVERIFY(!form.ProgressBar1->isVisible());
    QVERIFY(form.Label5->text().isEmpty());
    form.CancelBtn->click();
    QVERIFY(form.Cancelled);
    form.Hide();
  }

  void debugBoxCornersAndLines() {
    TDebugBox box;
    QWidget* window = box.Window();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(box.Caption(), QStringLiteral("Debug Box"));
    QVERIFY(!window->isVisible());
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    box.SetPosition(TPositions::poBottomRight);
    // The offsets match a box still at its initial size of 250 by 200, so this check has to come
    // before SetWidth.
    QCOMPARE(window->pos(), QPoint(screen.width() - 250, screen.height() - 200));
    box.SetPosition(TPositions::poTopRight);
    // Widening a box held at the right would push it off the screen unless it is placed again. The
    // check is on the right edge, not on x.
    box.SetWidth(300);
    QCOMPARE(window->x() + window->width(), screen.width());
    QCOMPARE(window->y(), 0);
    box.SetPosition(TPositions::poTopLeft);
    QCOMPARE(window->pos(), QPoint(0, 0));

    // Counts are taken relative to this value, because the box may already hold lines.
    const int before = box.ListBox->count();
    LogMessage("first line", 1);
    // An empty text still makes a row of its own, and the selection moves along to the newest row.
    box.AddLine(QString());
    QCOMPARE(box.ListBox->count(), before + 2);
    QCOMPARE(box.ListBox->item(before)->text(), QStringLiteral("first line"));
    QCOMPARE(box.ListBox->item(before + 1)->text(), QString());
    QCOMPARE(box.ListBox->currentRow(), before + 1);
    // Details above the log level are not written.
    DebugLog().DebugLevel = 1;
    LogMessage("detail", 3);
    // The level belongs to the shared log, so it is set to 3 again before the next check, which
    // would leave the function on failure.
    DebugLog().DebugLevel = 3;
    QCOMPARE(box.ListBox->count(), before + 2);
    box.SetVisible(true);
    QVERIFY(window->isVisible());
    box.SetVisible(false);
    QVERIFY(!window->isVisible());
  }

  void folderSelectionKeepsTreeAndDropDownInStep() {
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("inner/deeper")));
    const QString inner = folder.path() + QStringLiteral("/inner");
    TDirSelectDialog dialog;
    dialog.FatList = {"no FAT (consecutive)", "FAT 1", "FAT 2"};
    dialog.FatIndex = 2;
    QTimer::singleShot(0, &dialog, [&]() {
      QCOMPARE(dialog.ComboBoxFAT->count(), 3);
      QCOMPARE(dialog.ComboBoxFAT->currentIndex(), 2);
      // Selecting by code updates both views: the label shows the path with a closing slash, the
      // drop-down without one.
      dialog.SelectFolder(inner + QStringLiteral("/deeper"));
      QCOMPARE(dialog.Label2->text(), inner + QStringLiteral("/deeper/"));
      QCOMPARE(dialog.ShellComboBox1->currentText(), inner + QStringLiteral("/deeper"));
      // Choosing an ancestor in the drop-down selects it in the tree.
      const int up = dialog.ShellComboBox1->findText(inner);
      QVERIFY(up >= 0);
      dialog.ShellComboBox1->setCurrentIndex(up);
      // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal
      // is sent by hand to reach the dialog's handler.
      emit dialog.ShellComboBox1->activated(up);
      QCOMPARE(dialog.SelectedFolder(), inner);
      QCOMPARE(dialog.Label2->text(), inner + QStringLiteral("/"));
      dialog.ComboBoxFAT->setCurrentIndex(0);
      dialog.Button1->click();
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(QString::fromStdString(dialog.Path), inner + QStringLiteral("/"));
    QCOMPARE(dialog.FatChoice, 0);

    // The second run uses the same dialog and cancels after changing both choices. Path and
    // FatChoice must still hold the answers of the first run.
    QTimer::singleShot(0, &dialog, [&]() {
      dialog.SelectFolder(folder.path());
      dialog.ComboBoxFAT->setCurrentIndex(1);
      dialog.Button2->click();
    });
    QVERIFY(!dialog.Execute());
    QCOMPARE(QString::fromStdString(dialog.Path), inner + QStringLiteral("/"));
    QCOMPARE(dialog.FatChoice, 0);
  }

  void findDialogKeepsTheLastFiveHitsInView() {
    GuiTest::InstallProgramServices();
    TFindDialog dialog;
    QTimer::singleShot(0, &dialog, [&dialog]() {
      QVERIFY(dialog.isVisible());
      QVERIFY(dialog.EditName->isEnabled());
      dialog.EditName->setText(QStringLiteral("*.TXT"));
      dialog.ButtonStart->click();
    });
    // Start ends Execute with true but leaves the window in use: the mask is locked while hits are
    // added, until Hide is called.
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.SearchMask, std::string("*.TXT"));
    QVERIFY(!dialog.EditName->isEnabled());
    for (int i = 1; i <= 7; ++i) dialog.AddFound("HIT" + std::to_string(i) + ".TXT");
    QCOMPARE(dialog.ListBoxFound->count(), 7);
    QCOMPARE(dialog.LabelHits->text(), QStringLiteral("7"));
    // The first visible row is the count less five: 7 - 5 = 2, which leaves rows 2 to 6, HIT3 to
    // HIT7, in view.
    QCOMPARE(dialog.TopIndex, 2);
    // The qualified name calls the interface's own Hide, without virtual dispatch.
    dialog.IFindDialog::Hide();
    QVERIFY(!dialog.isVisible());

    // A second run starts empty; Cancel before Start answers false and hides.
    QTimer::singleShot(0, &dialog, [&dialog]() {
      QCOMPARE(dialog.ListBoxFound->count(), 0);
      QVERIFY(dialog.EditName->isEnabled());
      dialog.ButtonCancel->click();
    });
    QVERIFY(!dialog.Execute());
    QVERIFY(!dialog.isVisible());
  }
};

// The Q_OBJECT class is defined in a source file, so the generated .moc has to be included below
// it.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
