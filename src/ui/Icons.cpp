// Pictures drawn by our own code, in vector strokes scaled to each size.
#include "ui/Icons.h"

#include <QDir>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

#include "views/Images.h"

namespace Icons {
namespace {

using TDraw = std::function<void(QPainter&)>;

/// Renders a drawing made on a 32 x 32 canvas at `size` pixels.
QPixmap Render(const TDraw& draw, int size) {
  // A new pixmap has undefined contents, so it is cleared to transparent before drawing. The scale
  // applies to pens, gradients and font sizes too: at 16 pixels the factor is 0.5 and a 1.2 wide
  // outline becomes 0.6 pixels.
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  draw(painter);
  return pixmap;
}

// The drawing runs once per size instead of being resampled from one picture, so edges stay sharp
// at each size. A drawing must therefore give the same result on every call and keep no state of
// its own.
QIcon MakeIcon(const TDraw& draw, std::initializer_list<int> sizes = {16, 24, 32, 48}) {
  QIcon icon;
  for (int size : sizes) icon.addPixmap(Render(draw, size));
  return icon;
}

QColor Grey(const QColor& colour) {
  // Mixes three parts grey with one part of the old colour, so a hint of the hue remains. For
  // (255, 214, 92) the grey is 209 and the result (220, 210, 179).
  const int g = qGray(colour.rgb());
  return QColor((g * 3 + colour.red()) / 4, (g * 3 + colour.green()) / 4,
                (g * 3 + colour.blue()) / 4);
}

// Painted from back to front: the rear panel with its tab, then the white sheet if open, then the
// front. Changing the order would hide the sheet or the flap. The pen set here stays in force for
// all of these shapes.
void Folder(QPainter& p, bool open, bool deleted) {
  QColor back(232, 176, 48), front(255, 214, 92), edge(176, 122, 20);
  if (deleted) back = Grey(back), front = Grey(front), edge = Grey(edge);
  p.setPen(QPen(edge, 1.2));
  QPainterPath tab;
  tab.moveTo(3, 9);
  tab.lineTo(3, 6.5);
  tab.quadTo(3, 5, 4.5, 5);
  tab.lineTo(11, 5);
  tab.lineTo(13.5, 8);
  tab.lineTo(27.5, 8);
  tab.quadTo(29, 8, 29, 9.5);
  tab.lineTo(29, 26);
  tab.lineTo(3, 26);
  tab.closeSubpath();
  p.setBrush(back);
  p.drawPath(tab);
  if (open) {
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(QRectF(6, 10, 20, 12));
    QPainterPath flap;
    // The flap leans to the right, with its top edge at y 14, below the sheet's top at 10, so a
    // strip of the sheet shows above it.
    flap.moveTo(3, 26);
    flap.lineTo(7.5, 14);
    flap.lineTo(31, 14);
    flap.lineTo(27, 26);
    flap.closeSubpath();
    QLinearGradient gradient(0, 14, 0, 26);
    gradient.setColorAt(0, front.lighter(110));
    gradient.setColorAt(1, front);
    p.setBrush(gradient);
    p.drawPath(flap);
  } else {
    // Gradient points are canvas coordinates like the shapes, so they must move along with the
    // rectangle if that is changed.
    QLinearGradient gradient(0, 11, 0, 26);
    gradient.setColorAt(0, front.lighter(112));
    gradient.setColorAt(1, front);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(3, 11, 26, 15), 1.5, 1.5);
  }
}

void Page(QPainter& p, bool deleted) {
  QColor edge = deleted ? QColor(150, 150, 150) : QColor(90, 110, 150);
  p.setPen(QPen(edge, 1.2));
  QPainterPath page;
  // The outline cuts the top right corner from (20, 3) to (26, 9). The triangle drawn later shares
  // those two points, so the fold fits only while both paths agree.
  page.moveTo(7, 3);
  page.lineTo(20, 3);
  page.lineTo(26, 9);
  page.lineTo(26, 29);
  page.lineTo(7, 29);
  page.closeSubpath();
  QLinearGradient gradient(7, 3, 26, 29);
  gradient.setColorAt(0, Qt::white);
  gradient.setColorAt(1, deleted ? QColor(225, 225, 225) : QColor(222, 232, 248));
  p.setBrush(gradient);
  p.drawPath(page);
  p.setBrush(deleted ? QColor(210, 210, 210) : QColor(196, 212, 238));
  QPainterPath corner;
  corner.moveTo(20, 3);
  corner.lineTo(20, 9);
  corner.lineTo(26, 9);
  corner.closeSubpath();
  p.drawPath(corner);
  p.setPen(QPen(deleted ? QColor(185, 185, 185) : QColor(150, 170, 205), 1.4));
  // Text lines at y 13, 17, 21 and 25; the last one stops at x 18 instead of 23, like the end of a
  // paragraph.
  for (int y = 13; y <= 25; y += 4) p.drawLine(QPointF(10, y), QPointF(y == 25 ? 18 : 23, y));
}

/// A small badge in the lower right corner: red cross, question mark or lens.
void Badge(QPainter& p, char kind) {
  // Drawn after the main picture, because it covers part of it. Any other kind draws nothing. Both
  // discs fill the square from 17 to 31, and the strokes of the cross are centred on its middle at
  // (24, 24).
  if (kind == 'x') {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 48, 40));
    p.drawEllipse(QRectF(17, 17, 14, 14));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(21, 21), QPointF(27, 27));
    p.drawLine(QPointF(27, 21), QPointF(21, 27));
  } else if (kind == '?') {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 110, 210));
    p.drawEllipse(QRectF(17, 17, 14, 14));
    p.setPen(Qt::white);
    QFont font;
    // The pixel size counts canvas units, so the painter's scale shrinks the text with the disc; a
    // point size would depend on the device resolution.
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(17, 17, 14, 14), Qt::AlignCenter, QStringLiteral("?"));
  } else if (kind == 's') {
    p.setPen(QPen(QColor(40, 60, 110), 2.6, Qt::SolidLine, Qt::RoundCap));
    // The handle goes first so that the lens, drawn next, covers its inner round end. The lens
    // fill is slightly transparent and lets the picture below show through.
    p.drawLine(QPointF(26, 26), QPointF(30.5, 30.5));
    p.setPen(QPen(QColor(40, 60, 110), 1.6));
    p.setBrush(QColor(200, 228, 255, 230));
    p.drawEllipse(QRectF(15, 15, 12, 12));
  }
}

