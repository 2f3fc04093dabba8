// The preview pane: the reads, the decode on a worker, and the pages.
#include "ui/PreviewPane.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "diskfs/Directory.h"
#include "diskfs/ReadModes.h"
#include "ui/ViewerDialog.h"

namespace {

/// Bytes that read as text: no NUL, few other control bytes.
bool LooksLikeText(const QByteArray& bytes) {
  // An empty file counts as text and gets an empty text page rather than an empty hex one.
  if (bytes.isEmpty()) return true;
  qsizetype controls = 0;
  for (const char c : bytes) {
    const auto b = uint8_t(c);
    if (b == 0) return false;
    // Tab, line feed, carriage return, form feed and escape are usual in text and do not count.
    // Bytes from 0x80 up do not count either, so UTF-8 and code page text pass.
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1B) ++controls;
  }
  // At most one control byte in fifty: 4096 bytes may hold 81 (4050) but not 82 (4100), and fewer
  // than fifty bytes may hold none.
  return controls * 50 <= bytes.size();
}

/// UTF-8 as such; anything else byte by byte as the viewer shows it.
QString TextOf(const QByteArray& bytes) {
  // `fromUtf8` puts U+FFFD where bytes are not valid UTF-8, so finding one before the last two
  // characters sends the text to the bytewise reading.
  const QString utf8 = QString::fromUtf8(bytes);
  // A character cut at the end of the bytes read is no reason to drop UTF-8.
  if (!utf8.left(utf8.size() - 2).contains(QChar::ReplacementCharacter)) return utf8;
  return PlainTextOf(bytes);
}

// A row is the offset in eight hex digits, sixteen byte cells with a gap after the eighth, then
// the characters. Empty input gives an empty string.
QString HexRows(const QByteArray& bytes) {
  QString text;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype row = 0; row < n; row += 16) {
    text += QStringLiteral("%1  ").arg(row, 8, 16, QLatin1Char('0')).toUpper();
    QString ascii;
    // Runs over sixteen cells even past the end, so that blanks keep the character column aligned:
    // of 20 bytes, row 00000010 has four bytes and twelve blank cells.
    for (qsizetype i = row; i < row + 16; ++i) {
      if (i == row + 8) text += QLatin1Char(' ');
      if (i < n) {
        text += QStringLiteral("%1 ").arg(p[i], 2, 16, QLatin1Char('0')).toUpper();
        ascii += (p[i] >= 0x20 && p[i] < 0x7F) ? QChar(char16_t(p[i])) : QLatin1Char('.');
      } else {
        text += QStringLiteral("   ");
      }
    }
    text += QLatin1Char(' ') + ascii + QLatin1Char('\n');
  }
  return text;
}

QString Bytes(uint64_t count) {
  return QObject::tr("%1 bytes").arg(QLocale().toString(qulonglong(count)));
}

/// The decode is done at most this large; the pane scales it to fit.
constexpr QSize DecodeBound(1600, 1600);

}  // namespace

// A null image empties the view. The repaint is only scheduled here; `paintEvent` does the
// drawing.
void TPictureView::SetImage(const QImage& image) {
  Picture = image;
  update();
}

// Shrinks a large picture to the area but does not enlarge a small one. In a view of 312 by 412
// the area is 300 by 400, and a picture of 1600 by 1200 is drawn at 300 by 225.
void TPictureView::paintEvent(QPaintEvent* event) {
  Q_UNUSED(event);
  if (Picture.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect area = rect().adjusted(6, 6, -6, -6);
  QSize size = Picture.size();
  if (size.width() > area.width() || size.height() > area.height())
    size = size.scaled(area.size(), Qt::KeepAspectRatio);
  // At the top, under the lines about it.
  const QRect target(area.x() + (area.width() - size.width()) / 2, area.y(), size.width(),
                     size.height());
  painter.drawImage(target, Picture);
  painter.setPen(palette().color(QPalette::Mid));
  // `drawRect` with a one-pixel pen covers one pixel more than the width, so moving just the left
  // and top edges out puts the frame around the picture and not over it.
  painter.drawRect(target.adjusted(-1, -1, 0, 0));
}

TPreviewPane::TPreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  // With one thread the decodes run one after another, and one that waited too long finds its
  // generation outdated and ends at once.
  Decoder.setMaxThreadCount(1);

  Caption = new QLabel(tr("Preview"), this);
  Caption->setObjectName(QStringLiteral("PreviewCaption"));
  Caption->setProperty("captionBar", true);
  // The ignored width hint keeps a long file name from forcing the pane wider.
  Caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  Pages = new QStackedWidget(this);
  Pages->setFrameShape(QFrame::StyledPanel);
  Pages->setAutoFillBackground(true);
  Pages->setBackgroundRole(QPalette::Base);
  MessagePage = new QLabel(Pages);
  MessagePage->setObjectName(QStringLiteral("PreviewMessage"));
  MessagePage->setAlignment(Qt::AlignCenter);
  MessagePage->setWordWrap(true);
  MessagePage->setEnabled(false);
  PictureView = new TPictureView(Pages);
  PictureView->setObjectName(QStringLiteral("PreviewPicture"));
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(9);
  auto textView = [this, &fixed](const char* name) {
    auto* view = new QPlainTextEdit(Pages);
    view->setObjectName(QString::fromLatin1(name));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(fixed);
    view->setFrameShape(QFrame::NoFrame);
    return view;
  };
  TextView = textView("PreviewText");
  HexView = textView("PreviewHex");
  for (QWidget* page : {static_cast<QWidget*>(MessagePage), static_cast<QWidget*>(PictureView),
                        static_cast<QWidget*>(TextView), static_cast<QWidget*>(HexView)})
    Pages->addWidget(page);

  FactsLabel = new QLabel(this);
  FactsLabel->setObjectName(QStringLiteral("PreviewFacts"));
  FactsLabel->setWordWrap(true);
  // The text is taken as HTML, so whatever comes from a file or its metadata must be escaped
  // before it reaches this label.
  FactsLabel->setTextFormat(Qt::RichText);
  FactsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FactsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FactsLabel->setContentsMargins(8, 6, 8, 6);
  FactsLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Caption);
  layout->addWidget(FactsLabel);
  layout->addWidget(Pages, 1);
  setMinimumWidth(180);
  // Has to come after the widgets are made, since it writes to the caption, the pages and the
  // facts label.
  ShowMessage(tr("Select a file to see it here."));
}

