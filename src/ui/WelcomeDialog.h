// The welcome wizard: three large task buttons that open a drive through the
// main window and prepare it for recovering deleted files, finding lost data
// or finding a lost drive.
#pragma once

#include <QIcon>

#include "ui/MyForm.h"

class QPushButton;
class QToolButton;
class TMainForm;

class TWelcomeDialog : public TMyForm {
  Q_OBJECT

 public:
  /// `mainForm` runs the tasks' commands (not owned).
  explicit TWelcomeDialog(TMainForm* mainForm, QWidget* parent = nullptr);

  void ButtonUndeleteClick();
  void ButtonFindLostDataClick();
  void ButtonFindLostDriveClick();
  /// Opens the help (the maker's web site); the wizard stays open.
  void BsSkinButton1Click();

  /// The task glyphs, drawn by our own code: 0 undelete, 1 lost data, 2 lost drive.
  static QIcon TaskGlyph(int task);

  QToolButton* ButtonUndelete = nullptr;
  QToolButton* ButtonFindLostData = nullptr;
  QToolButton* ButtonFindLostDrive = nullptr;
  QPushButton* BsSkinButton1 = nullptr;
  QPushButton* BsSkinButton2 = nullptr;

 private:
  TMainForm* Main;
};