void Recycle(QPainter& p) {
  // "Deleted": a bin.
  p.setPen(QPen(QColor(60, 90, 140), 1.2));
  QLinearGradient gradient(6, 0, 26, 0);
  gradient.setColorAt(0, QColor(170, 200, 235));
  gradient.setColorAt(0.5, QColor(235, 244, 255));
  gradient.setColorAt(1, QColor(150, 180, 225));
  p.setBrush(gradient);
  QPainterPath bin;
  // The body narrows from 18 units at the top to 14 at the bottom. Its top edge at y 9 is where
  // the lid ends, and the handle ends at 5.5 where the lid begins.
  bin.moveTo(7, 9);
  bin.lineTo(25, 9);
  bin.lineTo(23, 29);
  bin.lineTo(9, 29);
  bin.closeSubpath();
  p.drawPath(bin);
  p.setBrush(QColor(120, 150, 200));
  p.drawRoundedRect(QRectF(5, 5.5, 22, 3.5), 1.5, 1.5);
  p.drawRect(QRectF(13, 3, 6, 2.5));
  p.setPen(QPen(QColor(90, 120, 170), 1.2));
  for (double x : {12.0, 16.0, 20.0}) p.drawLine(QPointF(x, 12), QPointF(x, 26));
  Badge(p, 'x');
}

// Returns the drawing as a function and paints nothing yet; MakeIcon calls it for each size. An
// unknown index gives an empty drawing, hence a transparent icon and not a null one.
TDraw FolderDrawing(int index) {
  switch (index) {
    case ImageFolder:
      return [](QPainter& p) { Folder(p, false, false); };
    case ImageFolderOpen:
      return [](QPainter& p) { Folder(p, true, false); };
    case ImageDeletedTop:
      return [](QPainter& p) { Recycle(p); };
    case ImageLostTop:
      return [](QPainter& p) {
        Folder(p, false, false);
        Badge(p, '?');
      };
    case ImageSearchedTop:
      return [](QPainter& p) {
        Folder(p, false, false);
        Badge(p, 's');
      };
    case ImageFile:
      return [](QPainter& p) { Page(p, false); };
    case ImageDeletedFolder:
      return [](QPainter& p) {
        Folder(p, false, true);
        Badge(p, 'x');
      };
    case ImageDeletedFolderOpen:
      return [](QPainter& p) {
        Folder(p, true, true);
        Badge(p, 'x');
      };
    case ImageDeletedFile:
      return [](QPainter& p) {
        Page(p, true);
        Badge(p, 'x');
      };
    default:
      return [](QPainter&) {};
  }
}

