// The hex dump control: offset, hexadecimal and character columns of a byte
// source of any size, read on demand in 2048-byte blocks, with line-by-line
// scrolling over a 0..65535 scroll bar.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TFATStream;

/// Where the dump's bytes come from.
class IHexDumpSource {
 public:
  virtual ~IHexDumpSource() = default;
  /// Size in bytes, taken once when the source is attached.
  virtual int64_t Size() = 0;
  /// Reads up to `count` bytes at `offset` into `buffer`; returns how many were
  /// obtained. Bytes after those count as unreadable.
  virtual int32_t ReadAt(int64_t offset, uint8_t* buffer, int32_t count) = 0;
};

/// A file of a FAT drive as a dump source (the stream is not owned).
class TFATStreamSource : public IHexDumpSource {
 public:
  explicit TFATStreamSource(TFATStream& stream) : Stream(stream) {}
  int64_t Size() override;
  int32_t ReadAt(int64_t offset, uint8_t* buffer, int32_t count) override;

 private:
  TFATStream& Stream;
};

/// Bytes in memory as a dump source (tests, samples). `ReadableBytes` below the
/// size makes the bytes from there on unreadable.
class TBytesHexSource : public IHexDumpSource {
 public:
  explicit TBytesHexSource(std::vector<uint8_t> bytes)
      : Bytes(std::move(bytes)), ReadableBytes(int64_t(Bytes.size())) {}
  int64_t Size() override { return int64_t(Bytes.size()); }
  int32_t ReadAt(int64_t offset, uint8_t* buffer, int32_t count) override;

  std::vector<uint8_t> Bytes;
  int64_t ReadableBytes = 0;
  int32_t ReadCount = 0;  ///< calls of `ReadAt`
};

class THexDump : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit THexDump(QWidget* parent = nullptr);
  ~THexDump() override;

  /// Block size of the reads; blocks start at multiples of it.
  static constexpr int BlockSize = 2048;
  /// The scroll bar's range is always 0..ScrollMax.
  static constexpr int ScrollMax = 0xFFFF;

  /// Attaches a stream (not owned; attach none before freeing it) or none.
  /// Resets the current and top lines, recomputes the layout and repaints.
  void SetStream(TFATStream* stream);
  /// The same for any source (not owned).
  void SetSource(IHexDumpSource* source);

  void SetTopLine(int64_t line);
  void SetCurrentLine(int64_t line);
  /// Scrolls so that `CurrentLine` is the last completely visible line, or the
  /// top line when it lies above.
  void EnsureCurrentVisible();

  void SetShowAddress(bool value);
  void SetShowCharacters(bool value);
  /// Index 0 address, 1 hex data, 2 characters.
  void SetColor(int index, const QColor& color);
  QColor GetColor(int index) const;
  void SetBackgroundColor(const QColor& color);

  // Layout and contents, public for tests and the viewer's status.
  /// "%8Xh" of the line's start offset (9 characters).
  QString AddressText(int64_t line) const;
  /// Two upper-case digits per byte, separated by blanks; "??" for unreadable bytes.
  QString HexText(int64_t line);
  /// The bytes as characters; control bytes and code points without a glyph
  /// show as "." so that every byte occupies one cell.
  QString CharText(int64_t line);
  /// Bytes on `line` (the last line may hold fewer).
  int BytesOnLine(int64_t line) const;
  /// The scroll bar position for a top line, and the top line for a thumb position.
  int ScrollPositionOf(int64_t line) const;
  int64_t LineOfScrollPosition(int position) const;

  bool HasData = false;
  int64_t DataSize = 0;  ///< 64-bit: files reach 4 GiB
  int64_t TopLine = 0;
  double ScrollFactor = 0;
  int64_t CurrentLine = 0;
  int32_t VisibleLines = 0;
  int64_t LineCount = 0;
  int32_t BytesPerLine = 1;
  int32_t LineHeight = 0;
  int32_t CharWidth = 0;
  bool ShowAddress = true;
  bool ShowCharacters = true;
  /// Slots repainted since the counter was last cleared (tests of the one-slot scroll).
  int32_t PaintedSlots = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void FontChanged();
  void UpdateLayout();
  void UpdateScrollRange();
  void ScrollBarAction(int action);
  /// Byte at `offset`; false when it cannot be read.
  bool ByteAt(int64_t offset, uint8_t& value);
  int AddressWidth() const { return ShowAddress ? 10 * CharWidth : 0; }

  IHexDumpSource* Source = nullptr;
  std::unique_ptr<TFATStreamSource> StreamSource;
  std::array<uint8_t, BlockSize> Block{};
  int64_t BlockStart = -1;
  int32_t BlockValid = 0;
  QColor Colors[3] = {QColor(0, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0)};
  QColor Background = QColor(255, 255, 255);
  bool Scrolling = false;  // our own scroll bar updates
};
