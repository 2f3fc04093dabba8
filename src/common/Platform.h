// The few services the engine asks of its front end: message boxes, the message
// pump, the millisecond tick and shell type names. Each front end (and each test)
// installs its own; the defaults answer without a screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class TMsgKind { Information, Warning, Error, Confirmation };
/// `ReadError`: the question about unreadable sectors, answered by `SkipFile`
/// ("Skip the unreadable sectors of this file"), `SkipAll` ("Skip all unreadable
/// sectors"), `Retry` or `Cancel`.
enum class TMsgButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoAll, AbortRetryIgnore, ReadError };
enum class TMsgResult { None, Ok, Cancel, Abort, Retry, Ignore, Yes, No, All, SkipFile, SkipAll };

/// Shows a modal message box and returns the button pressed. `None` means the box
/// was closed without one of its buttons.
class IMessages {
 public:
  virtual ~IMessages() = default;
  virtual TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                          const std::string& text) = 0;
};

/// Lets pending window messages run (GUI) or notices Ctrl-C (CLI).
class IMessagePump {
 public:
  virtual ~IMessagePump() = default;
  virtual void ProcessMessages() = 0;
};

/// Type names as the file manager shows them ("JPEG image", "Folder").
class ITypeNames {
 public:
  virtual ~ITypeNames() = default;
  virtual std::string TypeName(const std::string& fileName, bool isFolder) = 0;
};

/// Installs a service; nullptr restores the default. Not owned.
void SetMessages(IMessages* messages);
void SetMessagePump(IMessagePump* pump);
void SetTypeNames(ITypeNames* names);
/// Replaces the millisecond clock (tests); an empty function restores the monotonic one.
void SetTickSource(std::function<uint32_t()> tick);

/// The default answers the first button's "negative" choice: Abort, No, Cancel, Ok;
/// without a screen, unreadable sectors are skipped (`SkipAll`).
TMsgResult ShowMessageBox(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                          const std::string& text);
void ProcessMessages();
/// Milliseconds of a monotonic clock, wrapping at 2^32 like the system tick.
uint32_t GetTickCount();
/// Empty when no type-name service is installed.
std::string TypeNameOf(const std::string& fileName, bool isFolder);
