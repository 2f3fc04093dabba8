// The about dialog: program name, version, a description and the home page.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutDialog(QWidget* parent = nullptr);

  /// The project's home page, opened by the help commands and the link here.
  static const char* const HomePage;
  /// Asks the desktop to open the home page; a failure is ignored.
  static void OpenHomePage();

  QLabel* LabelHomePage = nullptr;
  QPushButton* OKButton = nullptr;
};
