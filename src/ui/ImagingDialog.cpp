// The imaging dialog of the window.
#include "ui/ImagingDialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "common/Format.h"
#include "common/Log.h"

namespace {

QString Bytes(uint64_t bytes) {
  // Below one mebibyte the exact count stands alone: 1048575 gives "1048575 bytes", while 1572864
  // is passed on as 1.5 megabytes with the count in brackets.
  if (bytes < 1048576) return QStringLiteral("%1 bytes").arg(bytes);
  return QStringLiteral("%1 (%2 bytes)")
      .arg(QString::fromStdString(MegabytesToText(double(bytes) / 1048576.0)))
      .arg(bytes);
}

/// What the run does now, in the words of the map's status line.
QString PhaseWords(char phase) {
  switch (phase) {
    case '?':
      return TImagingDialog::tr("Copying non-tried blocks (pass 1)");
    case '*':
      return TImagingDialog::tr("Trimming failed blocks");
    case '/':
      return TImagingDialog::tr("Scraping failed blocks");
    case '-':
      return TImagingDialog::tr("Retrying bad sectors");
    // Any character not listed above is shown as finished, so a new phase needs its own case.
    default:
      return TImagingDialog::tr("Finished");
  }
}

}  // namespace

TImagingDialog::TImagingDialog(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("ImagingDialog"));
  setWindowTitle(tr("Make an image"));
  SetTitleStyle(2);
  // Parented to the dialog, which deletes them; the object names allow lookup and styling by name.
  auto label = [this](const char* name) {
    auto* text = new QLabel(this);
    text->setObjectName(QString::fromLatin1(name));
    return text;
  };
  auto button = [this](const QString& caption, const char* name) {
    auto* push = new QPushButton(caption, this);
    push->setObjectName(QString::fromLatin1(name));
    return push;
  };
  SourceLabel = label("SourceLabel");
  SourceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ImageEdit = new QLineEdit(this);
  ImageEdit->setObjectName(QStringLiteral("ImageEdit"));
  MapEdit = new QLineEdit(this);
  MapEdit->setObjectName(QStringLiteral("MapEdit"));
  ImageBrowse = button(tr("Browse..."), "ImageBrowse");
  MapBrowse = button(tr("Browse..."), "MapBrowse");
  PhaseLabel = label("PhaseLabel");
  RescuedLabel = label("RescuedLabel");
  NonTriedLabel = label("NonTriedLabel");
  BadLabel = label("BadLabel");
  ErrorsLabel = label("ErrorsLabel");
  Bar = new QProgressBar(this);
  Bar->setObjectName(QStringLiteral("Bar"));
  // Progress in thousandths, because a size in bytes may not fit the bar's int range.
  Bar->setRange(0, 1000);
  Bar->setTextVisible(false);
  Message = label("Message");
  Message->setWordWrap(true);
  StartBtn = button(tr("&Start"), "StartBtn");
  StartBtn->setDefault(true);
  CancelBtn = button(tr("&Cancel"), "CancelBtn");
  OpenBtn = button(tr("&Open the image"), "OpenBtn");
  CloseBtn = button(tr("C&lose"), "CloseBtn");
  Refresh = new QTimer(this);
  Refresh->setInterval(100);

  // Qt sends textEdited for typing but not for setText. That lets ImageEdited fill in the map name
  // without it counting as the user's choice, and it is why the browse methods do the follow-up
  // themselves.
  connect(ImageEdit, &QLineEdit::textEdited, this, &TImagingDialog::ImageEdited);
  connect(MapEdit, &QLineEdit::textEdited, this, [this]() { MapChosen = true; });
  connect(ImageBrowse, &QPushButton::clicked, this, &TImagingDialog::BrowseImage);
  connect(MapBrowse, &QPushButton::clicked, this, &TImagingDialog::BrowseMap);
  connect(StartBtn, &QPushButton::clicked, this, &TImagingDialog::Start);
  // Sets the flag and returns at once. The worker sees it when it next asks, and the buttons
  // change back in RunEnded.
  connect(CancelBtn, &QPushButton::clicked, this, [this]() { StopAsked = true; });
  connect(OpenBtn, &QPushButton::clicked, this, [this]() {
    if (OpenImage) OpenImage(ImageEdit->text());
  });
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
  // The worker does not touch widgets; it leaves counts in Shared, and this timer shows them in
  // the GUI thread. The lock keeps a half-written set of counts from being shown.
  connect(Refresh, &QTimer::timeout, this, [this]() {
    std::lock_guard<std::mutex> hold(Lock);
    ShowCounts(Shared);
  });

  auto* files = new QGridLayout;
  files->addWidget(new QLabel(tr("Source:"), this), 0, 0);
  files->addWidget(SourceLabel, 0, 1, 1, 2);
  files->addWidget(new QLabel(tr("Image file:"), this), 1, 0);
  files->addWidget(ImageEdit, 1, 1);
  files->addWidget(ImageBrowse, 1, 2);
  files->addWidget(new QLabel(tr("Rescue map:"), this), 2, 0);
  files->addWidget(MapEdit, 2, 1);
  files->addWidget(MapBrowse, 2, 2);
  files->setColumnStretch(1, 1);
  auto* counts = new QFormLayout;
  counts->addRow(tr("Now:"), PhaseLabel);
  counts->addRow(tr("Rescued:"), RescuedLabel);
  counts->addRow(tr("Not tried:"), NonTriedLabel);
  counts->addRow(tr("Bad sectors:"), BadLabel);
  counts->addRow(tr("Read errors:"), ErrorsLabel);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(OpenBtn);
  buttons->addStretch();
  buttons->addWidget(StartBtn);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(CloseBtn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12 + 24, 16, 12);
  layout->addLayout(files);
  layout->addSpacing(8);
  layout->addLayout(counts);
  layout->addWidget(Bar);
  layout->addWidget(Message);
  layout->addStretch();
  layout->addLayout(buttons);
  resize(600, 340);
  SetRunning(false);
}

