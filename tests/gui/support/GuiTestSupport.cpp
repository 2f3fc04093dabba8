// Helpers of the GUI tests.
#include "support/GuiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace GuiTest {

bool Run(const QString& program, const QStringList& arguments, QString* output) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return false;
  if (output != nullptr) *output = QString::fromLocal8Bit(process.readAll());
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QWidget* ActiveModal() { return QApplication::activeModalWidget(); }

void WhenModalShows(std::function<void(QWidget*)> answer, int timeoutMs) {
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [answer, clock, poll, timeoutMs]() {
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
      answer(modal);
      return;
    }
    if (clock->elapsed() < timeoutMs) QTimer::singleShot(50, *poll);
  };
  QTimer::singleShot(50, *poll);
}

}  // namespace GuiTest
