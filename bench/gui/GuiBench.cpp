// The window at scale: opens images in the main window (offscreen) and times
// what a user waits for, with the longest stretch in which the message pump did
// not run. Prints one tab-separated line per step: name, seconds, longest gap
// in milliseconds, rows in the list.
//
//   tolvane-gui-bench --folder IMAGE PATH
//       fill the list with Root/PATH, then sort by each column
//   tolvane-gui-bench --volume IMAGE
//       open the image and expand "Deleted"
//   tolvane-gui-bench --thumbnails IMAGE PATH
//       Root/PATH in "Large Icons", scrolled through a page at a time
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

#include "support/GuiTestSupport.h"
#include "ui/DriveDlg.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/Thumbnails.h"

namespace {

/// Notes each turn of the message pump; the longest gap between two turns is
/// how long the window could not answer.
class TPumpWatch {
 public:
  TPumpWatch() {
    Timer.setTimerType(Qt::PreciseTimer);
    Timer.setInterval(1);
    QObject::connect(&Timer, &QTimer::timeout, [this] { Turn(); });
    Timer.start();
    Clock.start();
  }
  void Reset() {
    Last = Clock.elapsed();
    Longest = 0;
  }
  qint64 Finish() {
    Turn();
    return Longest;
  }

 private:
  void Turn() {
    const qint64 now = Clock.elapsed();
    Longest = std::max(Longest, now - Last);
    Last = now;
  }
  QTimer Timer;
  QElapsedTimer Clock;
  qint64 Last = 0;
  qint64 Longest = 0;
};

TPumpWatch* Watch = nullptr;

/// How late a 10 ms timer fires: what a user feels as the window stalling.
class TLatenessWatch {
 public:
  TLatenessWatch() {
    Timer.setTimerType(Qt::PreciseTimer);
    Timer.setInterval(Period);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      const qint64 now = Clock.elapsed();
      Latest = std::max(Latest, now - Last - Period);
      Last = now;
    });
  }
  void Start() {
    Clock.start();
    Last = 0;
    Latest = 0;
    Timer.start();
  }
  qint64 Finish() {
    Timer.stop();
    return std::max(Latest, Clock.elapsed() - Last - Period);
  }

 private:
  static constexpr int Period = 10;
  QTimer Timer;
  QElapsedTimer Clock;
  qint64 Last = 0;
  qint64 Latest = 0;
};

/// Runs `start`, then lets the pump run until `done` holds; prints the step.
bool Step(const char* name, const std::function<void()>& start, const std::function<bool()>& done,
          const std::function<int()>& rows, int timeoutMs = 600000) {
  QElapsedTimer clock;
  Watch->Reset();
  clock.start();
  start();
  while (!done() && clock.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  const qint64 elapsed = clock.elapsed();
  const qint64 gap = Watch->Finish();
  const bool ok = done();
  std::printf("%s\t%.3f\t%lld\t%d%s\n", name, elapsed / 1000.0, static_cast<long long>(gap), rows(),
              ok ? "" : "\t(timed out)");
  std::fflush(stdout);
  return ok;
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const QString& name) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) return parent->child(i);
  return nullptr;
}

bool DeletedShown(TMainForm& form) {
  return form.WindowMode == 2 && form.TreeView->DeletedNode != 0 &&
         form.CurrentNode == TFolderTree::Item(form.TreeView->DeletedNode);
}

/// The window over `image`: built and its forms made (before it shows, so no
/// pump is owed), then shown, the drive chosen in the drive dialog and "Deleted"
/// filled, as at every start.
std::unique_ptr<TMainForm> Open(const QString& image) {
  std::unique_ptr<TMainForm> form;
  QElapsedTimer clock;
  clock.start();
  GuiTest::InstallProgramServices();
  form = std::make_unique<TMainForm>(QStringList{image});
  form->ImagesOnly = true;
  form->CreateForms();
  std::printf("build the window (before it shows)\t%.3f\t-\t0\n", clock.elapsed() / 1000.0);
  if (!Step(
          "show, choose the drive, fill Deleted",
          [&] {
            GuiTest::WhenModalShows([](QWidget* modal) {
              if (auto* dialog = qobject_cast<TDriveDlg*>(modal)) {
                dialog->ListView1->setCurrentItem(dialog->ListView1->topLevelItem(0));
                dialog->ButtonOK->click();
              }
            });
            form->resize(1000, 700);
            form->show();
          },
          [&] { return DeletedShown(*form); }, [&] { return form->ListView1->Count(); }))
    return nullptr;
  return form;
}