TPreviewPane::~TPreviewPane() {
  // No decode may run on while the pane goes: its result is posted to it.
  Generation->fetch_add(1);
  // Drops the decodes still queued, then waits for one already running, because its job holds
  // `this`.
  Decoder.clear();
  Decoder.waitForDone();
}

// Cancels the reads before letting go of `Drive` and `File`, which `HeadRead` dereferences when it
// starts a second read.
void TPreviewPane::Clear() {
  Reader.CancelAll();
  Generation->fetch_add(1);
  Drive = nullptr;
  File.reset();
  ShowMessage(tr("Select a file to see it here."));
}

// Brings the pane back to a state with no file: the current read is cancelled, and the raised
// generation makes a running decode's result stale. `Shown` is reset before `SetFacts`, which
// would otherwise add the read mode line of the last file.
void TPreviewPane::ShowMessage(const QString& text) {
  Reader.Cancel(Ticket);
  Generation->fetch_add(1);
  Pending = false;
  Shown = TKind::None;
  Caption->setText(tr("Preview"));
  MessagePage->setText(text);
  PictureView->SetImage({});
  Pages->setCurrentWidget(MessagePage);
  SetFacts({});
}

// Starts the chain that goes on in `HeadRead` and ends in `Finish`. `ShowMessage` must come first,
// as it cancels the previous read and resets the caption and `Pending`. The file is copied because
// the reads go on after this call; the drive is kept by pointer and must live until `Clear` or the
// next file.
void TPreviewPane::ShowFile(TFATdrive& drive, const TFATFile& file, const QString& name,
                            uint8_t fatChoice) {
  ShowMessage(tr("Reading..."));
  Caption->setText(name);
  Caption->setToolTip(name);
  Drive = &drive;
  File = std::make_unique<TFATFile>();
  file.CopyTo(*File);
  FatChoice = fatChoice;
  ReadModeLine =
      tr("%1, read by %2").arg(Bytes(file.Size), QString::fromStdString(FatChoiceText(fatChoice)));
  Pending = true;
  Ticket = Reader.Start(drive, *File, fatChoice, HeadBytes,
                        [this](TSliceResult&& head) { HeadRead(std::move(head)); });
}

// Decides by content, not by name. What Qt does not take for a picture is shown from the head
// alone as text or hex; a picture goes on to the decoder, after a second read if the head is not
// the whole file.
void TPreviewPane::HeadRead(TSliceResult&& head) {
  Format = PictureFormatOf(head.Bytes);
  if (Format.isEmpty()) {
    if (LooksLikeText(head.Bytes.left(TextBytes)))
      ShowText(head.Bytes.left(TextBytes), head.FileSize);
    else
      ShowHex(head.Bytes.left(HexBytes), head.FileSize);
    Finish();
    return;
  }
  if (head.Complete) {
    PictureRead(std::move(head));
    return;
  }
  // The rest of it after the head: a sector that cannot be read is asked about once.
  const qsizetype headSize = head.Bytes.size();
  Ticket = Reader.Start(
      *Drive, *File, FatChoice, PictureLimit,
      [this, head = std::move(head)](TSliceResult&& rest) mutable {
        // With the head in front, positions count from the file's start, as the "Damaged from
        // byte" line needs.
        rest.Bytes.prepend(head.Bytes);
        PictureRead(std::move(rest));
      },
      headSize);
}

