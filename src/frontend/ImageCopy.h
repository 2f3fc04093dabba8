// Copying a device or image file to an image file with a rescue map, as both
// front ends run it: the checks before the first read, the image written sparse,
// and the map written whole on the way and at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "diskio/Imaging.h"
#include "diskio/RescueMap.h"

class TSparseImage;

/// What the map counts, for a progress display or a summary.
struct TImageCounts {
  uint64_t Size = 0;
  uint64_t Rescued = 0;   ///< '+'
  uint64_t Untried = 0;   ///< '?', '*' and '/': still to be read
  uint64_t NonTried = 0;  ///< '?' alone
  uint64_t BadBytes = 0;  ///< '-'
  uint64_t BadAreas = 0;  ///< blocks of '-'
  uint32_t SectorBytes = 512;
  uint64_t Reads = 0;  ///< reads of this run
  uint64_t ReadBytes = 0;
  uint64_t ReadErrors = 0;  ///< failed reads of this run
  char Phase = '?';
  int Pass = 1;
};

/// One run of the copy. Open, then Run on one thread (any); the counts are read
/// on that thread too.
class TImageCopy {
 public:
  /// `mapPath` empty: `out` + ".map". `creator` names the program in the map's
  /// first comment ("tolvane-cli 1.2"), `commandLine` is the second one.
  TImageCopy(std::string source, std::string out, std::string mapPath, std::string creator,
             std::string commandLine);
  ~TImageCopy();
  TImageCopy(const TImageCopy&) = delete;
  TImageCopy& operator=(const TImageCopy&) = delete;

  enum class TRefusal {
    None,
    Source,  ///< the source cannot be opened or read
    Output,  ///< an output that may be written (no guard against it) cannot be
    Usage,   ///< the outputs lie on the source, or the map does not fit them
  };
  /// Opens the source, refuses an image or map on the source (or the two the same
  /// file), reads an existing map (whose rescued bytes need the image), opens the
  /// image (made new when there is no map) and writes the map once, so that a map
  /// that cannot be written is known before any read. `error` says why not.
  TRefusal Open(std::string& error);

  /// Reads until everything is tried or `stop` says so; `progress` is called
  /// after each read. The image gets the source's size when the run ends; the map
  /// is written every few seconds and at the end. False with `error` set when the
  /// image or the final map could not be written.
  bool Run(const std::function<bool()>& stop, const std::function<void()>& progress,
           std::string& error);

  /// Counts the blocks: for a display's refresh, not for every read.
  TImageCounts Counts() const;
  const TRescueMap& Map() const { return Rescue; }
  const std::string& MapPath() const { return MapFile; }
  const std::string& Out() const { return OutPath; }
  const std::string& Source() const { return SourcePath; }
  uint64_t Size() const { return Medium.Size; }
  /// The map could not always be written on the way (it was at the end).
  bool MapFailed() const { return MapFailures; }
  /// The run ended by `stop` or by a failure, not by having tried everything.
  bool Stopped() const { return Interrupted; }

  /// The map's status line after "# ": what the phase does, as GNU ddrescue says it.
  static const char* PhaseText(char phase, bool stopped);

 private:
  std::string MapText(bool stopped) const;

  std::string SourcePath, OutPath, MapFile, Creator, CommandLine, Started;
  TImageSource Medium;
  int OutFd = -1;
  TRescueMap Rescue;
  std::unique_ptr<TSparseImage> Image;
  std::unique_ptr<TImager> Imager;
  uint64_t LastReads = 0, LastRescued = 0, Errors = 0;
  bool MapFailures = false;
  bool Interrupted = false;
};
