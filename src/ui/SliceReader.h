// Reads files of the open drive for the preview and the thumbnails without
// holding up the window: a few hundred KiB per turn of the event loop, on the
// GUI thread, one file after another.
//
// Why on the GUI thread: the drive, its device and the device's read-ahead cache
// are used by the window (list fills, the viewer, saving) on this thread without
// any lock, and a failing sector asks its question in a dialog. A worker reading
// the drive would race with all of that. So every drive read stays here, cut into
// slices short enough not to be felt, and only the decoding of the bytes read,
// which touches nothing shared, runs on a worker thread.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class TFATdrive;
class TFATFile;
class TFATStream;

/// The bytes a read gave.
struct TSliceResult {
  QByteArray Bytes;
  uint64_t FileSize = 0;
  /// The bytes are all the file has from where the read began (not cut by the
  /// limit); a read that
  /// stopped early (the data ends, a sector cannot be read) is complete with
  /// fewer bytes than the size.
  bool Complete = false;
};

class TSliceReader : public QObject {
 public:
  using TDone = std::function<void(TSliceResult&&)>;

  explicit TSliceReader(QObject* parent = nullptr);
  ~TSliceReader() override;

  /// Queues a read of the bytes of `file` from `from` up to `limit` through read
  /// mode `fatChoice`; `done` is called on this thread once they are in.
  /// Returns the read's ticket for `Cancel`.
  int Start(TFATdrive& drive, const TFATFile& file, uint8_t fatChoice, int64_t limit, TDone done,
            int64_t from = 0);
  /// Drops a queued or running read; its `done` is not called.
  void Cancel(int ticket);
  /// Drops every read (the drive is about to go).
  void CancelAll();
  bool Idle() const { return Jobs.empty(); }

  /// What one turn of the event loop reads at most, and how long it may take.
  static constexpr int SliceBytes = 256 * 1024;
  static constexpr int SliceMs = 8;

 private:
  struct TJob;
  void Turn();
  /// Drops the caller of `job` if it is being read (true), which then goes
  /// when its read returns; false when it may go now.
  bool Forget(TJob& job);

  std::deque<std::unique_ptr<TJob>> Jobs;
  QTimer Timer;
  int NextTicket = 1;
  TJob* Running = nullptr;  ///< the job whose read is under way
};
