// The look shared by every window: frame and caption colours, background
// gradients, and the application's palette and style sheet.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QApplication;
class QPainter;

namespace Skin {

inline const QColor CaptionText{31, 51, 107};
inline const QColor Border{114, 142, 184};
inline const QColor BorderInactive{166, 180, 207};
inline const QColor CaptionFrom{207, 215, 236};
inline const QColor CaptionTo{253, 255, 255};
inline const QColor CaptionInactiveFrom{146, 174, 216};
inline const QColor CaptionInactiveTo{253, 255, 255};
inline const QColor BackgroundFrom{210, 223, 244};
inline const QColor BackgroundTo{233, 239, 249};
inline const QColor Navy{0, 0, 128};

/// Height of the caption the skinned frame draws, in pixels.
inline constexpr int CaptionHeight = 28;
/// Width of the frame's border, in pixels.
inline constexpr int BorderWidth = 2;

/// Fills `rect` with a vertical gradient that runs from `centre` in the middle
/// to `edge` at the top and bottom.
void FillCentreGradient(QPainter& painter, const QRect& rect, const QColor& centre,
                        const QColor& edge);

/// The skinned window background.
void PaintBackground(QPainter& painter, const QRect& rect);

/// Fusion style, the palette and the style sheet of the program.
void InstallApplicationStyle(QApplication& app);

/// The program's style sheet text.
QString StyleSheet();

}  // namespace Skin
