// The preview beside the list: the selected file as a picture (with what the
// camera wrote about it and where its data stops being whole), as text, or as
// its first hex rows. Files are read through the read mode the window gives
// (live, deleted, lost) in slices on the GUI thread (ui/SliceReader.h says why)
// and decoded on a worker, so the window never waits for a preview.
#pragma once

#include <QImage>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <memory>

#include "ui/PictureDecode.h"
#include "ui/SliceReader.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class TFATdrive;
class TFATFile;

/// Paints a picture scaled to fit, centred.
class TPictureView : public QWidget {
 public:
  using QWidget::QWidget;
  void SetImage(const QImage& image);
  const QImage& Image() const { return Picture; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage Picture;
};

class TPreviewPane : public QWidget {
  Q_OBJECT

 public:
  enum class TKind { None, Picture, Text, Hex };

  explicit TPreviewPane(QWidget* parent = nullptr);
  ~TPreviewPane() override;

  /// Starts previewing `file` of `drive`, read with `fatChoice`; what was being
  /// shown or read is dropped.
  void ShowFile(TFATdrive& drive, const TFATFile& file, const QString& name, uint8_t fatChoice);
  /// Shows a line instead of a file (nothing or a folder selected).
  void ShowMessage(const QString& text);
  /// Drops every read: the drive goes away.
  void Clear();

  /// A read or a decode is under way.
  bool Busy() const { return Pending; }
  TKind Kind() const { return Shown; }
  /// The lines under the preview (format and size, date, camera, damage, read mode).
  QString Facts() const;
  QImage Picture() const { return PictureView->Image(); }
  QString Text() const;

  /// What is read of a file: a picture up to `PictureLimit`, else its head.
  static constexpr int64_t PictureLimit = 48 * 1024 * 1024;
  static constexpr int64_t HeadBytes = 64 * 1024;
  static constexpr int64_t TextBytes = 16 * 1024;
  static constexpr int64_t HexBytes = 4 * 1024;

 signals:
  /// The preview of the last file asked for is up (tests wait for it).
  void Ready();

 private:
  void HeadRead(TSliceResult&& head);
  void PictureRead(TSliceResult&& bytes);
  void PictureDecoded(int generation, const TPicture& picture, const TSliceResult& bytes);
  void ShowText(const QByteArray& bytes, uint64_t fileSize);
  void ShowHex(const QByteArray& bytes, uint64_t fileSize);
  void SetFacts(const QStringList& lines);
  void Finish();

  QLabel* Caption = nullptr;
  QStackedWidget* Pages = nullptr;
  QLabel* MessagePage = nullptr;
  TPictureView* PictureView = nullptr;
  QPlainTextEdit* TextView = nullptr;
  QPlainTextEdit* HexView = nullptr;
  QLabel* FactsLabel = nullptr;

  TSliceReader Reader;
  int Ticket = 0;
  /// Raised by every new preview: decodes of older ones are skipped or dropped.
  std::shared_ptr<std::atomic<int>> Generation = std::make_shared<std::atomic<int>>(0);
  TFATdrive* Drive = nullptr;
  std::unique_ptr<TFATFile> File;  ///< a copy: the list's may go while it is read
  uint8_t FatChoice = 0;
  QString ReadModeLine;
  QByteArray Format;
  bool Pending = false;
  TKind Shown = TKind::None;
  QThreadPool Decoder;
};
