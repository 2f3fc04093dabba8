// Thumbnails of the pictures in the list's "Large Icons" style: made for the
// items in sight only, read in slices on the GUI thread (ui/SliceReader.h says
// why) and scaled on a worker, kept in a cache for the next time they show.
#pragma once

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

#include "ui/SliceReader.h"

class TFATFile;
class TFileListView;
struct TListItem;

class TThumbnails : public QObject {
 public:
  explicit TThumbnails(TFileListView& list);
  ~TThumbnails() override;

  /// The read mode of a file of the list (the window's preset for it).
  std::function<uint8_t(const TFATFile&)> ReadChoice;

  /// Thumbnails are made and shown while on (the "Large Icons" style).
  void SetActive(bool active);
  bool Active() const { return IsActive; }
  /// The item's thumbnail as a decoration, or nothing.
  QVariant Decoration(const TListItem& item) const;
  /// Drops every read and thumbnail: the drive goes away.
  void Forget();
  /// Nothing is read or decoded, and nothing in sight waits for it.
  bool Idle() const;
  /// Thumbnails made so far (kept or not).
  int Made() const { return MadeCount; }

  static constexpr int Edge = 96;  ///< the thumbnails' longer side
  /// A picture is read up to this size for its thumbnail.
  static constexpr int64_t ReadLimit = 16 * 1024 * 1024;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  /// The key of a file's thumbnail: the same clusters read the same way.
  QString KeyOf(const TListItem& item) const;
  bool NamedAsPicture(const TListItem& item) const;
  void Schedule();
  void LoadVisible();
  void Decoded(int generation, const QString& key, const QImage& image);

  TFileListView& List;
  bool IsActive = false;
  QTimer ScanTimer;
  TSliceReader Reader;
  QThreadPool Scaler;
  std::shared_ptr<std::atomic<int>> Generation = std::make_shared<std::atomic<int>>(0);
  QCache<QString, QPixmap> Cache{3000};
  QSet<QString> NoPicture;
  /// Reads queued, by key, and their tickets.
  QHash<QString, int> Reading;
  int Decoding = 0;
  int MadeCount = 0;
  QSet<QString> PictureSuffixes;
};