/// Fills the list with Root/PATH; false (said) when there is no such folder.
bool FillFolder(TMainForm& form, const QString& path) {
  const auto rows = [&form] { return form.ListView1->Count(); };
  QTreeWidgetItem* node = TFolderTree::Item(form.TreeView->RootNode);
  node->setExpanded(true);
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    QTreeWidgetItem* child = ChildNamed(node, part);
    if (child == nullptr) {
      std::fprintf(stderr, "no folder %s under Root\n", qPrintable(path));
      return false;
    }
    node = child;
    node->setExpanded(true);
  }
  // The window waits for the tree selection to settle before it fills the list.
  return Step(
      "fill", [&] { form.TreeView->setCurrentItem(node); },
      [&] { return form.CurrentNode == node; }, rows);
}

int Thumbnails(const QString& image, const QString& path) {
  std::unique_ptr<TMainForm> form = Open(image);
  if (!form) return 1;
  TLatenessWatch lateness;
  lateness.Start();
  if (!FillFolder(*form, path)) return 1;
  const auto made = [&form] { return form->Thumbnails->Made(); };
  TThumbnails& thumbnails = *form->Thumbnails;
  if (!Step(
          "large icons, thumbnails in sight", [&] { form->MenuLargeIconsClick(); },
          [&] { return thumbnails.Idle() && thumbnails.Made() > 0; }, made))
    return 1;
  // A page further each time the thumbnails in sight are made, to the end.
  QScrollBar* bar = form->ListView1->IconView->verticalScrollBar();
  int pages = 0;
  Step(
      "scroll to the end, a page at a time", [] {},
      [&] {
        if (!thumbnails.Idle()) return false;
        if (bar->value() >= bar->maximum()) return true;
        bar->setValue(bar->value() + bar->pageStep());
        ++pages;
        return false;
      },
      made);
  std::printf("longest lateness of a 10 ms timer\t-\t%lld\t%d\n",
              static_cast<long long>(lateness.Finish()), pages);
  return 0;
}

int Folder(const QString& image, const QString& path) {
  std::unique_ptr<TMainForm> form = Open(image);
  if (!form) return 1;
  const auto rows = [&form] { return form->ListView1->Count(); };
  if (!FillFolder(*form, path)) return 1;
  const int columns = int(form->ListView1->Model->Columns.size());
  for (int column = 0; column < columns; ++column) {
    const QByteArray name =
        QByteArray("sort by ") + form->ListView1->Model->Columns[size_t(column)].Caption.c_str();
    Step(
        name.constData(), [&] { form->ListView1ColumnClick(column); }, [] { return true; }, rows);
  }
  // The same column again turns the order round.
  Step(
      "sort descending", [&] { form->ListView1ColumnClick(columns - 1); }, [] { return true; },
      rows);
  return 0;
}

int Volume(const QString& image) {
  std::unique_ptr<TMainForm> form = Open(image);
  if (!form) return 1;
  // Every folder below "Deleted", one level at a time, as a user opening them would.
  QTreeWidgetItem* deleted = TFolderTree::Item(form->TreeView->DeletedNode);
  int expanded = 0;
  Step(
      "expand the folders below Deleted",
      [&] {
        for (int i = 0; i < deleted->childCount(); ++i) {
          deleted->child(i)->setExpanded(true);
          ++expanded;
          QCoreApplication::processEvents();
        }
      },
      [] { return true; }, [&] { return expanded; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TPumpWatch watch;
  Watch = &watch;
  const QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == QLatin1String("--folder")) return Folder(args[2], args[3]);
  if (args.size() == 3 && args[1] == QLatin1String("--volume")) return Volume(args[2]);
  if (args.size() == 4 && args[1] == QLatin1String("--thumbnails"))
    return Thumbnails(args[2], args[3]);
  std::fprintf(stderr,
               "usage: tolvane-gui-bench --folder IMAGE PATH | --volume IMAGE | "
               "--thumbnails IMAGE PATH\n");
  return 2;
}
