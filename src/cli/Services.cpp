// Questions, messages, Ctrl-C and the stderr progress bar of the command line.
#include "cli/Services.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/Cli.h"
#include "common/Format.h"
#include "frontend/ApplyOptions.h"
#include "settings/Options.h"

namespace {

// Puts questions, messages and progress on stderr and takes typed answers from stdin. PrepareCli
// installs the services and settings; after that Show answers each message from a policy, a preset
// or the terminal, where Ask repeats the question until ReadAnswerLine delivers a usable key.
// Messages and the progress line share the same terminal row, so the progress line is cleared
// before other text is written and LineShown remembers whether there is one to clear. Ctrl-C is
// polled: it ends a pending question with its fallback, and the message pump passes it on to the
// dialog held in this pointer.
TStatusDialog* gCurrentDialog = nullptr;

bool StdinAndStderrAreTerminals() {
  // Both ends matter: the question is written to stderr and the answer is read from stdin, so with
  // either one redirected nobody could reply.
  return ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
}

// One possible answer. Key must be lower case, since Ask lowers the typed character before
// comparing, and unique within its list, since the first match wins.
struct TChoice {
  char Key;
  const char* Label;
  TMsgResult Result;
};

std::vector<TChoice> ChoicesOf(TMsgButtons buttons) {
  switch (buttons) {
    case TMsgButtons::Ok:
      return {{'o', "[O]k", TMsgResult::Ok}};
    case TMsgButtons::OkCancel:
      return {{'o', "[O]k", TMsgResult::Ok}, {'c', "[C]ancel", TMsgResult::Cancel}};
    case TMsgButtons::YesNo:
      return {{'y', "[Y]es", TMsgResult::Yes}, {'n', "[N]o", TMsgResult::No}};
    case TMsgButtons::YesNoCancel:
      return {{'y', "[Y]es", TMsgResult::Yes},
              {'n', "[N]o", TMsgResult::No},
              {'c', "[C]ancel", TMsgResult::Cancel}};
    case TMsgButtons::YesNoAll:
      return {{'y', "[Y]es", TMsgResult::Yes},
              {'n', "[N]o", TMsgResult::No},
              {'a', "[A]ll", TMsgResult::All}};
    case TMsgButtons::AbortRetryIgnore:
      return {{'a', "[A]bort", TMsgResult::Abort},
              {'r', "[R]etry", TMsgResult::Retry},
              {'i', "[I]gnore", TMsgResult::Ignore}};
    case TMsgButtons::ReadError:
      return {{'s', "[S]kip the unreadable sectors of this file", TMsgResult::SkipFile},
              {'a', "skip [A]ll unreadable sectors", TMsgResult::SkipAll},
              {'r', "[R]etry", TMsgResult::Retry},
              {'c', "[C]ancel", TMsgResult::Cancel}};
  }
  return {};
}

/// One line typed on standard input. False at its end and at once on Ctrl-C
/// (or SIGTERM, SIGHUP): the handlers restart a blocked read, which would wait
/// for Enter, but a poll returns. Read a byte at a time, so nothing typed after
/// the line is held in a buffer.
bool ReadAnswerLine(std::string& line) {
  line.clear();
  for (;;) {
    if (Interrupted()) return false;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    // The timeout covers a signal that lands between the test and the poll.
    const int events = ::poll(&ready, 1, 250);
    if (events < 0 && errno != EINTR) return false;
    // Zero is the timeout and a negative value here is EINTR; both go back to the Interrupted
    // test, so Ctrl-C is noticed within about 250 ms even without Enter.
    if (events <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // At end of input, text typed without a final newline still counts as an answer; only an empty
    // rest reports the end.
    if (got <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

/// Asks on the terminal until one of the choices is typed; `fallback` at end of
/// input and on Ctrl-C.
TMsgResult Ask(const std::string& caption, const std::string& text, TMsgButtons buttons,
               TMsgResult fallback) {
  std::vector<TChoice> choices = ChoicesOf(buttons);
  // The question would otherwise start at the end of the progress bar's row.
  CliProgress().ClearLine();
  for (;;) {
    std::cerr << caption << ": " << PlainLines(text) << "\n";
    for (size_t i = 0; i < choices.size(); ++i) std::cerr << (i ? ", " : "") << choices[i].Label;
    std::cerr << "? " << std::flush;
    std::string answer;
    // The second test catches a Ctrl-C that arrives once the line is already complete, so an
    // answer typed just before it is not acted upon.
    if (!ReadAnswerLine(answer) || Interrupted()) {
      std::cerr << "\n";
      return fallback;
    }
    auto first = std::find_if(answer.begin(), answer.end(),
                              [](unsigned char c) { return !std::isspace(c); });
    // A blank line is no answer and asks again. Otherwise only the first non-blank character
    // counts: " Yes" gives 'y', and an unknown key also repeats the question.
    if (first == answer.end()) continue;
    char key = static_cast<char>(std::tolower(static_cast<unsigned char>(*first)));
    for (const TChoice& choice : choices)
      if (choice.Key == key) return choice.Result;
  }
}

const char* KindText(TMsgKind kind) {
  switch (kind) {
    case TMsgKind::Information:
      return "information";
    case TMsgKind::Warning:
      return "warning";
    case TMsgKind::Error:
      return "error";
    case TMsgKind::Confirmation:
      return "question";
  }
  return "message";
}

int TerminalWidth() {
  struct winsize size {};
  // A failed call or a reported width under 20 columns, including 0, falls back to 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

/// Cuts UTF-8 text to `columns` characters.
std::string FitColumns(const std::string& text, int columns) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut at the next
    // lead byte never splits a character: "é" is two bytes but one column here.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == columns) return text.substr(0, i);
    ++count;
  }
  return text;
}

/// The lines of an engine text joined by blanks, without the question that
/// was answered by policy instead of being asked.
std::string OneLine(const std::string& text) {
  std::string joined, line;
  // Ends the current line: trims its blanks, then appends it unless it is empty or holds the
  // question. For example, "Read error \r\n\r\nSector 5" becomes "Read error Sector 5".
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.find("Abort, Retry or Ignore?") == std::string::npos)
      joined += (joined.empty() ? "" : " ") + line.substr(first);
    line.clear();
  };
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      flush();
      continue;
    }
    line += c;
  }
  // The last line usually has no newline after it and would be lost without this call.
  flush();
  return joined;
}

}  // namespace

