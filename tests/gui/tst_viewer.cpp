// The viewer dialog over files of an image built in memory: a fragmented file
// read through FAT 1 or by consecutive clusters, rich text and damaged rich
// text, plain text with control bytes, the size limit of the text view, a
// looping chain, and Escape on both pages.
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "support/ImageBuilder.h"
#include "ui/HexDump.h"
#include "ui/ViewerDialog.h"

namespace {

// Drives the viewer dialog over a small FAT12 volume held in memory and compares its two pages
// with known bytes. initTestCase writes the files, keeps their first clusters and contents in
// members and opens the drive over the finished image, so it has to succeed before the tests that
// read files. Those tests hand name, first cluster, size and FAT choice straight to PrepareHex or
// PrepareText, without looking up a directory entry. The line breaking and size notice tests need
// no drive and call the text code directly.
std::vector<uint8_t> Filled(size_t size, uint8_t value) {
  return std::vector<uint8_t>(size, value);
}

// Copies by the string's length, not up to a terminator, so the zero byte inside TextBytes
// survives.
std::vector<uint8_t> BytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The font table must leave no text behind, and the blank after a control word belongs to that
// word. With \par as the single line break, the text comes to "Normal Bold Italic" and "Second
// line".
const std::string GoodRtf =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Normal {\\b Bold} {\\i Italic}\\par Second line}";
// Opens two groups and closes neither, which is the damage the fallback test needs.
const std::string DamagedRtf = "{\\rtf1\\ansi Normal {\\b Bold";

}  // namespace

class TestViewer : public QObject {
  Q_OBJECT

 private:
  TImageBuilder Builder = TImageBuilder::Make(FatType12, 64);
  std::unique_ptr<TDevice> Device;
  // Opened over *Device; declared after it, so it is destroyed first.
  std::unique_ptr<TFATdrive> Drive;
  // First clusters as stored in the directory entries, filled in by initTestCase.
  uint32_t FragFirst = 0, RtfFirst = 0, DamagedFirst = 0, TextFirst = 0, LoopFirst = 0;
  std::vector<uint8_t> Frag;
  std::vector<uint8_t> TextBytes;

 private slots:
  void initTestCase() {
    Builder.Format();
    const TDirRef root = Builder.Root();
    // FRAG.BIN takes clusters 2 and 4; B.BIN sits between them in cluster 3.
    const std::vector<uint32_t> first = Builder.AllocateClusters(1);
    // Added between the two single-cluster allocations so that it takes the cluster in the middle.
    // Allocating both FRAG.BIN clusters at once would leave the file in one piece.
    Builder.AddFile(root, "B       BIN", Filled(512, 0xBB));
    const std::vector<uint32_t> second = Builder.AllocateClusters(1);
    Frag = Filled(512, 0x11);
    const auto tail = Filled(512, 0x22);
    Frag.insert(Frag.end(), tail.begin(), tail.end());
    // The chain, the data and the directory entry are written separately, because FRAG.BIN uses
    // clusters that were already allocated.
    Builder.SetChain({first[0], second[0]});
    Builder.WriteData({first[0], second[0]}, Frag);
    Builder.AddRecord(root, TImageBuilder::MakeEntry("FRAG    BIN", AttrArchive, first[0],
                                                     uint32_t(Frag.size())));
    FragFirst = first[0];
    // Guards the premise of the FAT test: with neighbouring clusters, both FAT choices would read
    // the same bytes.
    QVERIFY(second[0] != FragFirst + 1);
    RtfFirst = Builder.AddFile(root, "GOOD    RTF", BytesOf(GoodRtf));
    DamagedFirst = Builder.AddFile(root, "BAD     RTF", BytesOf(DamagedRtf));
    // The zero byte is appended as a string of its own, because a literal converted to std::string
    // ends at its first zero.
    TextBytes =
        BytesOf(std::string("line one\r\nzero:") + std::string(1, '\0') + "\x01\r\ncaf\xE9\r\n");
    TextFirst = Builder.AddFile(root, "PLAIN   TXT", TextBytes);
    // LOOP.TXT: two clusters whose chain comes back to the first, and 100 KiB of size.
    const std::vector<uint32_t> loop = Builder.AllocateClusters(2);
    Builder.SetChain(loop);
    // Has to follow SetChain, so that the link back to the first cluster replaces what SetChain
    // left in the last entry.
    Builder.SetFAT(loop[1], loop[0]);
    Builder.WriteData(loop, Filled(1024, 'L'));
    Builder.AddRecord(root,
                      TImageBuilder::MakeEntry("LOOP    TXT", AttrArchive, loop[0], 100 * 1024));
    LoopFirst = loop[0];
    Device = Builder.MakeDevice();
    Drive = OpenWholeDrive(*Device);
    QVERIFY(Drive && Drive->LayoutValid);
  }

