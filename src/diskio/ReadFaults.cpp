/*
 * Turns a failed sector read into a decision to skip, retry or fail, asking the user only when no
 * earlier answer covers it. Runs and operations link themselves into two per-thread stacks in
 * their constructors and unlink in their destructors, so they must end in reverse order of
 * creation, on the thread that made them. The answers for a whole run live in the outermost run,
 * the answer for one file in the innermost operation.
 */
#include "diskio/ReadFaults.h"

#include <cctype>
#include <cstring>

#include "common/Platform.h"

namespace {

thread_local TReadFaultRun* CurrentRun = nullptr;
thread_local TReadFaultOperation* CurrentOperation = nullptr;

}  // namespace

std::string ReadFaultText(const std::string& device, uint64_t sector, int error) {
  // An error of 0 would read as success, so 5 (EIO on Linux) takes its place.
  std::string reason = std::strerror(error != 0 ? error : 5);
  // strerror capitalises its first word; inside a sentence it reads lower case.
  if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      std::islower(static_cast<unsigned char>(reason[1])))
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return "Cannot read sector " + std::to_string(sector) + " of " + device + " (" + reason + ").";
}

TReadFaultRun::TReadFaultRun() : Outer(CurrentRun) {
  CurrentRun = this;
}

TReadFaultRun::~TReadFaultRun() {
  CurrentRun = Outer;
}

bool TReadFaultRun::Cancelled() const {
  // Cancel is set on the outermost run alone, so a nested run has to climb to see it.
  const TReadFaultRun* top = this;
  while (top->Outer) top = top->Outer;
  return top->Cancel;
}

uint64_t TReadFaultRun::SkippedSectors() const {
  return Skipped;
}

TReadFaultOperation::TReadFaultOperation() : Outer(CurrentOperation) {
  CurrentOperation = this;
}

TReadFaultOperation::~TReadFaultOperation() {
  CurrentOperation = Outer;
}

bool TReadFaultOperation::Cancelled() const {
  return Cancel || (CurrentRun && CurrentRun->Cancelled());
}

TReadFaultDecision DecideReadFault(const std::string& device, uint64_t sector, int error) {
  TReadFaultRun* top = CurrentRun;
  while (top && top->Outer) top = top->Outer;
  TReadFaultOperation* operation = CurrentOperation;
  // Each enclosing level counts the sector, so an outer run's total includes what its nested runs
  // skipped.
  auto skip = [&] {
    for (TReadFaultRun* run = CurrentRun; run; run = run->Outer) ++run->Skipped;
    for (TReadFaultOperation* op = operation; op; op = op->Outer) ++op->Skipped;
    return TReadFaultDecision::Skip;
  };
  if ((top && top->Cancel) || (operation && operation->Cancel)) return TReadFaultDecision::Fail;
  if ((top && top->SkipAll) || (operation && operation->Skip)) return skip();
  switch (ShowMessageBox(TMsgKind::Warning, TMsgButtons::ReadError, "Read error",
                         ReadFaultText(device, sector, error))) {
    case TMsgResult::Retry:
      return TReadFaultDecision::Retry;
    case TMsgResult::SkipFile:
      if (operation) operation->Skip = true;
      return skip();
    case TMsgResult::SkipAll:
      // Without a run the answer lasts for the operation; with neither, it covers this one sector
      // and the next fault asks again.
      if (top)
        top->SkipAll = true;
      else if (operation)
        operation->Skip = true;
      return skip();
    // Any result other than the three above counts as cancel.
    default:
      if (top) top->Cancel = true;
      if (operation) operation->Cancel = true;
      return TReadFaultDecision::Fail;
  }
}