void TPreviewPane::PictureRead(TSliceResult&& bytes) {
  MessagePage->setText(tr("Decoding..."));
  // Taken before the job is queued, so a file chosen later differs from it in both checks: here in
  // the worker and again in `PictureDecoded`.
  const int generation = Generation->load();
  Decoder.start([this, generation, latest = Generation, bytes = std::move(bytes)]() {
    if (latest->load() != generation) return;  // another file was chosen meanwhile
    TPicture picture = DecodePicture(bytes.Bytes, DecodeBound, bytes.Complete);
    // Widgets may be touched in the GUI thread alone, so the result is queued to the pane's thread
    // instead of being shown from the worker.
    QMetaObject::invokeMethod(
        this, [this, generation, picture, bytes]() { PictureDecoded(generation, picture, bytes); },
        Qt::QueuedConnection);
  });
}

void TPreviewPane::PictureDecoded(int generation, const TPicture& picture,
                                  const TSliceResult& bytes) {
  // The file may have changed while the decode ran: a result of generation 7 is dropped once the
  // counter stands at 8.
  if (generation != Generation->load()) return;
  QStringList lines;
  const QString format = QString::fromLatin1(picture.Format).toUpper();
  if (picture.Size.isValid())
    lines << tr("%1 picture, %2 × %3")
                 .arg(format)
                 .arg(picture.Size.width())
                 .arg(picture.Size.height());
  else
    lines << tr("%1 picture").arg(format);
  if (!picture.Meta.Taken.isEmpty())
    lines << tr("Taken %1").arg(picture.Meta.Taken.toHtmlEscaped());
  if (!picture.Meta.Camera.isEmpty())
    lines << tr("Camera %1").arg(picture.Meta.Camera.toHtmlEscaped());
  // Zero is damage from the first byte on, so the test includes it; -1 stands for no damage found.
  if (picture.DamagedFrom >= 0)
    lines << QStringLiteral("<span style=\"color:#B3261E\"><b>%1</b></span>")
                 .arg(tr("Damaged from byte %1")
                          .arg(QLocale().toString(qlonglong(picture.DamagedFrom))));
  if (picture.Image.isNull() && !picture.Error.isEmpty())
    lines << tr("Cannot be decoded: %1").arg(picture.Error.toHtmlEscaped());
  if (!bytes.Complete)
    lines << tr("Shown from its first %1").arg(Bytes(uint64_t(bytes.Bytes.size())));
  // `Shown` is still `None` here, but `lines` has at least the format line, so `SetFacts` adds the
  // read mode line as well.
  SetFacts(lines);
  if (picture.Image.isNull()) {
    MessagePage->setText(tr("No picture"));
    Pages->setCurrentWidget(MessagePage);
  } else {
    PictureView->SetImage(picture.Image);
    Pages->setCurrentWidget(PictureView);
  }
  // Set even when the message page is up, so a picture that could not be decoded still counts as
  // one and `Text` returns nothing for it.
  Shown = TKind::Picture;
  Finish();
}

void TPreviewPane::ShowText(const QByteArray& bytes, uint64_t fileSize) {
  TextView->setPlainText(TextOf(bytes));
  Pages->setCurrentWidget(TextView);
  Shown = TKind::Text;
  QStringList lines{tr("Text")};
  // `bytes` is already cut to the shown part, so a larger file size means that something was left
  // out.
  if (fileSize > uint64_t(bytes.size()))
    lines << tr("Shown from its first %1").arg(Bytes(uint64_t(bytes.size())));
  SetFacts(lines);
}

void TPreviewPane::ShowHex(const QByteArray& bytes, uint64_t fileSize) {
  HexView->setPlainText(HexRows(bytes));
  Pages->setCurrentWidget(HexView);
  Shown = TKind::Hex;
  QStringList lines{tr("Binary data")};
  if (fileSize > uint64_t(bytes.size()))
    lines << tr("Shown from its first %1").arg(Bytes(uint64_t(bytes.size())));
  SetFacts(lines);
}

// Joins the lines as HTML and escapes just the read mode line, so callers must escape their own.
// With no file shown and no lines the label is hidden and takes no room.
void TPreviewPane::SetFacts(const QStringList& lines) {
  QStringList all = lines;
  if (Shown != TKind::None || !lines.isEmpty()) all << ReadModeLine.toHtmlEscaped();
  FactsLabel->setText(all.join(QStringLiteral("<br>")));
  FactsLabel->setVisible(!all.isEmpty());
}

// The file copy can go because no further read needs it. `Ready` comes last, so its receivers find
// `Pending` false and the page in place.
void TPreviewPane::Finish() {
  Pending = false;
  File.reset();
  emit Ready();
}

// Turns the label's HTML back into plain text. Breaks become line ends before the tags are
// removed, or the lines would run together; entities are decoded after that, so that an escaped
// "<" in a camera name is not taken for a tag.
QString TPreviewPane::Facts() const {
  QString text = FactsLabel->text();
  text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  text.remove(tags);
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  return text;
}

// For hex this is the formatted rows with offsets, not the file's bytes; a picture or a message
// gives an empty string.
QString TPreviewPane::Text() const {
  if (Shown == TKind::Text) return TextView->toPlainText();
  if (Shown == TKind::Hex) return HexView->toPlainText();
  return {};
}