// Drops every carriage return and the newlines at the end, so "a\r\nb\r\n" becomes "a\nb" and
// callers can add their own ending.
std::string PlainLines(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text)
    if (c != '\r') plain += c;
  while (!plain.empty() && plain.back() == '\n') plain.pop_back();
  return plain;
}

// Tries the cases in order: the two read error forms follow the OnReadError policy, a plain Ok
// text is just printed, and the remaining questions use the preset, then the terminal, then a
// fallback. Read errors answered other than Retry raise ReadErrors, which FinishCode turns into
// the exit code.
TMsgResult TCliMessages::Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                              const std::string& text) {
  if (buttons == TMsgButtons::ReadError) {
    const std::string& policy = CliOptions().OnReadError;
    // Holds for every policy but "abort" and an "ask" that can be asked, so "ask" without a
    // terminal skips.
    TMsgResult answer = TMsgResult::SkipAll;
    if (policy == "abort")
      answer = TMsgResult::Cancel;
    else if (policy == "ask" && StdinAndStderrAreTerminals())
      answer = Ask(caption, text, buttons, TMsgResult::Cancel);
    if (answer != TMsgResult::Retry) {
      ++ReadErrors;
      CliProgress().ClearLine();
      std::cerr << "tolvane-cli: " << PlainLines(text) << " -> "
                << (answer == TMsgResult::Cancel ? "cancelled" : "skipped, zero-filled") << "\n";
    }
    return answer;
  }
  if (buttons == TMsgButtons::AbortRetryIgnore) {
    const std::string& policy = CliOptions().OnReadError;
    // Here the default is the opposite of the sector question above: anything but "ignore" or an
    // answered "ask" aborts.
    TMsgResult answer;
    if (policy == "ignore")
      answer = TMsgResult::Ignore;
    else if (policy == "ask" && StdinAndStderrAreTerminals())
      answer = Ask(caption, text, buttons, TMsgResult::Abort);
    else
      answer = TMsgResult::Abort;
    if (answer != TMsgResult::Retry) {
      ++ReadErrors;
      CliProgress().ClearLine();
      std::cerr << "tolvane-cli: " << caption << ": " << OneLine(text) << " -> "
                << (answer == TMsgResult::Ignore ? "ignored" : "aborted") << "\n";
    }
    return answer;
  }
  if (buttons == TMsgButtons::Ok) {
    CliProgress().ClearLine();
    std::cerr << "tolvane-cli: " << KindText(kind) << ": "
              << (caption.empty() ? "" : caption + ": ") << PlainLines(text) << "\n";
    return TMsgResult::Ok;
  }
  // The most cautious answer that the buttons offer: Cancel where there is one, else No.
  TMsgResult fallback = buttons == TMsgButtons::OkCancel || buttons == TMsgButtons::YesNoCancel
                            ? TMsgResult::Cancel
                            : TMsgResult::No;
  // OkCancel is left out because the preset holds a Yes, No or All kind of answer, which is not
  // among its buttons.
  if (QuestionAnswer && buttons != TMsgButtons::OkCancel) return *QuestionAnswer;
  if (StdinAndStderrAreTerminals()) return Ask(caption, text, buttons, fallback);
  CliProgress().ClearLine();
  std::cerr << "tolvane-cli: " << caption << ": " << PlainLines(text)
            << " -> not asked (no terminal)\n";
  return fallback;
}

