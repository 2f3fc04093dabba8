// The process-wide diagnostic log and its two writers.
#include "common/Log.h"

#include <algorithm>
#include <ctime>

#include "common/Format.h"

namespace {
// The locale's long time format (strftime's %X follows LC_TIME).
std::string TimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  size_t length = std::strftime(buffer, sizeof buffer, "%X", &local);
  return std::string(buffer, length);
}
}  // namespace

void TDebugLog::AddLine(const std::string& text) {
  if (!Active()) return;
  std::string line = TimeStamp ? TimeOfDay() + " - " + text : text;
  if (MaxLines > 0) {
    LinesStore.push_back(line);
    Trim();
  }
  // A sink may remove itself while being told; walk a copy.
  std::vector<ILogSink*> sinks = Sinks;
  for (ILogSink* sink : sinks) sink->LineAdded(line);
}

void TDebugLog::Trim() {
  const size_t note = DroppedLines > 0 ? 1 : 0;
  const size_t kept = LinesStore.size() - note;
  if (kept <= MaxLines) return;
  // Dropping a tenth at a time keeps the cost per line constant.
  const size_t drop = std::min(kept, kept - MaxLines + MaxLines / 10);
  LinesStore.erase(LinesStore.begin() + static_cast<std::ptrdiff_t>(note),
                   LinesStore.begin() + static_cast<std::ptrdiff_t>(note + drop));
  DroppedLines += drop;
  // '(' and ' ' below are chars: GCC 12 at -O3 takes a literal + a temporary
  // string for an overlapping copy (-Wrestrict).
  const std::string text = '(' + std::to_string(DroppedLines) +
                           " earlier lines dropped; the log keeps the newest " +
                           std::to_string(MaxLines) + ")";
  if (note == 0)
    LinesStore.insert(LinesStore.begin(), text);
  else
    LinesStore.front() = text;
}

void TDebugLog::AddSink(ILogSink* sink) {
  if (sink && std::find(Sinks.begin(), Sinks.end(), sink) == Sinks.end()) Sinks.push_back(sink);
}

void TDebugLog::RemoveSink(ILogSink* sink) {
  Sinks.erase(std::remove(Sinks.begin(), Sinks.end(), sink), Sinks.end());
}

TDebugLog& DebugLog() {
  static TDebugLog log;
  return log;
}

void LogMessage(const std::string& text, int level) {
  TDebugLog& log = DebugLog();
  if (level <= log.DebugLevel) log.AddLine(text);
}

void LogHexDump(const void* buffer, size_t length) {
  if (!DebugLog().Active() || DebugLog().DebugLevel < 3) return;
  LogMessage("Hexdump: ", 3);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (size_t offset = 0; bytes && offset < length; offset += 16) {
    // A short last row is padded with blanks so rows stay aligned; in use the
    // length is always a multiple of 16.
    size_t count = std::min<size_t>(16, length - offset);
    std::string line = WordToHex(static_cast<int32_t>(offset & 0xFFFF)) + "h : ";
    for (size_t i = 0; i < 16; ++i) line += i < count ? ' ' + ByteToHex(bytes[offset + i]) : "   ";
    line += "  :  ";
    for (size_t i = 0; i < 16; ++i) {
      if (i >= count) {
        line += ' ';
        continue;
      }
      uint8_t b = bytes[offset + i];
      line += b <= 10 ? '.' : static_cast<char>(b);
    }
    line += '\n';
    LogMessage(line, 3);
  }
  LogMessage("", 3);
}
