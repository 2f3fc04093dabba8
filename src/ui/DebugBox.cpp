// The debug log window.
#include "ui/DebugBox.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

// Shows the shared log in a small list window that stays on top, in one corner of the primary
// screen. The constructor replays the lines the log already holds and then registers as a sink, so
// later lines arrive through LineAdded. AddLine leaves the list alone and hands its text to the
// log. Size, corner and caption are kept in fields, and SetVisible applies size and corner again
// before showing.
TDebugBox::TDebugBox(QObject* parent) : QObject(parent) {
  Form = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
  Form->setObjectName(QStringLiteral("DebugBox"));
  Form->setWindowTitle(CaptionText);
  ListBox = new QListWidget(Form.get());
  ListBox->setObjectName(QStringLiteral("ListBox"));
  ListBox->setUniformItemSizes(true);
  QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  font.setPointSize(7);
  ListBox->setFont(font);
  auto* layout = new QVBoxLayout(Form.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ListBox);
  Form->resize(W, H);
  for (const std::string& line : DebugLog().Lines()) LineAdded(line);
  DebugLog().AddSink(this);
}

TDebugBox::~TDebugBox() {
  // Runs before the members go, so the log never keeps a pointer to a sink whose list is gone.
  DebugLog().RemoveSink(this);
}

void TDebugBox::SetCaption(const QString& caption) {
  CaptionText = caption;
  Form->setWindowTitle(caption);
}

void TDebugBox::SetPosition(TPositions position) {
  Pos = position;
  ApplyPosition();
}

void TDebugBox::ApplyPosition() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  // Right and bottom corners depend on the window's size: on a screen 1920 wide starting at 0, a
  // window 250 wide goes to 1670.
  const int left = (Pos == TPositions::poTopLeft || Pos == TPositions::poBottomLeft)
                       ? area.left()
                       : area.left() + area.width() - Form->width();
  const int top = (Pos == TPositions::poTopLeft || Pos == TPositions::poTopRight)
                      ? area.top()
                      : area.top() + area.height() - Form->height();
  Form->move(left, top);
}

void TDebugBox::SetVisible(bool visible) {
  IsVisible = visible;
  if (!visible) {
    Form->hide();
    return;
  }
  // Undoes any resizing by hand; the size comes first because the corner is computed from it.
  SetWidth(W);
  SetHeight(H);
  ApplyPosition();
  Form->show();
}

void TDebugBox::SetWidth(int width) {
  W = width;
  Form->resize(W, Form->height());
  ApplyPosition();
}

void TDebugBox::SetHeight(int height) {
  H = height;
  Form->resize(Form->width(), H);
  ApplyPosition();
}

void TDebugBox::SetTimeStamp(bool timeStamp) {
  DebugLog().TimeStamp = timeStamp;
}

bool TDebugBox::TimeStamp() const {
  return DebugLog().TimeStamp;
}

void TDebugBox::AddLine(const QString& text) {
  DebugLog().AddLine(text.toStdString());
}

void TDebugBox::LineAdded(const std::string& line) {
  QString text = QString::fromStdString(line);
  // Hex dump rows end with a line feed; the list shows one row per entry anyway.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  ListBox->addItem(text);
  // The list follows the log's cap: past it by a tenth, it is filled again from
  // the log, which has dropped its oldest lines by then.
  const size_t cap = DebugLog().MaxLines;
  // The slack avoids a refill on every line: with a cap of 1000 it happens at 1102 rows.
  if (static_cast<size_t>(ListBox->count()) > cap + cap / 10 + 1) {
    ListBox->clear();
    QStringList lines;
    for (const std::string& kept : DebugLog().Lines()) {
      QString row = QString::fromStdString(kept);
      if (row.endsWith(QLatin1Char('\n'))) row.chop(1);
      lines.append(row);
    }
    ListBox->addItems(lines);
  }
  ListBox->setCurrentRow(ListBox->count() - 1);
}
