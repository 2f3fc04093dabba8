// The viewer dialog: the "text" and "hex" pages over a stream of the file.
#include "ui/ViewerDialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "diskfs/Stream.h"
#include "frontend/rtf/RtfReader.h"
#include "ui/HexDump.h"

// Shows one file's bytes on either a hex page or a text page. Each Prepare call first drops the
// previous stream through FinishView, then builds a new TFATStream and hands it to ShowHex or
// ShowText. The hex page keeps the stream attached and works from it while open, whereas the text
// page reads one block up front and turns it into a document, as rich text if it parses and as
// plain text otherwise. The dialog owns the stream and the hex widget only borrows a raw pointer,
// so detaching must come before freeing. The ViewAs calls add the modal loop and the cleanup after
// it.
bool LoadRichText(QTextDocument& document, const QByteArray& data, const QFont& baseFont) {
  std::vector<Rtf::TRtfRun> runs;
  // Parsing finishes before the document is cleared, so LoadText can go on to fill the same
  // document with plain text after a failure.
  if (!Rtf::ReadRtf(std::string_view(data.constData(), size_t(data.size())), runs)) return false;
  document.clear();
  document.setDefaultFont(baseFont);
  QTextCursor cursor(&document);
  // The edit block groups the insertions into one change, so the document is not updated for each
  // run.
  cursor.beginEditBlock();
  for (const Rtf::TRtfRun& run : runs) {
    QTextCharFormat format;
    format.setFontFamilies({baseFont.family()});
    format.setFontWeight(run.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(run.Italic);
    format.setFontUnderline(run.Underline);
    // Sizes come in half points; dividing by 2.0 keeps the half, so 21 gives 10.5 pt.
    format.setFontPointSize(run.HalfPoints / 2.0);
    // Paragraph breaks become blocks; the rest is inserted as it stands.
    const QString text = QString::fromUtf8(run.Text.data(), qsizetype(run.Text.size()));
    // The first piece continues the current block and each later piece starts a new one. "a\n\nb"
    // splits into "a", "" and "b", which makes three blocks with the middle one empty.
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
      if (i > 0) cursor.insertBlock(QTextBlockFormat(), format);
      if (!paragraphs[i].isEmpty()) cursor.insertText(paragraphs[i], format);
    }
  }
  cursor.endEditBlock();
  return true;
}