TImagingDialog::~TImagingDialog() {
  // The flag must be set before the join, or closing would wait for the whole copy. The join
  // itself is required: the worker uses members of this object, and destroying a joinable
  // std::thread ends the program.
  StopAsked = true;
  if (Worker.joinable()) Worker.join();
}

void TImagingDialog::Prepare(const QString& sourcePath, const QString& caption) {
  // A running copy keeps its source and its counts; the call then changes nothing.
  if (Running()) return;
  SourcePath = sourcePath;
  // An empty caption shows the path, a caption that already contains the path is shown as it is,
  // and any other gets the path added in brackets.
  SourceLabel->setText(caption.isEmpty() || caption.contains(sourcePath)
                           ? (caption.isEmpty() ? sourcePath : caption)
                           : QStringLiteral("%1 (%2)").arg(caption, sourcePath));
  Counts = TImageCounts{};
  ShowCounts(Counts);
  Message->clear();
  // The button refers to the result of an earlier run, which no longer belongs to the source now
  // shown.
  OpenBtn->setEnabled(false);
}

void TImagingDialog::Execute(const QString& sourcePath, const QString& caption) {
  Prepare(sourcePath, caption);
  ImageEdit->setFocus();
  exec();
}

void TImagingDialog::ImageEdited(const QString& text) {
  // For "disk.img" the map becomes "disk.img.map", and clearing the image clears the map. Once the
  // user has named a map, it is left alone.
  if (!MapChosen) MapEdit->setText(text.isEmpty() ? QString() : text + QStringLiteral(".map"));
}

