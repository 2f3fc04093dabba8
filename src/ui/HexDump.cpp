// The hex dump control: layout from the font and width, block reads, painting
// of the visible line slots only, and the line-based scroll bar.
#include "ui/HexDump.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "diskfs/Stream.h"
#include "frontend/rtf/RtfReader.h"

// Shows the bytes of a source as lines of offset, hex pairs and characters. SetSource takes the
// size once, and UpdateLayout derives bytes per line and line count from the font and viewport.
// Keys and clicks move the current line, while the wheel and scroll bar move the top line; both
// end in SetTopLine, the one place that scrolls the picture. Painting and the text methods fetch
// bytes through ByteAt, which keeps a single cached block. Sources are not owned, except for the
// wrapper SetStream makes, so one must outlive its use here.
int64_t TFATStreamSource::Size() {
  return Stream.GetSize();
}

// Returns the bytes gathered before the first read that yields nothing, so a short count marks
// where the unreadable part begins.
int32_t TFATStreamSource::ReadAt(int64_t offset, uint8_t* buffer, int32_t count) {
  Stream.Seek(offset, TFATStream::FromBeginning);
  int32_t total = 0;
  // The stream may deliver less after a failed sector; the rest is asked for again.
  while (total < count) {
    const int32_t got = Stream.Read(buffer + total, count - total);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

// Counts each call, refused ones too. With 100 bytes of which 40 are readable, a request for 2048
// at offset 32 ends at 40 and returns 8.
int32_t TBytesHexSource::ReadAt(int64_t offset, uint8_t* buffer, int32_t count) {
  ++ReadCount;
  const int64_t end = std::min<int64_t>(int64_t(Bytes.size()), ReadableBytes);
  if (offset < 0 || offset >= end || count <= 0) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, end - offset));
  std::copy_n(Bytes.begin() + offset, n, buffer);
  return n;
}

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// The character a byte stands for in the character column: code page 1252,
// with a dot for bytes that have no printable character.
QChar DumpChar(uint8_t value) {
  const uint32_t code = Rtf::Cp1252ToUnicode(value);
  // The ranges test the Unicode code, not the byte: 0x80 is the euro sign, U+20AC, and stays,
  // while 0xA0 (no-break space) and 0xAD (soft hyphen) become dots.
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0xA0) || code == 0xAD)
    return QLatin1Char('.');
  return QChar(static_cast<char16_t>(code));
}

}  // namespace

THexDump::THexDump(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("Hexdump1"));
  setFrameShape(QFrame::StyledPanel);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(false);
  // We paint every pixel; an opaque viewport lets a one-line scroll move pixels.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  verticalScrollBar()->setRange(0, ScrollMax);
  verticalScrollBar()->setSingleStep(1);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &THexDump::ScrollBarAction);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(9);
  setFont(fixed);
  // Called outright so that the line and cell sizes are set even if setFont found the same font
  // and reported no change.
  FontChanged();
}

THexDump::~THexDump() = default;

void THexDump::SetStream(TFATStream* stream) {
  if (stream == nullptr) {
    SetSource(nullptr);
    StreamSource.reset();
    return;
  }
  // The new wrapper is attached before the old one is replaced, so Source does not point at a
  // freed object in between. The branch for no stream keeps the same order: detach first, then
  // free.
  auto source = std::make_unique<TFATStreamSource>(*stream);
  SetSource(source.get());
  StreamSource = std::move(source);
}

void THexDump::SetSource(IHexDumpSource* source) {
  Source = source;
  HasData = source != nullptr;
  DataSize = HasData ? std::max<int64_t>(0, source->Size()) : 0;
  // No block starts at -1, so the next ByteAt must read. Without this, bytes cached from the
  // previous source would appear in the new dump.
  BlockStart = -1;
  BlockValid = 0;
  CurrentLine = 0;
  TopLine = 0;
  UpdateLayout();
  viewport()->update();
}

void THexDump::FontChanged() {
  const QFontMetrics metrics(font());
  LineHeight = metrics.height() + 2;
  CharWidth = metrics.horizontalAdvance(QLatin1Char('D')) + 1;
  UpdateLayout();
  viewport()->update();
}

// Each byte takes three cells in the hex column and one in the character column. A 500 pixel
// viewport with 8 pixel cells has 62 cells; less 10 for the address that leaves 52, so 13 bytes
// fit. 1000 bytes then make 76 full lines and one of 12. VisibleLines counts the partly visible
// slot at the bottom as well. The guard covers a resize that arrives before the font is measured.
void THexDump::UpdateLayout() {
  if (LineHeight < 1 || CharWidth < 1) return;
  VisibleLines = viewport()->height() / LineHeight + 1;
  int cells = viewport()->width() / CharWidth;
  if (ShowAddress) cells -= 10;
  BytesPerLine = std::clamp(ShowCharacters ? cells / 4 : cells / 3, 1, 16);
  LineCount = DataSize / BytesPerLine + (DataSize % BytesPerLine != 0 ? 1 : 0);
  UpdateScrollRange();
}