  void fragmentedFileByFatOrConsecutive_data() {
    QTest::addColumn<int>("fatChoice");
    QTest::addColumn<QString>("secondCluster");
    // Bytes 512 to 1023 tell the choices apart: the chain goes from cluster 2 to 4 and finds 0x22,
    // while consecutive reading goes on to cluster 3 and finds B.BIN's 0xBB.
    QTest::newRow("FAT 1 follows the chain") << 1 << QStringLiteral("22 22 22 22");
    QTest::newRow("no FAT reads the next cluster") << 0 << QStringLiteral("BB BB BB BB");
  }
  void fragmentedFileByFatOrConsecutive() {
    QFETCH(int, fatChoice);
    QFETCH(QString, secondCluster);
    TViewerDialog viewer;
    viewer.resize(900, 500);
    viewer.PrepareHex(*Drive, "FRAG.BIN", FragFirst, uint32_t(Frag.size()), uint8_t(fatChoice));
    viewer.show();
    // Delivers the pending show and resize events, on which the number of bytes per line depends.
    QCoreApplication::processEvents();
    QCOMPARE(viewer.windowTitle(), QStringLiteral("View as hex: FRAG.BIN"));
    QCOMPARE(viewer.Notebook1->currentWidget(), viewer.PageHex);
    THexDump& dump = *viewer.Hexdump1;
    QCOMPARE(dump.BytesPerLine, 16);
    // 1024 bytes at 16 per line.
    QCOMPARE(dump.LineCount, int64_t(64));
    QVERIFY(dump.HexText(0).startsWith(QStringLiteral("11 11 11 11")));
    QVERIFY2(dump.HexText(512 / 16).startsWith(secondCluster), qPrintable(dump.HexText(32)));
    viewer.FinishView();
    // FinishView has to release the dump's data, not just leave the page.
    QVERIFY(!dump.HasData);
  }

  void resizingChangesBytesPerLine() {
    TViewerDialog viewer;
    viewer.resize(900, 500);
    viewer.PrepareHex(*Drive, "FRAG.BIN", FragFirst, uint32_t(Frag.size()), 1);
    viewer.show();
    QCoreApplication::processEvents();
    QCOMPARE(viewer.Hexdump1->BytesPerLine, 16);
    viewer.resize(300, 500);
    QCoreApplication::processEvents();
    QVERIFY(viewer.Hexdump1->BytesPerLine < 16);
    // Even in a narrow window a line keeps at least one byte; the line count could not be worked
    // out from zero.
    QVERIFY(viewer.Hexdump1->BytesPerLine >= 1);
  }

  void richTextIsShownFormatted() {
    TViewerDialog viewer;
    viewer.PrepareText(*Drive, "GOOD.RTF", RtfFirst, uint32_t(GoodRtf.size()), 1);
    QCOMPARE(viewer.windowTitle(), QStringLiteral("View as text: GOOD.RTF"));
    QCOMPARE(viewer.Notebook1->currentWidget(), viewer.PageText);
    QVERIFY(viewer.ShowsRichText);
    QTextDocument* document = viewer.RichEdit1->document();
    QCOMPARE(document->toPlainText(), QStringLiteral("Normal Bold Italic\nSecond line"));
    QTextCursor bold = document->find(QStringLiteral("Bold"));
    QVERIFY(!bold.isNull());
    // The cursor from find ends behind the match, and charFormat describes the character before
    // it, here the "d" of "Bold".
    QCOMPARE(bold.charFormat().fontWeight(), int(QFont::Bold));
    QTextCursor italic = document->find(QStringLiteral("Italic"));
    QVERIFY(italic.charFormat().fontItalic());
    // Fails if the bold format spreads beyond its group.
    QCOMPARE(document->find(QStringLiteral("Normal")).charFormat().fontWeight(),
             int(QFont::Normal));
    // The text opens at its top, not where loading it left off.
    QCOMPARE(viewer.RichEdit1->textCursor().position(), 0);
    // The dialog is never shown here, so isVisible would be false in any case; isHidden tells
    // whether the label itself is hidden.
    QVERIFY(viewer.LabelTruncated->isHidden());
  }

  void damagedRichTextFallsBackToPlainText() {
    TViewerDialog viewer;
    viewer.PrepareText(*Drive, "BAD.RTF", DamagedFirst, uint32_t(DamagedRtf.size()), 1);
    QVERIFY(!viewer.ShowsRichText);
    // The fallback shows the RTF source itself, braces and control words included.
    QCOMPARE(viewer.RichEdit1->document()->toPlainText(), QString::fromLatin1(DamagedRtf.c_str()));
    // The machine's fixed font, whichever family that is: a machine whose
    // "monospace" is a proportional font shows one.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont shown = viewer.RichEdit1->document()->defaultFont();
    QCOMPARE(shown.family(), fixed.family());
    // Compares the families the fonts resolve to on this machine, beyond the requested names
    // checked above.
    QCOMPARE(QFontInfo(shown).family(), QFontInfo(fixed).family());
  }

