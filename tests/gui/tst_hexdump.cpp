// The hex dump control: layout from the width, the last short line, keys and
// the thumb over a long dump, unreadable bytes and the one-block read cache.
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "ui/HexDump.h"

namespace {

// Byte i holds the low eight bits of i, so the pattern repeats after 256 bytes and the expected
// text follows from the offset alone: offset 96 holds 60h, the backquote.
std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

}  // namespace

// Each test builds its own dump, gives it a source where it needs data and then fixes the size in
// cells, because the line and byte counts asserted here depend on the client area.
class TestHexDump : public QObject {
  Q_OBJECT

 private:
  /// Resizes `dump` so that its client area is `cells` characters wide (and a
  /// half) and holds `visible` line slots (the last one cut off).
  static void SetClientCells(THexDump& dump, int cells, int visible = 20) {
    // Shown before measuring, so that the frame and the scroll bar already take their real share
    // of the widget's size.
    dump.show();
    const int extraWidth = dump.width() - dump.viewport()->width();
    const int extraHeight = dump.height() - dump.viewport()->height();
    // The spare half cell keeps rounding from losing a column. With 20 slots the height is 19.5
    // lines: 19 whole ones and one cut off.
    dump.resize(cells * dump.CharWidth + dump.CharWidth / 2 + extraWidth,
                (visible - 1) * dump.LineHeight + dump.LineHeight / 2 + extraHeight);
    QCoreApplication::processEvents();
  }

