// The program's look: gradients, palette and style sheet.
#include "ui/Skin.h"

#include <QApplication>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace Skin {

// Paints the vertical background gradient and gives the application its style, palette and style
// sheet. The sheet comes from a compiled-in resource, and InstallApplicationStyle applies all
// three in order.
void FillCentreGradient(QPainter& painter, const QRect& rect, const QColor& centre,
                        const QColor& edge) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  gradient.setColorAt(0.0, edge);
  gradient.setColorAt(0.5, centre);
  gradient.setColorAt(1.0, edge);
  painter.fillRect(rect, gradient);
}

void PaintBackground(QPainter& painter, const QRect& rect) {
  FillCentreGradient(painter, rect, BackgroundFrom, BackgroundTo);
}

QString StyleSheet() {
  QFile file(QStringLiteral(":/resources/tolvane.qss"));
  // Without the resource the sheet is empty, and the style and palette still apply.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

void InstallApplicationStyle(QApplication& app) {
  // The factory returns null for an unknown style, in which case the current one stays. The
  // application takes ownership.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  // Starts from the active style's palette, so the style must be set first.
  QPalette palette = app.style()->standardPalette();
  palette.setColor(QPalette::Window, BackgroundTo);
  palette.setColor(QPalette::Button, QColor(236, 241, 250));
  palette.setColor(QPalette::Highlight, QColor(49, 106, 197));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  palette.setColor(QPalette::ToolTipText, Qt::black);
  app.setPalette(palette);
  app.setStyleSheet(StyleSheet());
}

}  // namespace Skin
