// Start-up of the desktop program: `tolvane [DEBUG] [IMAGE...]`.
#include <QApplication>

#include "ui/Icons.h"
#include "ui/MainForm.h"
#include "ui/QtServices.h"
#include "ui/Skin.h"
#include "ui/StopSignals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tolvane"));
  QApplication::setWindowIcon(Icons::AppIcon());
  // Wayland compositors take the window's icon from the desktop entry of this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolvane.Tolvane"));
  Skin::InstallApplicationStyle(app);
  InstallQtServices();
  InstallStopSignals(&app);

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  TMainForm window(arguments);
  window.CreateForms();
  // The window fills the desktop's work area.
  window.showMaximized();
  return QApplication::exec();
}
