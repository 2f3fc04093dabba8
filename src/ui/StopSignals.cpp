// Stop signals turned into Cancel and an exit, through a pipe the event loop reads.
#include "ui/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <string>

#include "common/Log.h"
#include "ui/StatusForm.h"

namespace {

int gStopPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  // A full pipe already holds a stop: nothing is lost by dropping this one.
  if (::write(gStopPipe[1], &number, 1) < 0) {
  }
  errno = saved;
}

void Stop(int signal) {
  LogMessage("Stopped by signal " + std::to_string(signal), 1);
  for (QWidget* widget : QApplication::allWidgets())
    if (auto* status = qobject_cast<TStatusForm*>(widget); status && status->isVisible())
      status->CancelBtnClick();
  // exit() rather than quit(): no window is asked whether it may close, and any
  // question a save still puts returns at once. The save unwinds, then exec returns.
  QCoreApplication::exit(128 + signal);
}

}  // namespace

void InstallStopSignals(QObject* parent) {
  if (gStopPipe[0] >= 0 || ::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gStopPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    unsigned char number = 0;
    int last = 0;
    while (::read(gStopPipe[0], &number, 1) == 1) last = number;
    if (last != 0) Stop(last);
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}
