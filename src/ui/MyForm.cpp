// The skinned dialog base: frame, title looks, title buttons and dragging.
#include "ui/MyForm.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "ui/Skin.h"

namespace {

// Paints two sets of title pictures in memory and gives a dialog its own frame and title bar that
// answers the mouse. SetTitleStyle points TitleSprites at one set, which PaintTitle reads at the
// next repaint. The button rectangles follow from the window width, and HitTest compares a press
// with them to give the code on which mousePressEvent acts. A title drag goes to the window system
// if it accepts it; otherwise Dragging and DragOffset carry the press over to mouseMoveEvent until
// a release. The pictures are pixmaps, so the GUI application object must exist before the first
// form is built.
QPixmap MakeMacTitle() {
  QPixmap pixmap(607, 20);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 0, 20);
  gradient.setColorAt(0.0, QColor(250, 250, 252));
  gradient.setColorAt(0.5, QColor(226, 229, 235));
  gradient.setColorAt(1.0, QColor(200, 205, 214));
  painter.fillRect(pixmap.rect(), gradient);
  // Faint pinstripes, the classic brushed title.
  painter.setPen(QColor(255, 255, 255, 90));
  for (int y = 1; y < 20; y += 2) painter.drawLine(0, y, 606, y);
  return pixmap;
}

// Unlike the other pictures this one needs no transparent fill first, because the opaque gradient
// covers the whole pixmap.
QPixmap MakeXPTitle() {
  QPixmap pixmap(784, 20);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 0, 20);
  gradient.setColorAt(0.0, QColor(90, 140, 230));
  gradient.setColorAt(0.45, QColor(30, 90, 210));
  gradient.setColorAt(1.0, QColor(20, 65, 180));
  painter.fillRect(pixmap.rect(), gradient);
  painter.setPen(QColor(255, 255, 255, 70));
  painter.drawLine(0, 0, 783, 0);
  return pixmap;
}

enum class TGlyph { Min, Max, Close };

QPixmap MakeMacButton(TGlyph glyph) {
  QPixmap pixmap(TMyForm::SpriteSize, TMyForm::SpriteSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor base = glyph == TGlyph::Close ? QColor(236, 95, 85)
                      : glyph == TGlyph::Min ? QColor(245, 190, 60)
                                             : QColor(98, 196, 85);
  QRadialGradient gradient(QPointF(8.0, 6.0), 10.0);
  gradient.setColorAt(0.0, base.lighter(150));
  gradient.setColorAt(1.0, base);
  painter.setPen(QPen(base.darker(140), 1.0));
  painter.setBrush(gradient);
  // The circle spans 2.5 to 16.5, so its centre is 9.5, the middle of a 19 pixel sprite; the
  // strokes below are laid out around the same point.
  painter.drawEllipse(QRectF(2.5, 2.5, 14.0, 14.0));
  painter.setPen(QPen(base.darker(230), 1.6, Qt::SolidLine, Qt::RoundCap));
  if (glyph == TGlyph::Close) {
    painter.drawLine(QPointF(7.0, 7.0), QPointF(12.0, 12.0));
    painter.drawLine(QPointF(12.0, 7.0), QPointF(7.0, 12.0));
  } else if (glyph == TGlyph::Min) {
    painter.drawLine(QPointF(6.5, 9.5), QPointF(12.5, 9.5));
  } else {
    painter.drawLine(QPointF(6.5, 9.5), QPointF(12.5, 9.5));
    painter.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 12.5));
  }
  return pixmap;
}

