// The skinned dialog base: a frameless window that draws its own frame and
// title bar (title picture, caption with a shadow, close and optional minimize
// and maximize buttons), answers clicks on them and moves when the title is dragged.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <cstdint>

/// The pictures of one title look, drawn by our own code.
struct TTitleSprites {
  QPixmap Title;  // stretched across the caption area
  QPixmap Min, Max, Close;
  bool Navy = false;  // WinXP look: white text over a navy shadow
};

class TMyForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMyForm(QWidget* parent = nullptr);

  /// Hit-test codes of the title buttons, as the window system numbers them.
  static constexpr int HitClient = 1;
  static constexpr int HitCaption = 2;
  static constexpr int HitMinButton = 18;
  static constexpr int HitMaxButton = 19;
  static constexpr int HitClose = 20;

  /// Metrics of the frame and the title buttons, in pixels.
  static constexpr int FrameX = 2;
  static constexpr int FrameY = 2;
  static constexpr int ButtonX = 21;
  static constexpr int ButtonY = 21;
  static constexpr int SpriteSize = 19;

  /// 0: own title drawing off (the plain skinned caption); 1: WinXP look;
  /// 2: Mac look; other values keep the sprites last chosen. Redraws the title.
  void SetTitleStyle(uint8_t style);
  /// Redraws the title when a style is set.
  void FormResize();
  /// Recomputes the three hit rectangles for the current width.
  void UpdateButtonRects();
  /// Hit-test code of a point in window coordinates (`HitClose`, ...).
  int HitTest(const QPoint& point) const;

  bool ShowMinimize = false;
  bool ShowMaximize = false;
  uint8_t TitleStyle = 0;
  const TTitleSprites* TitleSprites = nullptr;
  QRect MinRect, MaxRect, CloseRect;

  /// The Mac and WinXP sprite sets (built once).
  static const TTitleSprites& MacSprites();
  static const TTitleSprites& WinXPSprites();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  /// Draws frame, caption and buttons.
  void PaintTitle(QPainter& painter);

 private:
  bool Dragging = false;
  QPoint DragOffset;
};
