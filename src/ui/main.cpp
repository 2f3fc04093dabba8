// Start-up of the desktop program.
#include <QApplication>

#include "ui/Skin.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  Skin::InstallApplicationStyle(app);
  return 0;
}