QPixmap MakeXPButton(TGlyph glyph) {
  QPixmap pixmap(TMyForm::SpriteSize, TMyForm::SpriteSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool close = glyph == TGlyph::Close;
  QLinearGradient gradient(0, 0, 0, TMyForm::SpriteSize);
  gradient.setColorAt(0.0, close ? QColor(235, 140, 110) : QColor(120, 170, 245));
  gradient.setColorAt(1.0, close ? QColor(200, 60, 30) : QColor(30, 90, 210));
  painter.setPen(QPen(Qt::white, 1.0));
  painter.setBrush(gradient);
  // A one pixel pen reaches half a pixel to either side of the path, so 0.5 to 18.5 fills the
  // sprite from 0 to 19 without clipping the outline.
  painter.drawRoundedRect(QRectF(0.5, 0.5, 18.0, 18.0), 3.0, 3.0);
  painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::SquareCap));
  // Without this the rectangle of the Max glyph would be filled with the gradient again instead of
  // being an outline.
  painter.setBrush(Qt::NoBrush);
  if (close) {
    painter.drawLine(QPointF(6.0, 6.0), QPointF(13.0, 13.0));
    painter.drawLine(QPointF(13.0, 6.0), QPointF(6.0, 13.0));
  } else if (glyph == TGlyph::Min) {
    painter.drawLine(QPointF(5.5, 13.0), QPointF(11.0, 13.0));
  } else {
    painter.drawRect(QRectF(5.5, 5.5, 8.0, 8.0));
  }
  return pixmap;
}

}  // namespace

// The set is built on the first call and lives until the program ends, so forms can share it and
// keep a plain pointer in TitleSprites.
const TTitleSprites& TMyForm::MacSprites() {
  static const TTitleSprites sprites{MakeMacTitle(), MakeMacButton(TGlyph::Min),
                                     MakeMacButton(TGlyph::Max), MakeMacButton(TGlyph::Close),
                                     false};
  return sprites;
}

const TTitleSprites& TMyForm::WinXPSprites() {
  static const TTitleSprites sprites{MakeXPTitle(), MakeXPButton(TGlyph::Min),
                                     MakeXPButton(TGlyph::Max), MakeXPButton(TGlyph::Close), true};
  return sprites;
}

TMyForm::TMyForm(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("MyForm"));
  // The title bar and frame are painted by us; layouts start below them.
  setContentsMargins(FrameX, Skin::CaptionHeight, FrameX, FrameY);
  setAttribute(Qt::WA_StyledBackground, false);
  SetTitleStyle(2);
}

// The style number is stored even when it picks no sprites: going from 1 to 5 keeps the WinXP set,
// and since 5 is not 0 the pictures are still drawn.
void TMyForm::SetTitleStyle(uint8_t style) {
  TitleStyle = style;
  if (style == 1)
    TitleSprites = &WinXPSprites();
  else if (style == 0 || style == 2)
    TitleSprites = &MacSprites();
  UpdateButtonRects();
  update();
}

void TMyForm::FormResize() {
  if (TitleStyle != 0) update();
}

void TMyForm::UpdateButtonRects() {
  const int w = width();
  // Here k counts button places from the right edge. At width 400, k = 1 gives x = 400 - 2 - 21 +
  // 2 = 379 and k = 2 gives 358; each rectangle is 23 wide, so neighbours share two columns.
  auto rectFor = [w](int k) {
    return QRect(w - FrameX - k * ButtonX + 2, FrameY + 2, ButtonX + 2, ButtonY - 4);
  };
  MinRect = rectFor(3);
  MaxRect = rectFor(2);
  CloseRect = rectFor(1);
}

int TMyForm::HitTest(const QPoint& point) const {
  if (point.y() >= Skin::CaptionHeight) return HitClient;
  if (TitleStyle == 0) return HitCaption;
  // The tests run from left to right and a later match replaces an earlier one, so in the shared
  // columns the button further right wins. ShowMinimize and ShowMaximize are not looked at here;
  // mousePressEvent checks them.
  int code = HitCaption;
  if (MinRect.contains(point)) code = HitMinButton;
  if (MaxRect.contains(point)) code = HitMaxButton;
  if (CloseRect.contains(point)) code = HitClose;
  return code;
}

void TMyForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintTitle(painter);
}