void THexDump::UpdateScrollRange() {
  ScrollFactor = double(LineCount) / 65536.0;
  QScrollBar* bar = verticalScrollBar();
  Scrolling = true;
  bar->setRange(0, ScrollMax);
  // The thumb shows roughly the visible share of the dump.
  const double share = LineCount > 0 ? double(VisibleLines) / double(LineCount) : 1.0;
  bar->setPageStep(std::clamp(int(share * 65536.0), 1, ScrollMax));
  bar->setSliderPosition(ScrollPositionOf(TopLine));
  Scrolling = false;
}

int THexDump::ScrollPositionOf(int64_t line) const {
  if (ScrollFactor <= 0) return 0;
  return static_cast<int>(
      std::clamp<double>(std::nearbyint(double(line) / ScrollFactor), 0, ScrollMax));
}

int64_t THexDump::LineOfScrollPosition(int position) const {
  return static_cast<int64_t>(std::nearbyint(double(position) * ScrollFactor));
}

void THexDump::SetTopLine(int64_t line) {
  if (line == TopLine) return;
  line = std::max<int64_t>(0, std::min(line, LineCount - 1));
  const int64_t moved = line - TopLine;
  if (moved == 0) return;
  TopLine = line;
  Scrolling = true;
  verticalScrollBar()->setSliderPosition(ScrollPositionOf(TopLine));
  Scrolling = false;
  // One line: move the pixels and let only the uncovered slot be painted.
  if (moved == 1 || moved == -1) {
    viewport()->scroll(0, int(-moved) * LineHeight);
  } else {
    viewport()->update();
  }
}

// No mark is painted for the current line, so a change needs no repaint unless the view has to
// scroll.
void THexDump::SetCurrentLine(int64_t line) {
  if (line == CurrentLine) return;
  CurrentLine = std::max<int64_t>(0, std::min(line, LineCount - 1));
  EnsureCurrentVisible();
}

void THexDump::EnsureCurrentVisible() {
  if (CurrentLine < TopLine) {
    SetTopLine(CurrentLine);
  } else if (CurrentLine >= TopLine + VisibleLines - 1) {
    SetTopLine(CurrentLine - VisibleLines + 2);
  }
}

// Qt has already moved the slider position when this runs, but has not yet made it the value, so
// the position set here is the one that takes effect.
void THexDump::ScrollBarAction(int action) {
  if (Scrolling) return;
  QScrollBar* bar = verticalScrollBar();
  if (!HasData) {
    bar->setSliderPosition(ScrollPositionOf(TopLine));
    return;
  }
  int64_t top = TopLine;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      top = TopLine - 1;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      top = TopLine + 1;
      break;
    case QAbstractSlider::SliderPageStepSub:
      // A page is one line less than the slot count, which leaves out the slot that may be cut
      // off.
      top = TopLine - VisibleLines + 1;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      top = TopLine + VisibleLines - 1;
      break;
    case QAbstractSlider::SliderMove:
      top = LineOfScrollPosition(bar->sliderPosition());
      break;
    default:
      break;
  }
  const int thumb = bar->sliderPosition();
  SetTopLine(top);
  // While the thumb is dragged it stays under the mouse; otherwise it shows the top line.
  Scrolling = true;
  bar->setSliderPosition(action == QAbstractSlider::SliderMove ? thumb : ScrollPositionOf(TopLine));
  Scrolling = false;
}

void THexDump::scrollContentsBy(int, int) {
  // The contents follow `TopLine`, which the scroll bar actions set.
}

bool THexDump::ByteAt(int64_t offset, uint8_t& value) {
  if (Source == nullptr || offset < 0 || offset >= DataSize) return false;
  const int64_t start = offset - offset % BlockSize;
  // Offset 5000 lies in the block at 4096, index 904. BlockStart is set even when the read fails,
  // so a bad block is asked for once and not again for each of its bytes while it stays cached.
  if (start != BlockStart) {
    Block.fill(0);
    BlockValid = std::clamp(Source->ReadAt(start, Block.data(), BlockSize), 0, BlockSize);
    BlockStart = start;
  }
  const auto index = static_cast<int32_t>(offset - start);
  value = Block[size_t(index)];
  return index < BlockValid;
}

int THexDump::BytesOnLine(int64_t line) const {
  if (line < 0 || line >= LineCount) return 0;
  if (line == LineCount - 1 && DataSize % BytesPerLine != 0) return int(DataSize % BytesPerLine);
  return BytesPerLine;
}

QString THexDump::AddressText(int64_t line) const {
  return QString::asprintf("%8llXh", static_cast<unsigned long long>(line * BytesPerLine));
}

QString THexDump::HexText(int64_t line) {
  QString text;
  const int n = BytesOnLine(line);
  for (int i = 0; i < n; ++i) {
    uint8_t value = 0;
    if (i > 0) text += QLatin1Char(' ');
    if (ByteAt(line * BytesPerLine + i, value)) {
      text += QLatin1Char(HexDigits[value >> 4]);
      text += QLatin1Char(HexDigits[value & 15]);
    } else {
      text += QStringLiteral("??");
    }
  }
  return text;
}

