// Default services and the installed ones.
#include "common/Platform.h"

#include <chrono>

namespace {
IMessages* gMessages = nullptr;
IMessagePump* gPump = nullptr;
ITypeNames* gTypeNames = nullptr;
std::function<uint32_t()> gTick;

uint32_t MonotonicTick() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // The tick counts from 1 so that 0 can keep meaning "never".
  return static_cast<uint32_t>(ms) | 1u;
}
}  // namespace

void SetMessages(IMessages* messages) { gMessages = messages; }
void SetMessagePump(IMessagePump* pump) { gPump = pump; }
void SetTypeNames(ITypeNames* names) { gTypeNames = names; }
void SetTickSource(std::function<uint32_t()> tick) { gTick = std::move(tick); }

TMsgResult ShowMessageBox(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                          const std::string& text) {
  if (gMessages) return gMessages->Show(kind, buttons, caption, text);
  switch (buttons) {
    case TMsgButtons::Ok: return TMsgResult::Ok;
    case TMsgButtons::OkCancel: return TMsgResult::Cancel;
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoCancel:
    case TMsgButtons::YesNoAll: return TMsgResult::No;
    case TMsgButtons::AbortRetryIgnore: return TMsgResult::Abort;
  }
  return TMsgResult::None;
}

void ProcessMessages() {
  if (gPump) gPump->ProcessMessages();
}

uint32_t GetTickCount() { return gTick ? gTick() : MonotonicTick(); }

std::string TypeNameOf(const std::string& fileName, bool isFolder) {
  return gTypeNames ? gTypeNames->TypeName(fileName, isFolder) : std::string();
}