  void plainTextShowsControlBytes() {
    TViewerDialog viewer;
    viewer.PrepareText(*Drive, "PLAIN.TXT", TextFirst, uint32_t(TextBytes.size()), 1);
    QVERIFY(!viewer.ShowsRichText);
    // Control bytes appear as the symbol at 0x2400 plus their value, so 0 gives U+2400 and 1 gives
    // U+2401. CR LF becomes one line break, and byte 0xE9 is read as Latin-1.
    const QString expected = QStringLiteral("line one\nzero:\u2400\u2401\ncaf\u00E9\n");
    QCOMPARE(viewer.RichEdit1->document()->toPlainText(), expected);
  }

  void veryLongLinesAreBroken() {
    // Two full lines and five letters over: breaks fall after MaxPlainLine and 2 * MaxPlainLine
    // letters, which adds two characters and loses none.
    const QString text = PlainTextOf(QByteArray(MaxPlainLine * 2 + 5, 'a'));
    QCOMPARE(text.count(QLatin1Char('\n')), 2);
    QCOMPARE(text.size(), MaxPlainLine * 2 + 5 + 2);
  }

  void largeFileSaysItIsCut() {
    TViewerDialog viewer;
    // The second argument is the size of the whole file; being larger than the bytes passed, it
    // brings up the notice.
    viewer.LoadText(QByteArray("start of a long file"), 200 * 1024 * 1024);
    QVERIFY(!viewer.LabelTruncated->isHidden());
    QVERIFY2(
        viewer.LabelTruncated->text().contains(QLocale().toString(qlonglong(200 * 1024 * 1024))),
        qPrintable(viewer.LabelTruncated->text()));
    // Size and byte count agree now, so the notice from the previous load has to go.
    viewer.LoadText(QByteArray("short"), 5);
    QVERIFY(viewer.LabelTruncated->isHidden());
  }

  void loopingChainShowsOnlyItsSoundPart() {
    TViewerDialog viewer;
    viewer.PrepareText(*Drive, "LOOP.TXT", LoopFirst, 100 * 1024, 1);
    // Two clusters of 512 bytes are read once; the link back to the first ends the text instead of
    // repeating it.
    QCOMPARE(viewer.RichEdit1->document()->toPlainText(), QString(1024, QLatin1Char('L')));
    QVERIFY(!viewer.LabelTruncated->isHidden());
    QVERIFY2(
        viewer.LabelTruncated->text().contains(
            QStringLiteral("chain ends after 1024 of 102400 bytes: it loops back to cluster %1")
                .arg(LoopFirst)),
        qPrintable(viewer.LabelTruncated->text()));
    // The hex page keeps the size, and shows nothing past the loop as bytes.
    viewer.resize(900, 500);
    viewer.PrepareHex(*Drive, "LOOP.TXT", LoopFirst, 100 * 1024, 1);
    viewer.show();
    QCoreApplication::processEvents();
    THexDump& dump = *viewer.Hexdump1;
    // The line count follows the recorded size, 102400 / 16 = 6400, not the 1024 bytes that can be
    // read.
    QCOMPARE(dump.LineCount, int64_t(100 * 1024 / 16));
    QVERIFY(dump.HexText(1024 / 16 - 1).startsWith(QStringLiteral("4C 4C")));
    QVERIFY2(dump.HexText(1024 / 16).startsWith(QStringLiteral("?? ??")),
             qPrintable(dump.HexText(64)));
    QVERIFY(dump.HexText(100 * 1024 / 16 - 1).startsWith(QStringLiteral("?? ??")));
  }

  void emptyFileShowsEmptyPages() {
    TViewerDialog viewer;
    // An empty FAT file has no cluster, so its entry holds first cluster 0 and size 0.
    viewer.PrepareHex(*Drive, "EMPTY", 0, 0, 1);
    QCOMPARE(viewer.Hexdump1->LineCount, int64_t(0));
    viewer.PrepareText(*Drive, "EMPTY", 0, 0, 1);
    QVERIFY(viewer.RichEdit1->document()->isEmpty());
  }

  void escapeClosesEitherPage_data() {
    QTest::addColumn<bool>("hex");
    QTest::newRow("hex page") << true;
    QTest::newRow("text page") << false;
  }
  void escapeClosesEitherPage() {
    QFETCH(bool, hex);
    TViewerDialog viewer;
    if (hex) {
      viewer.PrepareHex(*Drive, "FRAG.BIN", FragFirst, uint32_t(Frag.size()), 1);
    } else {
      viewer.PrepareText(*Drive, "PLAIN.TXT", TextFirst, uint32_t(TextBytes.size()), 1);
    }
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // The cast gives both branches of the conditional one common pointer type.
    QWidget* focused = hex ? static_cast<QWidget*>(viewer.Hexdump1) : viewer.RichEdit1;
    QCOMPARE(QApplication::focusWidget(), focused);
    // Sent to the focused child rather than the dialog, so the test fails if that widget keeps
    // Escape to itself.
    QTest::keyClick(focused, Qt::Key_Escape);
    QVERIFY(!viewer.isVisible());
  }
};

QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
