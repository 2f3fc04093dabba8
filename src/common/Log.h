// The diagnostic log: every line the engine writes, kept for the whole run and
// passed on to the sinks that show it (the debug window, the CLI's --debug).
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
  /// `TimeStamp` is set, and hands it to every sink.
  void AddLine(const std::string& text);
  const std::vector<std::string>& Lines() const { return LinesStore; }
  void ClearLines() { LinesStore.clear(); }
  void AddSink(ILogSink* sink);
  void RemoveSink(ILogSink* sink);

  bool TimeStamp = false;
  /// Lines whose level is above this are dropped; the options' `DebugLevel`.
  int DebugLevel = 3;

 private:
  std::vector<std::string> LinesStore;
  std::vector<ILogSink*> Sinks;
};

TDebugLog& DebugLog();

/// Writes `text` as one line when `level` is at most the log's `DebugLevel`
/// (1 events, 3 details).
void LogMessage(const std::string& text, int level);

/// "Hexdump: ", one 78-character row per 16 bytes, then an empty line; level 3.
void LogHexDump(const void* buffer, size_t length);
