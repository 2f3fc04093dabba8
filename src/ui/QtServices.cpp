// Message boxes and the message pump of the desktop program.
#include "ui/QtServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "frontend/MimeTypeNames.h"

namespace {

QMessageBox::Icon IconOf(TMsgKind kind) {
  switch (kind) {
    case TMsgKind::Information:
      return QMessageBox::Information;
    case TMsgKind::Warning:
      return QMessageBox::Warning;
    case TMsgKind::Error:
      return QMessageBox::Critical;
    case TMsgKind::Confirmation:
      return QMessageBox::Question;
  }
  // The switch names each of the four kinds and has no default label, so a compiler can warn when
  // a new kind is added; a value outside them gets a box without an icon.
  return QMessageBox::NoIcon;
}

// The answers are long; buttons named after them say what each one does.
TMsgResult AskReadError(QMessageBox& box) {
  struct TChoice {
    const char* Name;
    const char* Text;
    QMessageBox::ButtonRole Role;
    TMsgResult Result;
  };
  // The order counts: the first entry becomes the default button and the last one the answer to
  // Escape. A new choice therefore belongs between them.
  static const TChoice Choices[] = {
      {"SkipFile", "Skip the unreadable sectors of this file", QMessageBox::AcceptRole,
       TMsgResult::SkipFile},
      {"SkipAll", "Skip all unreadable sectors", QMessageBox::AcceptRole, TMsgResult::SkipAll},
      {"Retry", "Retry", QMessageBox::ActionRole, TMsgResult::Retry},
      {"Cancel", "Cancel", QMessageBox::RejectRole, TMsgResult::Cancel},
  };
  std::vector<std::pair<QAbstractButton*, TMsgResult>> buttons;
  for (const TChoice& choice : Choices) {
    QPushButton* button = box.addButton(QString::fromLatin1(choice.Text), choice.Role);
    button->setObjectName(QString::fromLatin1(choice.Name));
    buttons.emplace_back(button, choice.Result);
  }
  // Enter picks SkipFile. The cast holds because each stored pointer came from addButton, which
  // returned a QPushButton.
  box.setDefaultButton(static_cast<QPushButton*>(buttons.front().first));
  // Escape, or closing the box by its frame, then counts as a click on Cancel.
  box.setEscapeButton(buttons.back().first);
  box.exec();
  // exec() gives no usable code for custom buttons, so the answer is found by comparing the
  // clicked button's pointer with the stored ones.
  for (const auto& [button, result] : buttons)
    if (box.clickedButton() == button) return result;
  return TMsgResult::Cancel;
}

}  // namespace

// Picks an enabled parent, then fills one table that serves twice: it says which buttons to add,
// and it turns the pressed button back into the engine's result. ReadError has no standard buttons
// and goes to AskReadError instead.
TMsgResult TQtMessages::Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                             const std::string& text) {
  // A disabled owner (the main window while saving) would disable the box too.
  QWidget* parent = QApplication::activeModalWidget();
  if (parent == nullptr || !parent->isEnabled()) parent = QApplication::activeWindow();
  // The active window can be disabled as well; the box then gets no parent and stays usable.
  if (parent != nullptr && !parent->isEnabled()) parent = nullptr;
  QMessageBox box(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("MessageBox"));
  struct TChoice {
    QMessageBox::StandardButton Button;
    TMsgResult Result;
  };
  std::vector<TChoice> choices;
  switch (buttons) {
    case TMsgButtons::Ok:
      choices = {{QMessageBox::Ok, TMsgResult::Ok}};
      break;
    case TMsgButtons::OkCancel:
      choices = {{QMessageBox::Ok, TMsgResult::Ok}, {QMessageBox::Cancel, TMsgResult::Cancel}};
      break;
    case TMsgButtons::YesNo:
      choices = {{QMessageBox::Yes, TMsgResult::Yes}, {QMessageBox::No, TMsgResult::No}};
      break;
    case TMsgButtons::YesNoCancel:
      choices = {{QMessageBox::Yes, TMsgResult::Yes},
                 {QMessageBox::No, TMsgResult::No},
                 {QMessageBox::Cancel, TMsgResult::Cancel}};
      break;
    case TMsgButtons::YesNoAll:
      choices = {{QMessageBox::Yes, TMsgResult::Yes},
                 {QMessageBox::No, TMsgResult::No},
                 {QMessageBox::YesToAll, TMsgResult::All}};
      break;
    case TMsgButtons::AbortRetryIgnore:
      choices = {{QMessageBox::Abort, TMsgResult::Abort},
                 {QMessageBox::Retry, TMsgResult::Retry},
                 {QMessageBox::Ignore, TMsgResult::Ignore}};
      break;
    // The table stays empty here; the check after the switch hands the box over.
    case TMsgButtons::ReadError:
      break;
  }
  if (buttons == TMsgButtons::ReadError) return AskReadError(box);
  for (const TChoice& choice : choices) box.addButton(choice.Button);
  // This has to follow addButton, since button() returns null for a button the box does not have.
  if (buttons == TMsgButtons::YesNoAll)
    box.button(QMessageBox::YesToAll)->setText(QStringLiteral("All"));
  // For standard buttons exec() returns the button's own value. Without an explicit escape button
  // Qt chooses one itself, so Escape means No in a YesNo box.
  const int pressed = box.exec();
  for (const TChoice& choice : choices)
    if (pressed == choice.Button) return choice.Result;
  return TMsgResult::None;
}

void TQtMessagePump::ProcessMessages() {
  // AllEvents includes user input, so clicks and timers can run their handlers before this
  // returns. A caller must be ready for its own state to change across the call.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void InstallQtServices() {
  // Function statics are built on the first call and last until the program exits, so the pointers
  // handed over below stay valid after this returns. A second call installs the same objects
  // again.
  static TQtMessages messages;
  static TQtMessagePump pump;
  static TMimeTypeNames names;
  SetMessages(&messages);
  SetMessagePump(&pump);
  SetTypeNames(&names);
}
