// Thumbnails of the list's pictures, for the items in sight.
#include "ui/Thumbnails.h"

#include <QEvent>
#include <QIcon>
#include <QImageReader>
#include <QListView>
#include <QScrollBar>

#include "diskfs/Directory.h"
#include "ui/FileListView.h"
#include "ui/PictureDecode.h"

// Makes thumbnails for the pictures in sight of the icon view and hands them out through
// Decoration. Scrolling, resizing and model changes call Schedule, whose timer runs LoadVisible;
// that queues reads on the GUI thread, each finished read is decoded on a worker, and Decoded
// stores the result back on the GUI thread and repaints. Reading, Cache and NoPicture share the
// keys made by KeyOf. The Generation counter, also read by the workers, marks results that have
// become outdated.
TThumbnails::TThumbnails(TFileListView& list) : QObject(&list), List(list) {
  Scaler.setMaxThreadCount(2);
  ScanTimer.setSingleShot(true);
  ScanTimer.setInterval(30);
  connect(&ScanTimer, &QTimer::timeout, this, &TThumbnails::LoadVisible);
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    PictureSuffixes.insert(QString::fromLatin1(format).toLower());
  QListView* view = List.IconView;
  for (QScrollBar* bar : {view->verticalScrollBar(), view->horizontalScrollBar()})
    connect(bar, &QScrollBar::valueChanged, this, &TThumbnails::Schedule);
  connect(List.Model, &QAbstractItemModel::modelReset, this, &TThumbnails::Schedule);
  connect(List.Model, &QAbstractItemModel::rowsInserted, this, &TThumbnails::Schedule);
  connect(List.Model, &QAbstractItemModel::layoutChanged, this, &TThumbnails::Schedule);
  view->viewport()->installEventFilter(this);
  connect(List.Model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // The rows' objects may go with the reset: no read of them stays queued.
    Reader.CancelAll();
    Reading.clear();
  });
}

TThumbnails::~TThumbnails() {
  // Decodes that start late see the new generation and skip their work. The wait is needed because
  // the workers post their results through `this`.
  Generation->fetch_add(1);
  Scaler.clear();
  Scaler.waitForDone();
}

void TThumbnails::SetActive(bool active) {
  IsActive = active;
  if (active) {
    Schedule();
  } else {
    // Only the reads are dropped; the cache stays, so thumbnails already made show again at once.
    Reader.CancelAll();
    Reading.clear();
  }
}

void TThumbnails::Forget() {
  Reader.CancelAll();
  Reading.clear();
  // Without this step, decodes still under way would put old pictures back into the emptied cache.
  Generation->fetch_add(1);
  Cache.clear();
  NoPicture.clear();
}

bool TThumbnails::Idle() const {
  // Covers each stage in turn: a scan still due, reads queued, and decodes not yet delivered.
  return Reader.Idle() && Decoding == 0 && !ScanTimer.isActive();
}

QString TThumbnails::KeyOf(const TListItem& item) const {
  const auto* file = dynamic_cast<const TFATFile*>(item.Object);
  // An empty key means there is nothing to read, and callers skip the item. The read mode is part
  // of the key because another mode may give other bytes for the same file.
  if (file == nullptr || file->Drive == nullptr || file->FirstCluster == 0 || file->Size == 0)
    return {};
  const uint8_t choice = ReadChoice ? ReadChoice(*file) : 0;
  return QStringLiteral("%1/%2/%3/%4")
      .arg(quintptr(file->Drive))
      .arg(file->FirstCluster)
      .arg(file->Size)
      .arg(choice);
}

bool TThumbnails::NamedAsPicture(const TListItem& item) const {
  const QString caption = QString::fromStdString(item.Caption);
  const qsizetype dot = caption.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && PictureSuffixes.contains(caption.mid(dot + 1).toLower());
}

QVariant TThumbnails::Decoration(const TListItem& item) const {
  if (!IsActive || !NamedAsPicture(item)) return {};
  const QString key = KeyOf(item);
  if (key.isEmpty()) return {};
  if (const QPixmap* pixmap = Cache.object(key)) return QIcon(*pixmap);
  return {};
}

bool TThumbnails::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show) Schedule();
  return QObject::eventFilter(watched, event);
}

void TThumbnails::Schedule() {
  // Starting a running timer restarts it, so a burst of scroll events leads to one scan 30 ms
  // after the last.
  if (IsActive) ScanTimer.start();
}

void TThumbnails::LoadVisible() {
  if (!IsActive || List.ViewStyle() != TFileListView::vsIcon) return;
  QListView* view = List.IconView;
  const QRect area = view->viewport()->rect();
  QAbstractItemModel* model = view->model();
  // The items in sight: the rows run left to right, then down, so the first one
  // in sight is found by halving and the rest follow it.
  const auto rect = [view, model](int row) { return view->visualRect(model->index(row, 0)); };
  int first = 0, end = List.Count();
  while (first < end) {
    const int middle = first + (end - first) / 2;
    // Finds the first row whose bottom reaches the visible area; if there is none, `first` ends at
    // the row count and nothing is collected.
    if (rect(middle).bottom() < area.top())
      first = middle + 1;
    else
      end = middle;
  }
  QSet<QString> wanted;
  std::vector<int> rows;
  for (int row = first; row < List.Count(); ++row) {
    const QRect item = rect(row);
    if (item.top() > area.bottom()) break;
    if (item.intersects(area)) rows.push_back(row);
  }
  for (int row : rows) {
    const TListItem& item = List.Item(row);
    if (!NamedAsPicture(item)) continue;
    const QString key = KeyOf(item);
    if (key.isEmpty() || Cache.contains(key) || NoPicture.contains(key)) continue;
    // Entered before the check for a running read, or the cleanup below would cancel reads still
    // needed.
    wanted.insert(key);
    if (Reading.contains(key)) continue;
    // The cast holds because KeyOf gives a key only for a TFATFile.
    const auto* file = static_cast<const TFATFile*>(item.Object);
    const int ticket = Reader.Start(
        *file->Drive, *file, ReadChoice ? ReadChoice(*file) : 0, ReadLimit,
        [this, key](TSliceResult&& bytes) {
          Reading.remove(key);
          // Raised here and lowered in Decoded. The worker therefore posts a result even when it
          // skips the decoding, or the count would never return to zero.
          ++Decoding;
          const int generation = Generation->load();
          Scaler.start([this, key, generation, latest = Generation, bytes = std::move(bytes)] {
            QImage image;
            if (latest->load() == generation)
              image = DecodePicture(bytes.Bytes, QSize(Edge, Edge), bytes.Complete).Image;
            QMetaObject::invokeMethod(
                this, [this, generation, key, image] { Decoded(generation, key, image); },
                Qt::QueuedConnection);
          });
        });
    Reading.insert(key, ticket);
  }
  // Reads of items scrolled out of sight are dropped.
  for (auto it = Reading.begin(); it != Reading.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    Reader.Cancel(it.value());
    it = Reading.erase(it);
  }
}

void TThumbnails::Decoded(int generation, const QString& key, const QImage& image) {
  // Must come before the generation check, since outdated results were counted too.
  --Decoding;
  if (generation != Generation->load()) return;
  if (image.isNull()) {
    // Remembers the failure, so later scans do not read the file again.
    NoPicture.insert(key);
    return;
  }
  ++MadeCount;
  // The cache takes ownership of the pixmap and may delete it to make room; a later scan then
  // reads the file again.
  Cache.insert(key, new QPixmap(QPixmap::fromImage(image)));
  List.IconView->viewport()->update();
}