void DiskBody(QPainter& p, const QRectF& box, const QColor& top, const QColor& bottom) {
  QLinearGradient gradient(box.topLeft(), box.bottomLeft());
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  // Pen and brush stay set after the return. Callers that draw further parts either rely on this
  // outline or must set their own.
  p.setPen(QPen(bottom.darker(160), 1.2));
  p.setBrush(gradient);
  p.drawRoundedRect(box, 3, 3);
}

TDraw DriveDrawing(int index) {
  switch (index) {
    case 0:  // removable: a memory stick
      return [](QPainter& p) {
        DiskBody(p, QRectF(4, 11, 20, 12), QColor(120, 170, 230), QColor(40, 90, 170));
        // Only the brush changes here: the plug keeps the outline pen that DiskBody left, and its
        // left edge at x 24 touches the end of the body.
        p.setBrush(QColor(210, 214, 222));
        p.drawRect(QRectF(24, 13, 5, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 160));
        p.drawRect(QRectF(7, 14, 10, 2));
      };
    case 2:  // CD-ROM
      return [](QPainter& p) {
        // Centre and radius match the disc drawn below, which spans 3 to 29, so the last colour
        // falls on its rim. The hole is painted white, not cut out.
        QRadialGradient gradient(QPointF(16, 16), 13);
        gradient.setColorAt(0, QColor(250, 250, 255));
        gradient.setColorAt(0.6, QColor(200, 215, 240));
        gradient.setColorAt(1, QColor(235, 210, 245));
        p.setPen(QPen(QColor(120, 130, 160), 1.2));
        p.setBrush(gradient);
        p.drawEllipse(QRectF(3, 3, 26, 26));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(12.5, 12.5, 7, 7));
      };
    case 3:  // network
      return [](QPainter& p) {
        DiskBody(p, QRectF(3, 6, 26, 12), QColor(200, 205, 215), QColor(130, 138, 152));
        p.setPen(QPen(QColor(60, 70, 90), 1.8));
        p.drawLine(QPointF(16, 18), QPointF(16, 25));
        p.drawLine(QPointF(6, 27), QPointF(26, 27));
      };
    // Index 1 and all unknown indices end here. The tool bar glyphs ask for 1 and depend on this
    // branch.
    default:  // fixed disk
      return [](QPainter& p) {
        DiskBody(p, QRectF(3, 9, 26, 15), QColor(215, 220, 230), QColor(140, 148, 162));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 200, 90));
        p.drawEllipse(QRectF(22, 17.5, 3.5, 3.5));
        p.setPen(QPen(QColor(110, 118, 132), 1.0));
        for (double x : {7.0, 10.0, 13.0}) p.drawLine(QPointF(x, 18), QPointF(x, 21));
      };
  }
}

