// The engine's screen services for the desktop program: message boxes with
// the engine's texts and captions, and the message pump.
#pragma once

#include <QPointer>
#include <QWidget>

#include "common/Platform.h"

/// Message boxes as QMessageBox, parented to the active window.
class TQtMessages : public IMessages {
 public:
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                  const std::string& text) override;
};

/// Lets pending events run (`QCoreApplication::processEvents`).
class TQtMessagePump : public IMessagePump {
 public:
  void ProcessMessages() override;
};

/// Installs both services and the type names for the program's lifetime.
void InstallQtServices();
