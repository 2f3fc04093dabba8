// "Make an image of this device...": the image file and its rescue map chosen,
// then the copy run on a thread of its own (the window stays live) with its
// pass, the map's counts and Cancel. A stopped copy leaves a valid map; Start
// again goes on from it, reading only what it does not count rescued.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "frontend/ImageCopy.h"
#include "ui/MyForm.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class TImagingDialog : public TMyForm {
  Q_OBJECT

 public:
  explicit TImagingDialog(QWidget* parent = nullptr);
  ~TImagingDialog() override;

  /// Shows the dialog for the device or image file at `sourcePath` (`caption`:
  /// how the window names it) until it is closed.
  void Execute(const QString& sourcePath, const QString& caption);
  /// Prepares the dialog for `sourcePath` without showing it (tests).
  void Prepare(const QString& sourcePath, const QString& caption);

  /// Starts the copy with the paths of the two edits; false (said in the dialog)
  /// when it cannot start.
  bool Start();
  bool Running() const { return Worker.joinable(); }

  /// Called with the image's path when "Open the image" is clicked.
  std::function<void(const QString& image)> OpenImage;

  /// The counts of the last run, as the dialog shows them.
  TImageCounts Counts;
  /// The last run ended by Cancel (or a failure), not by having tried everything.
  bool Stopped = false;

  QLabel* SourceLabel = nullptr;
  QLineEdit* ImageEdit = nullptr;
  QLineEdit* MapEdit = nullptr;
  QPushButton* ImageBrowse = nullptr;
  QPushButton* MapBrowse = nullptr;
  QLabel* PhaseLabel = nullptr;
  QLabel* RescuedLabel = nullptr;
  QLabel* NonTriedLabel = nullptr;
  QLabel* BadLabel = nullptr;
  QLabel* ErrorsLabel = nullptr;
  QProgressBar* Bar = nullptr;
  QLabel* Message = nullptr;
  QPushButton* StartBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* OpenBtn = nullptr;
  QPushButton* CloseBtn = nullptr;

 signals:
  /// A run ended (finished, cancelled or failed).
  void Finished();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ImageEdited(const QString& text);
  void BrowseImage();
  void BrowseMap();
  void ShowCounts(const TImageCounts& counts);
  void RunEnded();
  void SetRunning(bool running);

  QString SourcePath;
  /// The map follows the image's name until it is edited itself.
  bool MapChosen = false;
  std::unique_ptr<TImageCopy> Copy;
  std::thread Worker;
  std::atomic<bool> StopAsked{false};
  std::mutex Lock;
  TImageCounts Shared;  ///< under `Lock`: the worker's last counts
  bool RunWritten = false;
  std::string RunError;
  QTimer* Refresh = nullptr;
};