// The two points must differ, since the direction is divided by their distance. From (16, 2) to
// (16, 10) the unit vector is (0, 1) and the normal (-1, 0); the head has its tip at (16, 12.5),
// 2.5 beyond the end point, and its base corners at (10.5, 4.5) and (21.5, 4.5). Leave that room
// on the canvas when choosing the end point.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
  p.setPen(QPen(colour, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  const QPointF d = to - from;
  const double length = std::hypot(d.x(), d.y());
  const QPointF u = d / length;
  const QPointF n(-u.y(), u.x());
  p.setBrush(colour);
  p.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPolygonF head{to + u * 2.5, to - u * 5.5 + n * 5.5, to - u * 5.5 - n * 5.5};
  p.drawPolygon(head);
}

TDraw GlyphDrawing(const QString& name) {
  // The name is captured by value, so the returned function does not depend on the caller's
  // string. Names are compared exactly, and one that matches nothing gets an empty drawing.
  if (name == QLatin1String("drive") || name == QLatin1String("wizard"))
    return [name](QPainter& p) {
      DriveDrawing(1)(p);
      if (name == QLatin1String("wizard")) {
        p.setPen(QPen(QColor(120, 70, 20), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 30), QPointF(20, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 40));
        p.drawEllipse(QRectF(17, 3, 8, 8));
      } else {
        Arrow(p, QPointF(16, 2), QPointF(16, 10), QColor(40, 150, 60));
      }
    };
  if (name == QLatin1String("image"))
    return [](QPainter& p) {
      Page(p, false);
      DiskBody(p, QRectF(9, 16, 18, 10), QColor(215, 220, 230), QColor(140, 148, 162));
    };
  if (name == QLatin1String("find"))
    return [](QPainter& p) {
      DriveDrawing(1)(p);
      Badge(p, 's');
    };
  if (name == QLatin1String("search"))
    return [](QPainter& p) {
      Page(p, false);
      Badge(p, 's');
    };
  if (name == QLatin1String("save"))
    return [](QPainter& p) {
      Folder(p, false, false);
      Arrow(p, QPointF(16, 2), QPointF(16, 19), QColor(40, 150, 60));
    };
  if (name == QLatin1String("up"))
    return [](QPainter& p) {
      Folder(p, false, false);
      // Runs upwards, so the head's tip lands at y 4.5, above the folder's top edge.
      Arrow(p, QPointF(16, 23), QPointF(16, 7), QColor(40, 90, 190));
    };
  if (name == QLatin1String("view"))
    return [](QPainter& p) {
      p.setPen(QPen(QColor(60, 90, 140), 1.2));
      p.setBrush(QColor(235, 242, 252));
      p.drawRoundedRect(QRectF(3, 4, 26, 24), 2, 2);
      p.setBrush(QColor(120, 160, 220));
      for (int y : {8, 15, 22}) {
        // Each row is a square of 4 units with a line at y + 2, level with its middle.
        p.drawRect(QRectF(6, y, 4, 4));
        p.drawLine(QPointF(13, y + 2), QPointF(26, y + 2));
      }
    };
  if (name == QLatin1String("help"))
    return [](QPainter& p) {
      QRadialGradient gradient(QPointF(12, 10), 18);
      gradient.setColorAt(0, QColor(120, 180, 255));
      gradient.setColorAt(1, QColor(30, 90, 200));
      p.setPen(QPen(QColor(20, 60, 150), 1.2));
      p.setBrush(gradient);
      p.drawEllipse(QRectF(3, 3, 26, 26));
      p.setPen(Qt::white);
      QFont font;
      font.setPixelSize(20);
      font.setBold(true);
      p.setFont(font);
      p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
    };
  if (name == QLatin1String("exit"))
    return [](QPainter& p) {
      p.setPen(QPen(QColor(190, 40, 40), 3.2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
      // at 120 and spanning 300 degrees it ends at 60, which leaves a gap at the top for the
      // upright stroke.
      p.drawArc(QRectF(5, 6, 22, 22), 120 * 16, 300 * 16);
      p.drawLine(QPointF(16, 3), QPointF(16, 15));
    };
  return [](QPainter&) {};
}

}  // namespace

QIcon FolderImage(int index) {
  // Each picture is drawn on first request and kept for the life of the program. The table has no
  // lock, and pixmaps belong to the GUI thread, so call this from there. Unknown indices are
  // stored too, as empty icons.
  static QHash<int, QIcon> cache;
  if (!cache.contains(index)) cache.insert(index, MakeIcon(FolderDrawing(index)));
  return cache.value(index);
}

QIcon DriveImage(int index) {
  static QHash<int, QIcon> cache;
  // Unknown indices get their own entry holding the fixed disk picture, so the number of entries
  // follows the values asked for.
  if (!cache.contains(index)) cache.insert(index, MakeIcon(DriveDrawing(index)));
  return cache.value(index);
}

QIcon ToolGlyph(const QString& name) {
  static QHash<QString, QIcon> cache;
  if (!cache.contains(name)) cache.insert(name, MakeIcon(GlyphDrawing(name)));
  return cache.value(name);
}

QIcon AppIcon() {
  // The same pictures as the desktop entry's icon (dist/icons), built in.
  static const QIcon icon = [] {
    QIcon result;
    const QDir sizes(QStringLiteral(":/icons/hicolor"));
    for (const QString& size : sizes.entryList(QDir::Dirs))
      result.addFile(sizes.filePath(size) + QStringLiteral("/apps/io.github.tolvane.Tolvane.png"));
    return result;
  }();
  return icon;
}

}  // namespace Icons
