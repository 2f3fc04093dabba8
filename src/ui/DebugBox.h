// The debug log window: an always-on-top list of the log's lines, placed in a
// corner of the screen, hidden unless the program was started with "DEBUG".
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "common/Log.h"

class QListWidget;
class QWidget;

enum class TPositions { poTopLeft, poBottomLeft, poTopRight, poBottomRight };

class TDebugBox : public QObject, public ILogSink {
  Q_OBJECT

 public:
  /// Builds the window and registers with the log; lines logged before are shown too.
  explicit TDebugBox(QObject* parent = nullptr);
  ~TDebugBox() override;

  void SetCaption(const QString& caption);
  void SetPosition(TPositions position);
  /// Hides; or re-applies width, height and position and shows.
  void SetVisible(bool visible);
  void SetWidth(int width);
  void SetHeight(int height);
  /// Whether added lines carry the time of day.
  void SetTimeStamp(bool timeStamp);

  QString Caption() const { return CaptionText; }
  TPositions Position() const { return Pos; }
  bool Visible() const { return IsVisible; }
  int Width() const { return W; }
  int Height() const { return H; }
  bool TimeStamp() const;

  /// Appends a line through the log (time stamp applied there).
  void AddLine(const QString& text);
  void LineAdded(const std::string& line) override;

  QWidget* Window() const { return Form.get(); }
  QListWidget* ListBox = nullptr;

 private:
  void ApplyPosition();

  std::unique_ptr<QWidget> Form;
  QString CaptionText = QStringLiteral("Debug Box");
  TPositions Pos = TPositions::poTopRight;
  bool IsVisible = false;
  int W = 250;
  int H = 200;
};
