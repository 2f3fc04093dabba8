// Default services and the installed ones.
#include "common/Platform.h"

#include <time.h>

namespace {
IMessages* gMessages = nullptr;
IMessagePump* gPump = nullptr;
ITypeNames* gTypeNames = nullptr;
std::function<uint32_t()> gTick;

uint32_t MonotonicTick() {
  // The coarse clock is read without asking the hardware: the scans look at the
  // tick for every sector or cluster, and a few milliseconds of resolution is
  // all a progress throttle needs.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const uint64_t ms = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
  // The tick counts from 1 so that 0 can keep meaning "never".
  return static_cast<uint32_t>(ms) | 1u;
}
}  // namespace

void SetMessages(IMessages* messages) {
  gMessages = messages;
}
void SetMessagePump(IMessagePump* pump) {
  gPump = pump;
}
void SetTypeNames(ITypeNames* names) {
  gTypeNames = names;
}
void SetTickSource(std::function<uint32_t()> tick) {
  gTick = std::move(tick);
}

TMsgResult ShowMessageBox(TMsgKind kind, TMsgButtons buttons, const std::string& caption,
                          const std::string& text) {
  if (gMessages) return gMessages->Show(kind, buttons, caption, text);
  switch (buttons) {
    case TMsgButtons::Ok:
      return TMsgResult::Ok;
    case TMsgButtons::OkCancel:
      return TMsgResult::Cancel;
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoCancel:
    case TMsgButtons::YesNoAll:
      return TMsgResult::No;
    case TMsgButtons::AbortRetryIgnore:
      return TMsgResult::Abort;
    case TMsgButtons::ReadError:
      return TMsgResult::SkipAll;
  }
  return TMsgResult::None;
}

void ProcessMessages() {
  if (gPump) gPump->ProcessMessages();
}

uint32_t GetTickCount() {
  return gTick ? gTick() : MonotonicTick();
}

std::string TypeNameOf(const std::string& fileName, bool isFolder) {
  return gTypeNames ? gTypeNames->TypeName(fileName, isFolder) : std::string();
}