// Walks the bytes once and emits one character for each, except that CR LF shrinks to one break
// and long lines gain breaks. `column` counts the characters since the last break of either kind.
QString PlainTextOf(const QByteArray& data) {
  QString text;
  text.reserve(data.size());
  int column = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
  const qsizetype n = data.size();
  for (qsizetype i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (b == '\r' || b == '\n') {
      // Skips the LF of a CR LF pair so that it counts once: "A\r\n\nB" gives two breaks, not
      // three. The bound check covers a CR that is the last byte.
      if (b == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
      text += QLatin1Char('\n');
      column = 0;
      continue;
    }
    // Tested after real line breaks and before appending, so a line of exactly 4096 characters
    // followed by its own break gets no extra empty line; only the 4097th character forces one.
    if (column >= MaxPlainLine) {
      text += QLatin1Char('\n');
      column = 0;
    }
    // A tab counts as one column here, however wide it is drawn.
    if (b == '\t') {
      text += QLatin1Char('\t');
    } else if (b < 0x20) {
      text += QChar(char16_t(0x2400 + b));  // the control pictures: NUL shows as a small "NUL"
    } else if (b == 0x7F) {
      // DEL needs its own case: its picture is U+2421, while adding 0x7F to 0x2400 would give
      // U+247F, outside the control pictures.
      text += QChar(char16_t(0x2421));
    } else {
      text += QChar(char16_t(Rtf::Cp1252ToUnicode(b)));
    }
    ++column;
  }
  return text;
}

TViewerDialog::TViewerDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ViewerDialog"));
  setWindowTitle(QStringLiteral("View"));
  // CustomizeWindowHint turns off the default title bar hints, so only the title and the close
  // button are requested.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  resize(688, 505);

  Notebook1 = new QStackedWidget(this);
  Notebook1->setObjectName(QStringLiteral("Notebook1"));
  PageText = new QWidget(Notebook1);
  PageText->setObjectName(QStringLiteral("text"));
  PageHex = new QWidget(Notebook1);
  PageHex->setObjectName(QStringLiteral("hex"));
  Notebook1->addWidget(PageText);
  Notebook1->addWidget(PageHex);

  LabelTruncated = new QLabel(PageText);
  LabelTruncated->setObjectName(QStringLiteral("LabelTruncated"));
  LabelTruncated->setStyleSheet(
      QStringLiteral("QLabel { background: #FFF6D5; border: 1px solid #E0C36A; border-radius: 3px; "
                     "padding: 4px 8px; }"));
  LabelTruncated->hide();
  RichEdit1 = new QPlainTextEdit(PageText);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setReadOnly(true);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Must follow setReadOnly, which sets these flags itself; this call keeps keyboard selection
  // available in the read-only text.
  RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto* textLayout = new QVBoxLayout(PageText);
  textLayout->setContentsMargins(0, 0, 0, 0);
  textLayout->setSpacing(4);
  textLayout->addWidget(LabelTruncated);
  textLayout->addWidget(RichEdit1);

  Hexdump1 = new THexDump(PageHex);
  auto* hexLayout = new QVBoxLayout(PageHex);
  hexLayout->setContentsMargins(0, 0, 0, 0);
  hexLayout->addWidget(Hexdump1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(Notebook1);
}

// Runs while Hexdump1 still exists. Members are destroyed before the base class deletes the child
// widgets, so without this the hex widget would outlive the stream it points to.
TViewerDialog::~TViewerDialog() {
  FinishView();
}

void TViewerDialog::PrepareHex(TFATdrive& drive, const std::string& name, const TFATFile& file,
                               uint8_t fatChoice) {
  FinishView();
  ShowHex(name, std::make_unique<TFATStream>(drive, fatChoice, file));
}

void TViewerDialog::PrepareText(TFATdrive& drive, const std::string& name, const TFATFile& file,
                                uint8_t fatChoice) {
  FinishView();
  ShowText(name, std::make_unique<TFATStream>(drive, fatChoice, file));
}

void TViewerDialog::PrepareHex(TFATdrive& drive, const std::string& name, uint32_t firstCluster,
                               uint64_t size, uint8_t fatChoice) {
  FinishView();
  // This constructor takes the size before the first cluster, the reverse of this method's own
  // parameters; swapped integers would still compile.
  ShowHex(name, std::make_unique<TFATStream>(drive, fatChoice, size, firstCluster));
}

void TViewerDialog::PrepareText(TFATdrive& drive, const std::string& name, uint32_t firstCluster,
                                uint64_t size, uint8_t fatChoice) {
  FinishView();
  ShowText(name, std::make_unique<TFATStream>(drive, fatChoice, size, firstCluster));
}

void TViewerDialog::ShowHex(const std::string& name, std::unique_ptr<TFATStream> stream) {
  Hexdump1->setEnabled(false);
  setWindowTitle(QStringLiteral("View as hex: ") +
                 QString::fromUtf8(name.data(), qsizetype(name.size())));
  // Replacing the pointer frees whatever stream it held, which is why the callers run FinishView
  // first to detach the widget.
  Stream = std::move(stream);
  Hexdump1->SetStream(Stream.get());
  Hexdump1->setEnabled(true);
  Notebook1->setCurrentWidget(PageHex);
}

void TViewerDialog::ShowText(const std::string& name, std::unique_ptr<TFATStream> stream) {
  // The hex widget has no stream during a text view and stays disabled until the next ShowHex.
  Hexdump1->setEnabled(false);
  setWindowTitle(QStringLiteral("View as text: ") +
                 QString::fromUtf8(name.data(), qsizetype(name.size())));
  Stream = std::move(stream);
  const int64_t fileSize = Stream->GetSize();
  // A negative size becomes 0 and a 20 MiB file becomes 16777216, so the count also fits the
  // int32_t that ReadAt takes.
  const int64_t toRead = std::clamp<int64_t>(fileSize, 0, TextLimit);
  QByteArray bytes(qsizetype(toRead), '\0');
  TFATStreamSource source(*Stream);
  const int32_t got =
      toRead > 0 ? source.ReadAt(0, reinterpret_cast<uint8_t*>(bytes.data()), int32_t(toRead)) : 0;
  bytes.truncate(got);
  LoadText(bytes, fileSize);
  // Data that goes wrong before the size ends the text there; say so rather than
  // call the file too large.
  const std::string end = DataEndText(Stream->ReadState);
  // Must come after LoadText, which sets the label itself. If 512 of 1000 bytes arrive, LoadText
  // first reports the file as too large and this text replaces it. A 20 MiB file whose first 16
  // MiB read in full keeps the size message.
  if (!end.empty() && got < toRead) {
    LabelTruncated->setText(tr("Only part of the file can be shown: %1.")
                                .arg(QString::fromUtf8(end.data(), qsizetype(end.size()))));
    LabelTruncated->show();
  }
  Notebook1->setCurrentWidget(PageText);
}

void TViewerDialog::LoadText(const QByteArray& bytes, int64_t fileSize) {
  // A fresh document each time: the old one may hold a very long text.
  auto* document = new QTextDocument(RichEdit1);
  // QPlainTextEdit accepts only documents with this layout class, so it is set before setDocument.
  document->setDocumentLayout(new QPlainTextDocumentLayout(document));
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(10);
  ShowsRichText = LoadRichText(*document, bytes, QApplication::font());
  if (ShowsRichText) {
    RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  } else {
    document->setDefaultFont(fixed);
    document->setPlainText(PlainTextOf(bytes));
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
  }
  // The editor frees its own first document itself; ours are freed here.
  QTextDocument* old = RichEdit1->document();
  const bool ours = old != nullptr && old->parent() == RichEdit1;
  // The new document goes in before the old one is deleted, so the editor never refers to a freed
  // document. Without the delete, each view's text would stay in memory as a child of the editor.
  RichEdit1->setDocument(document);
  if (ours) delete old;
  RichEdit1->moveCursor(QTextCursor::Start);
  // A file of exactly TextLimit bytes that loads whole leaves the label hidden; one byte more
  // shows it with both counts.
  if (fileSize > bytes.size()) {
    const QLocale locale;
    LabelTruncated->setText(
        tr("The file is too large to show as text: only its first %1 of %2 bytes are shown.")
            .arg(locale.toString(qlonglong(bytes.size())), locale.toString(qlonglong(fileSize))));
    LabelTruncated->show();
  } else {
    LabelTruncated->hide();
  }
}

// Detaches first, then frees. Calling it again, or with no stream open, does no harm, so it can
// run before, after and at destruction alike.
void TViewerDialog::FinishView() {
  if (Hexdump1 != nullptr) Hexdump1->SetStream(nullptr);
  Stream.reset();
}

void TViewerDialog::ViewAsHex(TFATdrive& drive, const std::string& name, const TFATFile& file,
                              uint8_t fatChoice) {
  PrepareHex(drive, name, file, fatChoice);
  exec();
  // Frees the stream as soon as the modal loop ends, so no stream over `drive` is left in the
  // dialog when this returns.
  FinishView();
}

void TViewerDialog::ViewAsText(TFATdrive& drive, const std::string& name, const TFATFile& file,
                               uint8_t fatChoice) {
  PrepareText(drive, name, file, fatChoice);
  exec();
  FinishView();
}

// Focus is set on every show, after a Prepare call has chosen the page.
void TViewerDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void TViewerDialog::FormActivate() {
  if (Notebook1->currentWidget() == PageText) {
    RichEdit1->setFocus();
  } else {
    Hexdump1->setFocus();
  }
}

void TViewerDialog::keyPressEvent(QKeyEvent* event) {
  // Escape reaches the dialog from either page: neither page uses it.
  if (event->key() == Qt::Key_Escape) {
    // Accepting ends the modal loop, and the ViewAs calls then reach their FinishView.
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
