// What a save of the window did, shown when it ends: the files written whole,
// those written with unreadable sectors zero-filled, those saved only in part
// and those not saved, each of the last three listed, and where they went.
#pragma once

#include <QString>
#include <functional>

#include "ui/MyForm.h"

class QLabel;
class QPushButton;
class QTreeWidget;
struct TSaveSession;

class TSaveSummaryDialog : public TMyForm {
  Q_OBJECT

 public:
  explicit TSaveSummaryDialog(QWidget* parent = nullptr);

  /// Fills the dialog from `session` (`reportPath`: the recovery report written,
  /// or empty) and shows it without blocking the window.
  void ShowSession(const TSaveSession& session, const std::string& reportPath);
  /// Fills the dialog only.
  void Fill(const TSaveSession& session, const std::string& reportPath);

  /// What "Open folder" calls; false when nothing could open the folder.
  /// Tests replace it; the default asks the desktop.
  static std::function<bool(const QString& folder)> OpenFolderHandler;

  QLabel* Heading = nullptr;
  QLabel* Counts = nullptr;
  /// The files that are not whole: path on the drive, what became of it.
  QTreeWidget* FileList = nullptr;
  QLabel* Note = nullptr;
  QPushButton* OpenFolder = nullptr;
  QPushButton* CloseBtn = nullptr;

 private:
  void OpenFolderClick();
  QString Folder;
};
