// Takes the documentation's screenshots: the main window browsing "Deleted"
// on an image, the drive dialog and the progress window, each grabbed from
// the widget itself (works on the offscreen platform).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

#include "support/GuiTestSupport.h"
#include "ui/DriveDlg.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/StatusForm.h"

namespace {
// Opens the main window on the image named on the command line and saves three pictures of its
// widgets as PNG files. A callback set up before the window shows grabs and accepts the drive
// dialog while `WaitFor` runs events. The progress window is filled with fixed figures; no search
// runs for it. The exit code is 2 for missing arguments and 1 when a picture could not be saved.
void WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: tolvane-screenshots IMAGE OUTPUT_FOLDER\n");
    return 2;
  }
  const QString image = QString::fromLocal8Bit(argv[1]);
  const QDir out(QString::fromLocal8Bit(argv[2]));
  GuiTest::InstallProgramServices();

  auto form = std::make_unique<TMainForm>(QStringList{image});
  form->ImagesOnly = true;
  form->CreateForms();
  bool saved = true;
  GuiTest::WhenModalShows([&](QWidget* modal) {
    auto* dialog = qobject_cast<TDriveDlg*>(modal);
    if (dialog == nullptr) return;
    dialog->ListView1->setCurrentItem(dialog->ListView1->topLevelItem(0));
    // Handles the events of the new selection before the grab.
    QApplication::processEvents();
    saved &= dialog->grab().save(out.filePath(QStringLiteral("drive-dialog.png")));
    dialog->ButtonOK->click();
  });
  form->resize(1060, 660);
  form->show();
  WaitFor([&]() { return form->CurrentNode != nullptr && form->ListView1->Count() > 0; }, 20000);
  // Rows 1 and 2 exist only from three rows on.
  if (form->ListView1->Count() > 2) {
    form->ListView1->SetSelected(1, true);
    form->ListView1->SetSelected(2, true);
  }
  form->TreeView->setFocus();
  // The condition is never true, so this is a plain 300 ms pause that still handles events such as
  // repaints.
  WaitFor([]() { return false; }, 300);
  saved &= form->grab().save(out.filePath(QStringLiteral("main-window.png")));

  TStatusForm& status = *form->StatusDialog;
  status.MaxValue = 8000;
  // 3360 of 8000 is 42 %, in step with the "Scanning cluster" text below.
  status.StepSize = 3360;
  status.Setup("Find lost data - Please wait...", "", "", "", "", true, true);
  status.StepIt();
  status.TimeLeftText = "Time left: 12 second(s)";
  status.SetLines("Find lost data - Please wait...", "Scanning cluster 3360 of 8000",
                  "Lost directories found: 2", "Lost files found: 7",
                  "Press Cancel to stop the search");
  status.Show();
  WaitFor([]() { return false; }, 300);
  saved &= status.grab().save(out.filePath(QStringLiteral("progress-dialog.png")));
  status.Hide();
  return saved ? 0 : 1;
}
