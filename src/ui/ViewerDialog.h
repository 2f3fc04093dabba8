// The viewer: one file of the open drive as a hex dump or as text (rich text
// when the bytes are RTF, otherwise plain text in the fixed-pitch font).
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTextDocument;
class TFATdrive;
class TFATFile;
class TFATStream;
class THexDump;

/// Fills `document` with `data` read as rich text. False, with the document
/// untouched, when the data is not rich text or is damaged.
bool LoadRichText(QTextDocument& document, const QByteArray& data, const QFont& baseFont);
/// `data` as plain text: code page 1252, CR LF and lone CR as line breaks, and
/// control bytes as their visible control pictures (U+2400 block). Lines longer
/// than `MaxPlainLine` characters are broken so that a file without line breaks
/// stays quick to lay out.
QString PlainTextOf(const QByteArray& data);
inline constexpr int MaxPlainLine = 4096;

class TViewerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TViewerDialog(QWidget* parent = nullptr);
  ~TViewerDialog() override;

  /// Most bytes a text view loads; a longer file shows its start and says so.
  static constexpr int64_t TextLimit = 16 * 1024 * 1024;

  /// Both views show the file through a stream over it under the FAT choice (0
  /// consecutive clusters, k FAT copy k) and return when the window closes; an
  /// exFAT file keeps what its entry set says (contiguous clusters, the valid
  /// length). `name` is the display name (UTF-8).
  void ViewAsHex(TFATdrive& drive, const std::string& name, const TFATFile& file,
                 uint8_t fatChoice);
  void ViewAsText(TFATdrive& drive, const std::string& name, const TFATFile& file,
                  uint8_t fatChoice);

  /// The two steps before the modal show (tests show the window themselves).
  void PrepareHex(TFATdrive& drive, const std::string& name, const TFATFile& file,
                  uint8_t fatChoice);
  void PrepareText(TFATdrive& drive, const std::string& name, const TFATFile& file,
                   uint8_t fatChoice);
  /// Over bare clusters: (first cluster, size) as an entry without a set gives them.
  void PrepareHex(TFATdrive& drive, const std::string& name, uint32_t firstCluster, uint64_t size,
                  uint8_t fatChoice);
  void PrepareText(TFATdrive& drive, const std::string& name, uint32_t firstCluster, uint64_t size,
                   uint8_t fatChoice);
  /// Shows `data` on the text page (rich text first, then plain text).
  void LoadText(const QByteArray& bytes, int64_t fileSize);
  /// Detaches and frees the stream of the last view.
  void FinishView();

  QStackedWidget* Notebook1 = nullptr;
  QWidget* PageText = nullptr;
  QWidget* PageHex = nullptr;
  QPlainTextEdit* RichEdit1 = nullptr;
  THexDump* Hexdump1 = nullptr;
  /// Shown above the text when the file was cut at `TextLimit`.
  QLabel* LabelTruncated = nullptr;
  /// The last text view was read as rich text.
  bool ShowsRichText = false;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormActivate();
  void ShowHex(const std::string& name, std::unique_ptr<TFATStream> stream);
  void ShowText(const std::string& name, std::unique_ptr<TFATStream> stream);
  std::unique_ptr<TFATStream> Stream;
};
