// The image copy that tolvane-cli image and the window's imaging dialog run.
#include "frontend/ImageCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "diskio/OutputGuard.h"

namespace {

// Copies a source into a sparse image while a rescue map on disk records what has been read, so
// that a later run can resume. `Open` must succeed before `Run`: it makes the checks, loads the
// map into `Rescue` and builds the imager over the source, the sparse image and that same map.
// During `Run` the imager calls back after reads, and the callback counts errors and saves the map
// when due. At the end the image is sized and synced before the last map is written.
std::string LocalTime(std::time_t when) {
  char text[32];
  std::tm parts{};
  localtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

/// The map written whole beside itself and renamed over it, so that a crash
/// leaves the old map or the new one, never half of one.
bool SaveMap(const std::string& path, const std::string& text, std::string& error) {
  // The temporary lies in the map's own directory because a rename cannot cross file systems.
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool good = fd >= 0;
  // A write may take fewer bytes than offered, so the loop goes on from `done`. An interrupted
  // call is retried, and a count of zero ends the loop as a failure instead of spinning.
  for (size_t done = 0; good && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    good = n > 0;
    if (good) done += static_cast<size_t>(n);
  }
  // Synced before the rename: otherwise a crash could leave the map's name on a file whose
  // contents had not reached the disk.
  good = good && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  good = good && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!good) {
    // The text is built before `unlink`, which may change `errno`.
    error = "cannot write the map " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
  }
  return good;
}

}  // namespace

/// The image file: zero runs of whole blocks are left holes (or punched, where
/// the file already holds data), the rest written.
class TSparseImage : public IImageSink {
 public:
  // The descriptor is borrowed; `TImageCopy` closes it. The size at this moment tells how far
  // older data may reach.
  explicit TSparseImage(int fd) : Fd(fd) {
    struct stat info {};
    Size = ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  }

  // Alternates between a run to write and a run of zero blocks, measured from the start of the
  // buffer. In 12288 bytes whose middle 4096 are zero, the first and last blocks are written and
  // the middle is left out. A tail shorter than a block is written even when zero: of 5000 zero
  // bytes, the last 904 are written.
  bool Write(uint64_t pos, const uint8_t* data, size_t size, std::string& error) override {
    size_t done = 0;
    while (done < size) {
      size_t run = done;
      while (run < size && !ZeroBlock(data + run, size - run)) run += std::min(Granule, size - run);
      if (!WriteAll(pos + done, data + done, run - done, error)) return false;
      size_t zeros = run;
      while (zeros < size && ZeroBlock(data + zeros, size - zeros)) zeros += Granule;
      // Bytes the file holds already must become zeros; past its end a hole is.
      if (zeros > run && pos + run < Size) {
        // Cut off at the known size: zeros from 4096 to 12288 in a file of 8192 bytes need
        // clearing only up to 8192.
        const uint64_t to = std::min<uint64_t>(pos + zeros, Size);
        // Where the file system refuses to punch a hole, the zeros are written out, so the old
        // bytes vanish either way.
        if (::fallocate(Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(pos + run), static_cast<off_t>(to - pos - run)) != 0 &&
            !WriteAll(pos + run, data + run, static_cast<size_t>(to - pos - run), error))
          return false;
      }
      done = zeros;
    }
    return true;
  }

  void Flush() override { ::fdatasync(Fd); }