QString THexDump::CharText(int64_t line) {
  QString text;
  const int n = BytesOnLine(line);
  for (int i = 0; i < n; ++i) {
    uint8_t value = 0;
    text += ByteAt(line * BytesPerLine + i, value) ? DumpChar(value) : QLatin1Char(' ');
  }
  return text;
}

void THexDump::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QRect area = event->rect();
  // The viewport is declared opaque, so Qt clears nothing beforehand; the background must be
  // filled even when there is no data.
  painter.fillRect(area, Background);
  if (!HasData || LineHeight < 1) return;
  const int addressWidth = AddressWidth();
  const int charStart = BytesPerLine * 3 * CharWidth + addressWidth;
  const int ascent = QFontMetrics(font()).ascent() + 1;
  // Faint rules between the columns.
  painter.setPen(QColor(222, 226, 234));
  if (ShowAddress)
    painter.drawLine(addressWidth - CharWidth / 2, area.top(), addressWidth - CharWidth / 2,
                     area.bottom());
  if (ShowCharacters)
    painter.drawLine(charStart - CharWidth / 2, area.top(), charStart - CharWidth / 2,
                     area.bottom());
  // Slots outside the damaged area are skipped, which makes a one-line scroll cheap in block reads
  // as well as in drawing.
  const int firstSlot = std::max(0, area.top() / LineHeight);
  const int lastSlot = std::min(VisibleLines - 1, area.bottom() / LineHeight);
  for (int slot = firstSlot; slot <= lastSlot; ++slot) {
    const int64_t line = TopLine + slot;
    if (line >= LineCount) break;
    const int y = slot * LineHeight;
    const int baseline = y + ascent;
    if (ShowAddress) {
      painter.setPen(Colors[0]);
      painter.drawText(1, baseline, AddressText(line));
    }
    const int n = BytesOnLine(line);
    const int64_t first = line * BytesPerLine;
    for (int i = 0; i < n; ++i) {
      uint8_t value = 0;
      const bool readable = ByteAt(first + i, value);
      char pair[3] = {'?', '?', 0};
      if (readable) {
        pair[0] = HexDigits[value >> 4];
        pair[1] = HexDigits[value & 15];
      }
      painter.setPen(Colors[1]);
      // Each pair is placed by its cell and not by the width of the text before it, so columns
      // stay aligned whatever the glyph widths.
      painter.drawText(addressWidth + i * 3 * CharWidth, baseline, QString::fromLatin1(pair));
      if (ShowCharacters && readable) {
        painter.setPen(Colors[2]);
        painter.drawText(charStart + i * CharWidth, baseline, QString(DumpChar(value)));
      }
    }
  }
}

void THexDump::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateLayout();
  viewport()->update();
}

void THexDump::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) FontChanged();
}

void THexDump::keyPressEvent(QKeyEvent* event) {
  if (!HasData) {
    event->ignore();
    return;
  }
  // Targets may lie beyond either end, since SetCurrentLine clamps them. Left and Right are
  // accepted without effect; other keys are passed on through ignore.
  switch (event->key()) {
    case Qt::Key_Up:
      SetCurrentLine(CurrentLine - 1);
      break;
    case Qt::Key_Down:
      SetCurrentLine(CurrentLine + 1);
      break;
    case Qt::Key_PageUp:
      SetCurrentLine(CurrentLine - VisibleLines);
      break;
    case Qt::Key_PageDown:
      SetCurrentLine(CurrentLine + VisibleLines);
      break;
    case Qt::Key_Home:
      SetCurrentLine(0);
      break;
    case Qt::Key_End:
      SetCurrentLine(LineCount - 1);
      break;
    case Qt::Key_Left:
    case Qt::Key_Right:
      break;
    default:
      event->ignore();
      return;
  }
  event->accept();
}

void THexDump::mousePressEvent(QMouseEvent* event) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  if (HasData && event->button() == Qt::LeftButton && LineHeight > 0) {
    // A click below the last line selects the last line through the same clamp.
    SetCurrentLine(int64_t(event->position().y()) / LineHeight + TopLine);
  }
  event->accept();
}

void THexDump::wheelEvent(QWheelEvent* event) {
  if (!HasData) return;
  const int notches = event->angleDelta().y() / 120;
  // Qt reports 120 units for a usual wheel notch, and each notch moves three lines. The current
  // line stays where it is, even if it leaves the view.
  if (notches != 0) SetTopLine(std::max<int64_t>(0, TopLine - int64_t(notches) * 3));
  event->accept();
}

void THexDump::SetShowAddress(bool value) {
  if (value == ShowAddress) return;
  ShowAddress = value;
  viewport()->update();
}

void THexDump::SetShowCharacters(bool value) {
  if (value == ShowCharacters) return;
  ShowCharacters = value;
  viewport()->update();
}

void THexDump::SetColor(int index, const QColor& color) {
  if (index < 0 || index > 2 || Colors[index] == color) return;
  Colors[index] = color;
  viewport()->update();
}

QColor THexDump::GetColor(int index) const {
  return index >= 0 && index <= 2 ? Colors[index] : QColor();
}

void THexDump::SetBackgroundColor(const QColor& color) {
  Background = color;
  viewport()->update();
}
