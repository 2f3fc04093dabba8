// The command line's answers to the engine's screen services: questions and
// messages on stderr (or by policy), Ctrl-C as Cancel, a progress bar on stderr.
#pragma once

#include <optional>
#include <string>

#include "common/Platform.h"
#include "common/StatusDialog.h"

/// Questions asked by the engine. Read errors follow `--on-read-error` (asking
/// only when stdin and stderr are terminals, where Ctrl-C answers Cancel;
/// otherwise "ask" skips); Yes/No/All
/// questions are asked on a terminal, else answered by `QuestionAnswer` or No;
/// information, warning and error texts go to stderr.
class TCliMessages : public IMessages {
 public:
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                  const std::string& text) override;

  /// Preset answer for Yes/No, Yes/No/Cancel and Yes/No/All questions (for example
  /// All for "--overwrite all"); when set, nothing is asked.
  std::optional<TMsgResult> QuestionAnswer;
  /// Number of read errors answered other than Retry (a command that saw any
  /// ends with "some items failed").
  int ReadErrors = 0;
};

/// Ctrl-C: the current progress's `Cancelled` is set at the next message pump.
class TCliMessagePump : public IMessagePump {
 public:
  void ProcessMessages() override;
};

/// Progress of long operations as one line on stderr, redrawn in place; drawn
/// only when stderr is a terminal and --no-progress is not given.
class TCliStatusDialog : public TStatusDialog {
 public:
  /// False when nothing is drawn (not a terminal, or --no-progress).
  bool Drawing() const;
  /// Erases the drawn line so that a message can be written; the next change
  /// draws it again.
  void ClearLine();

 protected:
  void TextsChanged() override { Draw(); }
  void BarChanged() override { Draw(); }
  void VisibilityChanged() override;

 private:
  void Draw();
  bool LineShown = false;
};

/// Installs the services, loads the settings and applies them to the sector
/// layer. Runs once; later calls do nothing.
void PrepareCli();

TCliMessages& CliMessages();
/// The one progress dialog of the command line.
TCliStatusDialog& CliProgress();
/// The dialog that Ctrl-C cancels; `CliProgress()` unless changed.
void SetCurrentStatusDialog(TStatusDialog* dialog);
TStatusDialog* CurrentStatusDialog();

/// Texts from the engine use "\r\n"; the terminal wants "\n".
std::string PlainLines(const std::string& text);