  /// The image's size set to the source's (holes at the end included).
  bool Finish(uint64_t size, std::string& error) {
    // Extends the file over trailing holes that no write reached, and also cuts off anything an
    // older image held beyond the source's size.
    if (::ftruncate(Fd, static_cast<off_t>(size)) != 0 || ::fsync(Fd) != 0) {
      error = std::string("cannot finish the image: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  static constexpr size_t Granule = 4096;

  static bool ZeroBlock(const uint8_t* data, size_t left) {
    // The length is tested first, so the comparison stays inside the buffer. A zero first byte,
    // with every byte equal to the next, means the whole block is zero.
    return left >= Granule && data[0] == 0 && std::memcmp(data, data + 1, Granule - 1) == 0;
  }

  bool WriteAll(uint64_t pos, const uint8_t* data, size_t size, std::string& error) {
    for (size_t written = 0; written < size;) {
      const ssize_t n =
          ::pwrite(Fd, data + written, size - written, static_cast<off_t>(pos + written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes sets no `errno`, so it is reported as a full disk.
        error = std::string("cannot write the image: ") + std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      written += static_cast<size_t>(n);
    }
    Size = std::max(Size, pos + size);
    return true;
  }

  int Fd;
  // Upper bound of the range that may hold data; zero runs starting at or beyond it need no
  // clearing.
  uint64_t Size = 0;
};

// The default map name is built from `OutPath`, as `out` has already been moved from. This relies
// on `OutPath` being declared before `MapFile`.
TImageCopy::TImageCopy(std::string source, std::string out, std::string mapPath,
                       std::string creator, std::string commandLine)
    : SourcePath(std::move(source)),
      OutPath(std::move(out)),
      MapFile(mapPath.empty() ? OutPath + ".map" : std::move(mapPath)),
      Creator(std::move(creator)),
      CommandLine(std::move(commandLine)) {}

// The imager goes first because it was built over the image and the source, and the descriptors
// are closed once nothing uses them.
TImageCopy::~TImageCopy() {
  Imager.reset();
  Image.reset();
  if (OutFd >= 0) ::close(OutFd);
  if (Medium.Fd >= 0) ::close(Medium.Fd);
}

const char* TImageCopy::PhaseText(char phase, bool stopped) {
  if (stopped) return "Interrupted";
  switch (phase) {
    case '?':
      return "Copying non-tried blocks... Pass 1 (forwards)";
    case '*':
      return "Trimming failed blocks... (forwards)";
    case '/':
      return "Scraping failed blocks... (forwards)";
    case '-':
      return "Retrying bad sectors... Retry 1 (forwards)";
    default:
      return "Finished";
  }
}

// The refusals come before the image is opened, since that opening may truncate it: a refused call
// leaves an existing image as it was.
TImageCopy::TRefusal TImageCopy::Open(std::string& error) {
  if (!OpenImageSource(SourcePath, Medium, error)) return TRefusal::Source;
  // Neither the image nor the map may land on the source or on each other.
  const TOutputGuard guard = TOutputGuard::ForSource(SourcePath, Medium.Fd);
  for (const std::string* path : {&OutPath, &MapFile}) {
    if (const std::string why = guard.CheckPath(*path); !why.empty()) {
      error = "cannot write " + *path + ": " + why;
      return TRefusal::Usage;
    }
  }
  struct stat outInfo {
  }, mapInfo{};
  const bool outExists = ::stat(OutPath.c_str(), &outInfo) == 0;
  const bool mapExists = ::stat(MapFile.c_str(), &mapInfo) == 0;
  // Device and inode are compared, not names, so links to one file are caught too.
  if (outExists && mapExists && outInfo.st_dev == mapInfo.st_dev &&
      outInfo.st_ino == mapInfo.st_ino) {
    error = "the image and the map are the same file: " + OutPath;
    return TRefusal::Usage;
  }

  Rescue = TRescueMap(Medium.Size);
  if (mapExists) {
    std::ifstream in(MapFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || !Rescue.Parse(text.str(), error)) {
      error =
          "cannot read the map " + MapFile + ": " + (error.empty() ? std::strerror(errno) : error);
      return TRefusal::Usage;
    }
    // The rescued blocks are only in the image: without it the map lies.
    if (Rescue.Bytes('+') > 0 && !outExists) {
      error = "the map " + MapFile + " counts " + std::to_string(Rescue.Bytes('+')) +
              " bytes rescued into " + OutPath + ", which does not exist";
      return TRefusal::Usage;
    }
  }
  // A new map starts a new image: what an old file held there is not the source's.
  OutFd = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (mapExists ? 0 : O_TRUNC), 0644);
  if (OutFd < 0) {
    error = "cannot open " + OutPath + ": " + std::strerror(errno);
    return TRefusal::Output;
  }
  Started = LocalTime(std::time(nullptr));
  // Built after the opening, so it sees size 0 for a truncated image and the old size for a
  // resumed one.
  Image = std::make_unique<TSparseImage>(OutFd);
  Imager = std::make_unique<TImager>(Medium, *Image, Rescue);
  // Needs the imager in place, because the map text reads its position, phase and pass.
  if (!SaveMap(MapFile, MapText(false), error)) return TRefusal::Output;
  return TRefusal::None;
}

std::string TImageCopy::MapText(bool stopped) const {
  std::string comments = "# Mapfile. Created by " + Creator + "\n";
  comments += "# Command line: " + CommandLine + "\n";
  comments += "# Start time:   " + Started + "\n";
  comments += "# Current time: " + LocalTime(std::time(nullptr)) + "\n";
  comments += std::string("# ") + PhaseText(Imager->Phase, stopped) + "\n";
  return Rescue.Format(comments, Imager->CurrentPos, Imager->Phase, Imager->Pass);
}

bool TImageCopy::Run(const std::function<bool()>& stop, const std::function<void()>& progress,
                     std::string& error) {
  bool stopAsked = false;
  // Keeps the latest answer, so that a requested stop can be told from a finished copy after the
  // imager returns. An empty `stop` counts as no.
  Imager->Stop = [&]() { return stopAsked = stop && stop(); };
  Imager->Progress = [&](bool saveDue) {
    // A read that rescued nothing failed: the imager marks it after this call.
    if (Imager->Reads > LastReads && Rescue.Bytes('+') == LastRescued) ++Errors;
    // Moved on after the comparison: if reads go from 10 to 11 while the rescued bytes stay at
    // 40960, one error is counted.
    LastReads = Imager->Reads;
    LastRescued = Rescue.Bytes('+');
    if (progress) progress();
    std::string ignored;
    // A failed save on the way is noted but does not end the copy; the save after the run decides
    // the result.
    if (saveDue && !SaveMap(MapFile, MapText(false), ignored)) MapFailures = true;
  };
  // Starting values for the comparison, so that bytes rescued by an earlier run are not taken for
  // progress of this one.
  LastReads = Imager->Reads;
  LastRescued = Rescue.Bytes('+');
  bool written = Imager->Run();
  // The image is synced before the final map is saved, so the map does not claim blocks still
  // waiting to reach the disk. A failure lands in the imager's error text, which is returned
  // below.
  if (written && !Image->Finish(Medium.Size, Imager->Error)) written = false;
  Interrupted = stopAsked || !written;
  // Saved even after a failed write, to keep the progress made. If this save fails as well, its
  // error is the one reported.
  if (!SaveMap(MapFile, MapText(Interrupted), error)) return false;
  if (!written) error = Imager->Error;
  return written;
}

TImageCounts TImageCopy::Counts() const {
  TImageCounts counts;
  counts.Size = Medium.Size;
  counts.SectorBytes = Medium.SectorBytes;
  counts.Rescued = Rescue.Bytes('+');
  counts.NonTried = Rescue.Bytes('?');
  // With 100 bytes of '?', 20 of '*' and 5 of '/', this gives 125. Bad sectors are left out, as
  // they have been tried.
  counts.Untried = counts.NonTried + Rescue.Bytes('*') + Rescue.Bytes('/');
  counts.BadBytes = Rescue.Bytes('-');
  counts.BadAreas = Rescue.Blocks('-');
  counts.ReadErrors = Errors;
  // Before a successful `Open` there is no imager, and the defaults of the struct stand.
  if (Imager) {
    counts.Reads = Imager->Reads;
    counts.ReadBytes = Imager->ReadBytes;
    counts.Phase = Imager->Phase;
    counts.Pass = Imager->Pass;
  }
  return counts;
}
