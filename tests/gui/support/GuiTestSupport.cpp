// Helpers of the GUI tests.
#include "support/GuiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <utility>

namespace GuiTest {

// Runs outside programs for the tests and drives the main window through its dialogs. A modal
// dialog holds up the code that opened it, so the answers come from timers, which its event loop
// still serves. `OpenMainForm` sets up such an answer before showing the window, and
// `OpenOnDeleted` builds on it by waiting for the "Deleted" node.
bool Run(const QString& program, const QStringList& arguments, QString* output) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Makes mtools skip most of its sanity checks on the image.
  environment.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // Also false when the program never started; `output` then stays untouched.
  if (!process.waitForFinished(60000)) return false;
  if (output != nullptr) *output = QString::fromLocal8Bit(process.readAll());
  // A crashed program fails here whatever its exit code.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TModalAnswerer::TModalAnswerer(std::function<void(QWidget*)> answer) : Answer(std::move(answer)) {
  connect(&Timer, &QTimer::timeout, this, [this]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == Last) return;
    // `Answer` may run events itself, and this timer then fires again; `Last` keeps the same
    // dialog from being answered twice at once.
    Last = modal;
    Answer(modal);
    // Forgotten again, so a dialog that reopens as the same widget is answered too.
    Last = nullptr;
  });
  Timer.start(30);
}

QWidget* ActiveModal() {
  return QApplication::activeModalWidget();
}

// Answers a single modal widget, then stops polling. When time runs out nothing is reported; the
// caller's own waits must notice.
void WhenModalShows(std::function<void(QWidget*)> answer, int timeoutMs) {
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [answer, clock, poll, timeoutMs]() {
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && modal->isVisible()) {
      answer(modal);
      return;
    }
    if (clock->elapsed() < timeoutMs) QTimer::singleShot(50, *poll);
  };
  QTimer::singleShot(50, *poll);
}

}  // namespace GuiTest

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "ui/DriveDlg.h"
#include "ui/FindDialog.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/QtServices.h"
#include "ui/Skin.h"

namespace GuiTest {

void InstallProgramServices() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Skin::InstallApplicationStyle(*qApp);
  InstallQtServices();
}

bool ClickButton(QWidget* window, const QString& text) {
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    // "&Yes" matches "Yes"; the button's own label is not changed.
    if (button->text().remove(QLatin1Char('&')) == text) {
      button->click();
      return true;
    }
  }
  return false;
}

std::unique_ptr<TMainForm> OpenMainForm(const QStringList& images, int driveIndex) {
  InstallProgramServices();
  auto form = std::make_unique<TMainForm>(images);
  form->ImagesOnly = true;
  form->CreateForms();
  if (driveIndex != -2)
    WhenModalShows([driveIndex](QWidget* modal) {
      auto* dialog = qobject_cast<TDriveDlg*>(modal);
      if (dialog == nullptr) return;
      // -1 and an index past the last drive both cancel the dialog.
      if (driveIndex < 0 || driveIndex >= dialog->ListView1->topLevelItemCount()) {
        dialog->reject();
        return;
      }
      dialog->ListView1->setCurrentItem(dialog->ListView1->topLevelItem(driveIndex));
      dialog->ButtonOK->click();
    });
  form->resize(1000, 700);
  form->show();
  return form;
}

std::unique_ptr<TMainForm> OpenOnDeleted(const std::string& imagePath) {
  auto form = OpenMainForm({QString::fromStdString(imagePath)});
  // The QTRY macros leave by a bare `return`, which needs a void function; after a failure the
  // form is still returned.
  [&] {
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->TreeView->DeletedNode != 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(form->CurrentNode == TFolderTree::Item(form->TreeView->DeletedNode),
                             20000);
  }();
  return form;
}

void Search(TMainForm& form, const QString& mask) {
  // Started before `MenuFindClick`, so the dialog can be filled in while that call is still
  // running.
  QTimer starter;
  QObject::connect(&starter, &QTimer::timeout, &starter, [&]() {
    // Ticks pass without effect until the dialog can start a search.
    if (!form.FindDialog->isVisible() || !form.FindDialog->ButtonStart->isEnabled()) return;
    form.FindDialog->EditName->setText(mask);
    form.FindDialog->ButtonStart->click();
  });
  starter.start(30);
  form.MenuFindClick();
  starter.stop();
  QTRY_COMPARE_WITH_TIMEOUT(form.CurrentNode, TFolderTree::Item(form.TreeView->SearchedNode),
                            10000);
  QTRY_COMPARE_WITH_TIMEOUT(form.TreeChangeCount, 0, 10000);
}

}  // namespace GuiTest