void TImagingDialog::BrowseImage() {
  // No overwrite question, since an existing image is a normal choice: with its map, a stopped
  // copy goes on from there.
  const QString path = QFileDialog::getSaveFileName(this, tr("Image file"), ImageEdit->text(),
                                                    tr("Disk images (*.img);;All files (*)"),
                                                    nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return;
  ImageEdit->setText(path);
  ImageEdited(path);
}

void TImagingDialog::BrowseMap() {
  const QString path = QFileDialog::getSaveFileName(this, tr("Rescue map"), MapEdit->text(),
                                                    tr("Rescue maps (*.map);;All files (*)"),
                                                    nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return;
  MapEdit->setText(path);
  MapChosen = true;
}

void TImagingDialog::SetRunning(bool running) {
  // The casts give the list a single element type, which the mixed widget classes would not
  // deduce.
  for (QWidget* widget : {static_cast<QWidget*>(ImageEdit), static_cast<QWidget*>(MapEdit),
                          static_cast<QWidget*>(ImageBrowse), static_cast<QWidget*>(MapBrowse),
                          static_cast<QWidget*>(StartBtn), static_cast<QWidget*>(CloseBtn)})
    widget->setEnabled(!running);
  CancelBtn->setEnabled(running);
  // Disabled here but not enabled again: whether the image can be opened depends on the outcome,
  // which RunEnded judges.
  if (running) OpenBtn->setEnabled(false);
}

// Returns true once the worker is running, not when the copy is done; the outcome arrives through
// RunEnded and Finished. Each false return leaves the dialog idle.
bool TImagingDialog::Start() {
  if (Running()) return false;
  const QString image = ImageEdit->text().trimmed();
  QString map = MapEdit->text().trimmed();
  if (image.isEmpty()) {
    Message->setText(tr("Choose the image file to write."));
    return false;
  }
  if (map.isEmpty()) {
    map = image + QStringLiteral(".map");
    MapEdit->setText(map);
  }
  const std::string source = SourcePath.toStdString();
  // Absolute paths keep the command stored with the map independent of the directory the program
  // was started in.
  const std::string out = QFileInfo(image).absoluteFilePath().toStdString();
  const std::string mapPath = QFileInfo(map).absoluteFilePath().toStdString();
  // The map names the command that continues it where the window stops.
  Copy =
      std::make_unique<TImageCopy>(source, out, mapPath, "tolvane " TOLVANE_VERSION,
                                   "tolvane-cli image " + source + " " + out + " --map " + mapPath);
  std::string error;
  // On a refusal the reason is shown and logged, and the object is dropped, before any control is
  // disabled or a thread started.
  if (Copy->Open(error) != TImageCopy::TRefusal::None) {
    Message->setText(QString::fromStdString(error));
    LogMessage("Imaging: " + error, 1);
    Copy.reset();
    return false;
  }
  LogMessage("Imaging " + source + " to " + out + ", map " + mapPath, 1);
  Message->setText(tr("Reading %1...").arg(SourcePath));
  // Needs no lock, as the worker does not exist yet. Clearing StopAsked must also come before the
  // thread starts, or a Cancel from the last run would stop this one at once.
  Shared = Copy->Counts();
  ShowCounts(Shared);
  StopAsked = false;
  SetRunning(true);
  Refresh->start();
  Worker = std::thread([this]() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last{};
    std::string failure;
    const bool written = Copy->Run([this]() { return StopAsked.load(); },
                                   [&]() {
                                     const Clock::time_point now = Clock::now();
                                     // Passes counts on at most every 80 ms, a little faster than
                                     // the 100 ms timer reads them, so frequent progress calls
                                     // cost little. The counts are fetched before the lock is
                                     // taken, which keeps it short.
                                     if (now - last < std::chrono::milliseconds(80)) return;
                                     last = now;
                                     const TImageCounts counts = Copy->Counts();
                                     std::lock_guard<std::mutex> hold(Lock);
                                     Shared = counts;
                                   },
                                   failure);
    {
      std::lock_guard<std::mutex> hold(Lock);
      // Stored without the time limit, because the last progress calls may have been dropped by
      // it.
      Shared = Copy->Counts();
      RunWritten = written;
      RunError = failure;
    }
    // Must be queued: RunEnded then runs in the dialog's thread, where it may touch widgets.
    // Called directly, it would make the worker join itself.
    QMetaObject::invokeMethod(this, &TImagingDialog::RunEnded, Qt::QueuedConnection);
  });
  return true;
}

void TImagingDialog::RunEnded() {
  // The worker may still be leaving its function when the queued call arrives. After the join
  // nothing else uses Copy, so it can be queried and freed below.
  if (Worker.joinable()) Worker.join();
  Refresh->stop();
  {
    std::lock_guard<std::mutex> hold(Lock);
    Counts = Shared;
  }
  // Taken now because Copy is released before the end of this method.
  Stopped = Copy->Stopped();
  ShowCounts(Counts);
  const QString mapPath = QString::fromStdString(Copy->MapPath());
  QString text;
  // The order matters: a failed run is reported first, then a stopped one, whose remaining bytes
  // were not all tried and must not be described as a completed pass.
  if (!RunWritten)
    text = tr("The copy failed: %1").arg(QString::fromStdString(RunError));
  else if (Stopped)
    text = tr("Stopped. The map %1 keeps what was read: Start again goes on from it.").arg(mapPath);
  else if (Counts.Rescued == Counts.Size)
    text = tr("Every byte was read. Map: %1").arg(mapPath);
  else
    text = tr("Done: %1 sectors (%2) could not be read; the map %3 lists them, and Start "
              "again retries them.")
               .arg(Counts.BadBytes / std::max<uint32_t>(1, Counts.SectorBytes))
               .arg(Bytes(Counts.BadBytes), mapPath);
  if (Copy->MapFailed())
    text += QLatin1Char(' ') + tr("The map could not always be written on the way.");
  Message->setText(text);
  LogMessage("Imaging: " + text.toStdString(), 1);
  Copy.reset();
  SetRunning(false);
  // Offered if the run wrote its image, at least one byte was read and a handler is set.
  OpenBtn->setEnabled(RunWritten && Counts.Rescued > 0 && OpenImage != nullptr);
  // Comes last, so that receivers find the dialog idle again and Copy already released.
  emit Finished();
}

// A size of zero stands for no run yet and blanks each field, which also avoids dividing by it for
// the bar.
void TImagingDialog::ShowCounts(const TImageCounts& counts) {
  PhaseLabel->setText(counts.Size == 0 ? QString() : PhaseWords(counts.Phase));
  RescuedLabel->setText(
      counts.Size == 0 ? QString() : tr("%1 of %2").arg(Bytes(counts.Rescued), Bytes(counts.Size)));
  NonTriedLabel->setText(counts.Size == 0 ? QString() : Bytes(counts.Untried));
  // 4096 bad bytes at 512 per sector give 8. The lower limit of 1 protects the division while the
  // sector size is still zero.
  const uint64_t sectors = counts.BadBytes / std::max<uint32_t>(1, counts.SectorBytes);
  BadLabel->setText(
      counts.Size == 0
          ? QString()
          : tr("%1 in %2")
                .arg(sectors)
                .arg(counts.BadAreas == 1 ? tr("1 area") : tr("%1 areas").arg(counts.BadAreas)));
  ErrorsLabel->setText(counts.Size == 0 ? QString() : QString::number(counts.ReadErrors));
  // Bad bytes count as settled along with the rescued ones: 750000 rescued and 50000 bad of
  // 1000000 put the bar at 800. It can therefore be full although sectors are missing.
  const uint64_t settled = counts.Rescued + counts.BadBytes;
  Bar->setValue(counts.Size == 0 ? 0 : int(double(settled) / double(counts.Size) * 1000.0));
}

void TImagingDialog::reject() {
  // Esc and the title's close stop a running copy first; the map stays valid.
  if (Running()) {
    StopAsked = true;
    // Returns without waiting, as a join here would freeze the window during a slow read. The
    // dialog stays open, and closing it takes a second request after the run has ended.
    return;
  }
  TMyForm::reject();
}

void TImagingDialog::closeEvent(QCloseEvent* event) {
  if (Running()) {
    StopAsked = true;
    // Tells Qt to keep the window open, so the worker's final call still finds the dialog.
    event->ignore();
    return;
  }
  TMyForm::closeEvent(event);
}
