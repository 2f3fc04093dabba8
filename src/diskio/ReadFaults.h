// Unreadable sectors as a run of reads meets them: one question per operation
// (one file of a save, one folder), answers that hold for the rest of it or of
// the whole run, and the count of what could not be read.
#pragma once

#include <cstdint>
#include <string>

enum class TReadFaultDecision {
  Skip,   ///< deliver zeros for the sector and go on (counted)
  Retry,  ///< read it once more
  Fail,   ///< the operation stops: the run was cancelled
};

/// What to do about sector `sector` of `device` (as the user counts both: the
/// device path, its own sector number), whose read failed with `error` (an errno
/// value). Asks "Cannot read sector N of DEVICE (reason)." unless an answer of
/// the current operation or run already holds. Outside any operation or run
/// every call is its own question.
TReadFaultDecision DecideReadFault(const std::string& device, uint64_t sector, int error);

/// "Cannot read sector 80952 of /dev/sdb (input/output error)."
std::string ReadFaultText(const std::string& device, uint64_t sector, int error);

/// A run of reads: a save of many items, a cat, a listing. Runs nest; the
/// outermost one holds the run's answers ("skip all", "cancel") and counts.
/// One thread's reads only.
class TReadFaultRun {
 public:
  TReadFaultRun();
  ~TReadFaultRun();
  TReadFaultRun(const TReadFaultRun&) = delete;
  TReadFaultRun& operator=(const TReadFaultRun&) = delete;

  /// Cancel was answered: every later failing read of the run fails at once.
  bool Cancelled() const;
  /// Unreadable sectors the run went past with zeros.
  uint64_t SkippedSectors() const;

 private:
  friend TReadFaultDecision DecideReadFault(const std::string&, uint64_t, int);
  TReadFaultRun* Outer;
  bool SkipAll = false;
  bool Cancel = false;
  uint64_t Skipped = 0;
};

/// One operation of a run (one file of a save): "Skip the unreadable sectors
/// of this file" holds until it ends. Without a run, the run's answers hold for
/// the operation alone.
class TReadFaultOperation {
 public:
  TReadFaultOperation();
  ~TReadFaultOperation();
  TReadFaultOperation(const TReadFaultOperation&) = delete;
  TReadFaultOperation& operator=(const TReadFaultOperation&) = delete;

  /// Cancel was answered while this operation read (or earlier in its run).
  bool Cancelled() const;
  /// Unreadable sectors this operation went past with zeros.
  uint64_t SkippedSectors() const { return Skipped; }

 private:
  friend TReadFaultDecision DecideReadFault(const std::string&, uint64_t, int);
  TReadFaultOperation* Outer;
  bool Skip = false;
  bool Cancel = false;
  uint64_t Skipped = 0;
};