void TCliMessagePump::ProcessMessages() {
  // Only sets the flag; the running operation has to look at Cancelled itself. The pointer may be
  // null when no dialog is current.
  if (Interrupted() && gCurrentDialog) gCurrentDialog->Cancelled = true;
}

bool TCliStatusDialog::Drawing() const {
  return !CliOptions().NoProgress && ::isatty(STDERR_FILENO);
}

void TCliStatusDialog::ClearLine() {
  // LineShown is set only by Draw, after its terminal check, so no escape sequence reaches a
  // redirected stderr from here.
  if (!LineShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  LineShown = false;
}

void TCliStatusDialog::VisibilityChanged() {
  if (Visible)
    Draw();
  else
    ClearLine();
}

void TCliStatusDialog::Draw() {
  if (!Visible || !Drawing()) return;
  std::string line;
  if (BarVisible) {
    constexpr int BarWidth = 20;
    int percent = std::clamp(BarPercent, 0, 100);
    // Integer division rounds down: 37 percent gives 37 * 20 / 100 = 7 marks and 13 dashes, and
    // the bar is full only at 100.
    int filled = percent * BarWidth / 100;
    line = "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(BarWidth - filled), '-') + "] ";
    line += Printf("%3d%% ", percent);
  }
  std::string text = Caption;
  for (const std::string& part : Lines)
    if (!part.empty()) text += (text.empty() ? "" : " | ") + part;
  if (!TimeLeftText.empty()) text += " | " + TimeLeftText;
  line += text;
  // One column stays free so that the line does not wrap; the carriage return goes back only to
  // the start of the current row and could not erase a wrapped one.
  line = FitColumns(line, TerminalWidth() - 1);
  std::fputs(("\r\033[K" + line).c_str(), stderr);
  std::fflush(stderr);
  LineShown = true;
}

// Built on first use and shared by the whole process, so the preset answer and the read error
// count are the same for every caller.
TCliMessages& CliMessages() {
  static TCliMessages messages;
  return messages;
}

TCliStatusDialog& CliProgress() {
  static TCliStatusDialog dialog;
  return dialog;
}

void SetCurrentStatusDialog(TStatusDialog* dialog) {
  gCurrentDialog = dialog;
}
TStatusDialog* CurrentStatusDialog() {
  return gCurrentDialog;
}

void PrepareCli() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  // Static because SetMessagePump receives its address, which is used after this function returns.
  static TCliMessagePump pump;
  SetMessages(&CliMessages());
  SetMessagePump(&pump);
  SetCurrentStatusDialog(&CliProgress());
  AppOptions().LoadFromRegistry();
  // Comes after loading, so that the command line wins over the stored setting, and before
  // ApplyOptions, so that the applied options include it. Zero means no code page was given.
  if (CliOptions().CodePage != 0) AppOptions().CodePage = CliOptions().CodePage;
  ApplyOptions(AppOptions());
}