void TMyForm::PaintTitle(QPainter& painter) {
  UpdateButtonRects();
  const int w = width();
  const int h = height();
  // A form that is not visible, for example one rendered into a pixmap, gets the active colours.
  const bool active = isActiveWindow() || !isVisible();

  Skin::PaintBackground(painter, rect());
  const QRect caption(0, 0, w, Skin::CaptionHeight);
  Skin::FillCentreGradient(painter, caption, active ? Skin::CaptionFrom : Skin::CaptionInactiveFrom,
                           active ? Skin::CaptionTo : Skin::CaptionInactiveTo);
  painter.setPen(QColor(166, 180, 207));
  painter.drawLine(0, Skin::CaptionHeight - 1, w, Skin::CaptionHeight - 1);

  if (TitleStyle == 0 || TitleSprites == nullptr) {
    // The plain skinned caption: bold navy text.
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Skin::CaptionText);
    painter.drawText(QRect(10, 0, w - 20, Skin::CaptionHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     windowTitle());
  } else {
    // The right end of the title picture moves left for each optional button. At width 400 it is
    // 379 with Close alone, 357 with one more button and 335 with both.
    int right = w - ButtonX;
    if (ShowMinimize) right -= ButtonX + 1;
    if (ShowMaximize) right -= ButtonX + 1;
    painter.drawPixmap(QRect(QPoint(5, 2), QPoint(right, 25)), TitleSprites->Title);

    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    font.setBold(true);
    painter.setFont(font);
    const QRect textRect(8, 5, right - 12, 20);
    painter.setPen(TitleSprites->Navy ? Skin::Navy : QColor(Qt::white));
    // The shadow goes first, one pixel down and to the right, so that the text drawn next lies on
    // top of it.
    painter.drawText(textRect.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
    painter.setPen(TitleSprites->Navy ? QColor(Qt::white) : QColor(Qt::black));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, windowTitle());

    // Each button has a fixed place whether or not its neighbours are shown: at width 400 they
    // start at 335, 356 and 377.
    if (ShowMinimize) painter.drawPixmap(w - 3 * ButtonX - 2, 4, TitleSprites->Min);
    if (ShowMaximize) painter.drawPixmap(w - 2 * ButtonX - 2, 4, TitleSprites->Max);
    painter.drawPixmap(w - ButtonX - 2, 4, TitleSprites->Close);
  }

  painter.setPen(QPen(active ? Skin::Border : Skin::BorderInactive, Skin::BorderWidth));
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the path, so insetting by half its width keeps the whole border inside
  // the window. It is drawn last to lie over the background and caption.
  painter.drawRect(QRectF(0.5 * Skin::BorderWidth, 0.5 * Skin::BorderWidth, w - Skin::BorderWidth,
                          h - Skin::BorderWidth));
}

void TMyForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QDialog::mousePressEvent(event);
    return;
  }
  const QPoint point = event->position().toPoint();
  switch (HitTest(point)) {
    case HitMinButton:
      // A hidden button's area is neither caption nor button.
      if (ShowMinimize) {
        update();
        // Adding the flag keeps a maximized state, whereas the exclusive or used for the maximize
        // button switches that state on and off.
        setWindowState(windowState() | Qt::WindowMinimized);
      }
      return;
    case HitMaxButton:
      if (ShowMaximize) {
        setFocus();
        setWindowState(windowState() ^ Qt::WindowMaximized);
        update();
      }
      return;
    case HitClose:
      setFocus();
      // QDialog turns a close into a reject, so a running exec() returns Rejected.
      close();
      return;
    case HitCaption:
      // If the window system takes over the move, Dragging stays false and mouseMoveEvent does not
      // move the form as well.
      if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
      Dragging = true;
      // The offset from the window corner to the pointer stays constant during a drag: a press at
      // (530, 210) on a form at (500, 200) gives (30, 10), and a pointer at (600, 300) then puts
      // the form at (570, 290).
      DragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
      return;
    default:
      QDialog::mousePressEvent(event);
  }
}

void TMyForm::mouseMoveEvent(QMouseEvent* event) {
  // The button state is checked too, so a drag whose release never arrived does not go on with no
  // button held.
  if (Dragging && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - DragOffset);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void TMyForm::mouseReleaseEvent(QMouseEvent* event) {
  Dragging = false;
  QDialog::mouseReleaseEvent(event);
}

// PaintTitle reads the title text and the activation state only while painting, so a change in
// either has to request a repaint.
void TMyForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ActivationChange)
    update(QRect(0, 0, width(), Skin::CaptionHeight + 1));
}

// Keeps the hit rectangles in step with the new width without waiting for the next paint.
void TMyForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  UpdateButtonRects();
}
