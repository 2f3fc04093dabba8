// Helpers of the GUI tests: FAT images made with mkfs.fat and mtools, and
// answering modal dialogs from a timer.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

namespace GuiTest {

/// Answers every modal widget that shows up while it lives, with `answer`.
class TModalAnswerer : public QObject {
 public:
  explicit TModalAnswerer(std::function<void(QWidget*)> answer);

 private:
  std::function<void(QWidget*)> Answer;
  QTimer Timer;
  QWidget* Last = nullptr;
};

/// Runs a program; true when it exited with status 0. Output goes to `output`.
bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr);

/// Calls `answer` with the active modal widget (or the active popup/window)
/// once one shows up, polling every 50 ms for at most `timeoutMs`.
void WhenModalShows(std::function<void(QWidget*)> answer, int timeoutMs = 20000);

/// The active modal widget, or nullptr.
QWidget* ActiveModal();

}  // namespace GuiTest

#include <memory>
#include <string>

class TMainForm;

namespace GuiTest {

/// Installs the program's style and services once (message boxes, pump).
void InstallProgramServices();

/// A main window over `images` only (the machine's own disks are not scanned),
/// with its dialog forms, shown. The first activation's drive dialog is
/// answered with the drive at `driveIndex` (-1: cancelled, -2: left to the caller).
std::unique_ptr<TMainForm> OpenMainForm(const QStringList& images, int driveIndex = 0);
/// `OpenMainForm` over one image, once "Deleted" fills the list (a test failure
/// is recorded when it does not within 20 s).
std::unique_ptr<TMainForm> OpenOnDeleted(const std::string& imagePath);

/// Clicks the message box button whose text is `text` (without "&").
bool ClickButton(QWidget* window, const QString& text);

/// Runs the file search for the name `mask` through the find dialog and waits
/// until "Searched" is the current node and the list is filled.
void Search(TMainForm& form, const QString& mask);

}  // namespace GuiTest