 private slots:
  void shortLastLine() {
    THexDump dump;
    TBytesHexSource source(Counting(100));
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4);
    QCOMPARE(dump.BytesPerLine, 16);
    QCOMPARE(dump.LineCount, int64_t(7));
    QCOMPARE(dump.BytesOnLine(6), 4);
    QCOMPARE(dump.AddressText(6), QStringLiteral("      60h"));
    QCOMPARE(dump.HexText(6), QStringLiteral("60 61 62 63"));
    QCOMPARE(dump.CharText(6), QStringLiteral("`abc"));
    QCOMPARE(dump.BytesOnLine(7), 0);
  }

  void lineCounts_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<int>("lastBytes");
    QTest::newRow("exactly two lines") << 32 << qint64(2) << 16;
    QTest::newRow("empty") << 0 << qint64(0) << 0;
    QTest::newRow("one byte") << 1 << qint64(1) << 1;
  }
  void lineCounts() {
    QFETCH(int, size);
    QFETCH(qint64, lines);
    QFETCH(int, lastBytes);
    THexDump dump;
    TBytesHexSource source(Counting(size_t(size)));
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4);
    QCOMPARE(dump.LineCount, lines);
    // For the empty source this asks for line -1, which must give 0 bytes just as a line past the
    // end does.
    QCOMPARE(dump.BytesOnLine(lines - 1), lastBytes);
  }

  void bytesPerLineFollowsWidthAndColumns() {
    THexDump dump;
    TBytesHexSource source(Counting(4096));
    dump.SetSource(&source);
    SetClientCells(dump, 3);
    QCOMPARE(dump.BytesPerLine, 1);  // too narrow for one byte: still one
    SetClientCells(dump, 400);
    QCOMPARE(dump.BytesPerLine, 16);  // never more than 16
    // (58 - 10) / 4 = 12 bytes while the characters are shown.
    SetClientCells(dump, 10 + 48);
    QCOMPARE(dump.BytesPerLine, 12);
    // Hiding the characters repaints, but the layout changes only at the next resize.
    dump.SetShowCharacters(false);
    QCOMPARE(dump.BytesPerLine, 12);
    // Without characters a byte takes 3 cells, so 48 cells hold 16 bytes. The extra cell makes the
    // size really change: Qt sends no resize event for an unchanged size, and the old layout would
    // stay.
    SetClientCells(dump, 10 + 48 + 1);
    QCOMPARE(dump.BytesPerLine, 16);
    QCOMPARE(dump.LineCount, int64_t(256));
  }

  void endAndHomeOnLongDump() {
    THexDump dump;
    TBytesHexSource source(Counting(16000));
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4, 20);
    QCOMPARE(dump.VisibleLines, 20);
    QCOMPARE(dump.LineCount, int64_t(1000));
    QTest::keyClick(&dump, Qt::Key_End);
    QCOMPARE(dump.CurrentLine, int64_t(999));
    // 19 lines fit whole, so the last line is fully visible when the top is 999 - 19 + 1 = 981.
    QCOMPARE(dump.TopLine, int64_t(981));
    QCOMPARE(dump.verticalScrollBar()->value(), dump.ScrollPositionOf(981));
    QTest::keyClick(&dump, Qt::Key_Down);  // beyond the end: clamped, nothing moves
    QCOMPARE(dump.CurrentLine, int64_t(999));
    QTest::keyClick(&dump, Qt::Key_PageUp);
    QCOMPARE(dump.CurrentLine, int64_t(979));
    QCOMPARE(dump.TopLine, int64_t(979));
    QTest::keyClick(&dump, Qt::Key_Home);
    QCOMPARE(dump.CurrentLine, int64_t(0));
    QCOMPARE(dump.TopLine, int64_t(0));
    QTest::keyClick(&dump, Qt::Key_PageDown);
    QCOMPARE(dump.CurrentLine, int64_t(20));
    QCOMPARE(dump.TopLine, int64_t(2));  // the current line is the last whole one
  }

  void thumbAndScrollActions() {
    THexDump dump;
    TBytesHexSource source(Counting(16000));
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4, 20);
    QScrollBar* bar = dump.verticalScrollBar();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 65535);
    bar->setSliderPosition(32768);  // tracking: a thumb move
    // The bar keeps a fixed range of 65536 positions whatever the length, and the thumb is scaled
    // to lines: 32768 x 1000 / 65536 = 500.
    QCOMPARE(dump.TopLine, int64_t(500));
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(dump.TopLine, int64_t(501));
    // A step moves by one line, not by one bar position; the bar is then set to the position of
    // the new top line.
    QCOMPARE(bar->value(), dump.ScrollPositionOf(501));
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(dump.TopLine, int64_t(501 - 20 + 1));
    bar->setSliderPosition(65535);
    // The thumb can bring the last line to the top, whereas the End key stops at 981.
    QCOMPARE(dump.TopLine, int64_t(999));  // 65535 x 1000 / 65536 rounds to the last line
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(dump.TopLine, int64_t(999));
  }

  void clickSetsCurrentLine() {
    THexDump dump;
    TBytesHexSource source(Counting(16000));
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4, 20);
    dump.SetTopLine(100);
    // The click goes to the viewport, which receives a scroll area's mouse events. Its y lies in
    // slot 3, and 100 + 3 = 103.
    QTest::mouseClick(dump.viewport(), Qt::LeftButton, {}, QPoint(20, 3 * dump.LineHeight + 2));
    QCOMPARE(dump.CurrentLine, int64_t(103));
    QVERIFY(dump.hasFocus());
  }

  void withoutDataNothingMoves() {
    THexDump dump;
    SetClientCells(dump, 10 + 16 * 4, 20);
    // With no lines, the last line would be -1; the position must stay at 0.
    QTest::keyClick(&dump, Qt::Key_End);
    dump.verticalScrollBar()->setSliderPosition(40000);
    QCOMPARE(dump.TopLine, int64_t(0));
    QCOMPARE(dump.CurrentLine, int64_t(0));
    QCOMPARE(dump.LineCount, int64_t(0));
  }

  void unreadableBytesShowQuestionMarks() {
    THexDump dump;
    TBytesHexSource source(Counting(32));
    source.ReadableBytes = 10;
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4);
    QCOMPARE(dump.HexText(0), QStringLiteral("00 01 02 03 04 05 06 07 08 09 ?? ?? ?? ?? ?? ??"));
    QCOMPARE(dump.HexText(1), QStringLiteral("?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??"));
    // Control bytes show as dots so that every byte keeps its cell.
    QCOMPARE(dump.CharText(0).left(3), QStringLiteral("..."));
  }

  void scrollingLineByLineReadsEachBlockOnce() {
    THexDump dump;
    TBytesHexSource source(Counting(64 * 1024));
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4, 20);
    // Reset here so that the reads made by the first layout and painting do not count.
    source.ReadCount = 0;
    // 4096 lines are passed. The bound below allows 66 reads, two for each of the 32 blocks and
    // two spare, so a read per line would fail by far.
    for (int64_t line = 0; line + 20 < dump.LineCount; ++line) {
      dump.SetTopLine(line);
      QCoreApplication::processEvents();  // paints the uncovered slot
      QCOMPARE(dump.HexText(line + 19).left(2),
               QString::asprintf("%02X", unsigned(((line + 19) * 16) & 0xFF)));
    }
    // Moving by one line paints one slot: one read per 2048-byte block.
    QVERIFY2(source.ReadCount <= 2 * (64 * 1024 / 2048) + 2,
             qPrintable(QString::number(source.ReadCount)));
  }

  void fourGigabyteDumpKeepsOffsets() {
    // A source that claims 4 GiB - 1 and answers from a formula.
    class TLargeSource : public IHexDumpSource {
     public:
      int64_t Size() override { return 0xFFFFFFFFll; }
      int32_t ReadAt(int64_t offset, uint8_t* buffer, int32_t count) override {
        const int64_t n = std::min<int64_t>(count, Size() - offset);
        // The top byte of the offset is the content, so an offset cut short on its way to the
        // source would show a wrong value.
        for (int64_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>((offset + i) >> 24);
        return int32_t(n);
      }
    } source;
    THexDump dump;
    dump.SetSource(&source);
    SetClientCells(dump, 10 + 16 * 4, 20);
    // 4294967295 bytes make 268435456 lines. The last one starts at FFFFFFF0h and lacks one byte
    // of 16, hence the 15 below.
    QCOMPARE(dump.LineCount, int64_t(0x10000000));
    QTest::keyClick(&dump, Qt::Key_End);
    QCOMPARE(dump.CurrentLine, int64_t(0x0FFFFFFF));
    QCOMPARE(dump.AddressText(dump.CurrentLine), QStringLiteral("FFFFFFF0h"));
    QCOMPARE(dump.BytesOnLine(dump.CurrentLine), 15);
    QCOMPARE(dump.HexText(dump.CurrentLine).left(2), QStringLiteral("FF"));
    // One bar position stands for 4096 lines here, so a top line just 18 above the last still
    // falls on the last position.
    QCOMPARE(dump.verticalScrollBar()->value(), 65535);
  }
};

// Supplies main with a QApplication. The moc output is included after it because the Q_OBJECT
// class is declared in a source file, not in a header.
QTEST_MAIN(TestHexDump)
#include "tst_hexdump.moc"
