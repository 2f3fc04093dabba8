// The diagnostic log: the newest lines the engine wrote, up to a cap, passed on
// to the sinks that show them (the debug window, the CLI's --debug).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ILogSink {
 public:
  virtual ~ILogSink() = default;
  /// Called once for each line added to the log, time stamp included.
  virtual void LineAdded(const std::string& line) = 0;
};

/// The line store behind `LogMessage`. One instance for the process (`DebugLog()`).
class TDebugLog {
 public:
  /// Appends one line, prefixed with the local time of day and " - " when
  /// `TimeStamp` is set, and hands it to every sink. Past `MaxLines` the oldest
  /// lines go, a tenth of the cap at a time; the first line then says how many
  /// went. With `MaxLines` 0 and no sink the text is not even formatted.
  void AddLine(const std::string& text);
  /// The kept lines, oldest first; a note of the dropped lines comes first.
  const std::vector<std::string>& Lines() const { return LinesStore; }
  /// Empties the log, the count of dropped lines included.
  void ClearLines() {
    LinesStore.clear();
    DroppedLines = 0;
  }
  /// False when a line would go nowhere (no line kept, no sink).
  bool Active() const { return MaxLines > 0 || !Sinks.empty(); }
  /// Lines dropped since the last `ClearLines`.
  uint64_t Dropped() const { return DroppedLines; }
  void AddSink(ILogSink* sink);
  void RemoveSink(ILogSink* sink);

  bool TimeStamp = false;
  /// Lines whose level is above this are dropped; the options' `DebugLevel`.
  int DebugLevel = 3;
  /// How many of the newest lines are kept (0: none; sinks are still told).
  size_t MaxLines = DefaultMaxLines;
  static constexpr size_t DefaultMaxLines = 100000;

 private:
  void Trim();

  std::vector<std::string> LinesStore;
  uint64_t DroppedLines = 0;
  std::vector<ILogSink*> Sinks;
};

TDebugLog& DebugLog();

/// Writes `text` as one line when `level` is at most the log's `DebugLevel`
/// (1 events, 3 details).
void LogMessage(const std::string& text, int level);

/// "Hexdump: ", one 78-character row per 16 bytes, then an empty line; level 3.
void LogHexDump(const void* buffer, size_t length);
