#include "diskio/Imaging.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

/// The first skip after a failed read; it doubles with each failure in a row.
constexpr uint64_t FirstSkip = 64 * 1024;

uint64_t Seconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

bool OpenImageSource(const std::string& path, TImageSource& source, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  source = TImageSource{};
  if (S_ISBLK(info.st_mode)) {
    uint64_t bytes = 0;
    int logical = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    if (ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536 &&
        (logical & (logical - 1)) == 0)
      source.SectorBytes = static_cast<uint32_t>(logical);
    source.Size = bytes;
    // Past the page cache: a failing sector is asked of the device itself, and
    // gigabytes read once do not push everything else out of memory.
    const int flags = ::fcntl(fd, F_GETFL);
    source.Direct = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
  } else if (S_ISREG(info.st_mode)) {
    source.Size = static_cast<uint64_t>(info.st_size);
  } else {
    error = path + " is neither a block device nor a file";
    ::close(fd);
    return false;
  }
  if (source.Size == 0) {
    error = path + " is empty";
    ::close(fd);
    return false;
  }
  source.Fd = fd;
  return true;
}

bool TImager::Stopped() {
  return Failed || (Stop && Stop());
}

void TImager::Report() {
  const uint64_t now = Seconds();
  const bool due = now - LastSave >= SaveSeconds;
  if (due) {
    // The map never claims data that a crash could still take from the image.
    Sink.Flush();
    LastSave = now;
  }
  if (Progress) Progress(due);
}

int TImager::Copy(uint64_t pos, uint64_t size) {
  CurrentPos = pos;
  ++Reads;
  ReadBytes += size;
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(Source.Fd, Buffer + done, size - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0) {
    if (Sink.Write(pos, Buffer, size, Error))
      Map.Set(pos, size, '+');
    else
      Failed = true;
  }
  Report();
  return error;
}

bool TImager::CopyPass() {
  Phase = '?';
  Pass = 1;
  uint64_t skip = FirstSkip;
  const uint64_t maxSkip =
      std::max<uint64_t>(FirstSkip, std::min<uint64_t>(uint64_t{1} << 30, Source.Size / 100) /
                                        Source.SectorBytes * Source.SectorBytes);
  uint64_t pos = 0;
  while (!Stopped()) {
    const TRescueMap::TBlock block = Map.NextBlock(pos, '?');
    if (block.Size == 0) break;
    pos = std::max(pos, block.Pos);
    const uint64_t size = std::min(ChunkBytes, block.Pos + block.Size - pos);
    if (Copy(pos, size) == 0) {
      skip = FirstSkip;
      pos += size;
      continue;
    }
    Map.Set(pos, size, '*');
    // Past a bad area in growing steps: its good edges are found later, when
    // the rest of the medium is safe.
    pos += size + skip;
    skip = std::min(skip * 2, maxSkip);
  }
  return !Stopped();
}

bool TImager::TrimPass() {
  Phase = '*';
  Pass = 1;
  // What the first pass skipped, read from both edges towards the middle until
  // a read fails at each; the middle is a failed block, not yet read.
  uint64_t pos = 0;
  while (!Stopped()) {
    const TRescueMap::TBlock block = Map.NextBlock(pos, '?');
    if (block.Size == 0) break;
    uint64_t first = block.Pos;
    uint64_t end = block.Pos + block.Size;
    while (first < end && !Stopped()) {
      const uint64_t size = std::min(ChunkBytes, end - first);
      const bool good = Copy(first, size) == 0;
      if (!good) Map.Set(first, size, '*');
      first += size;
      if (!good) break;
    }
    while (end > first && !Stopped()) {
      const uint64_t size = std::min(ChunkBytes, end - first);
      const bool good = Copy(end - size, size) == 0;
      if (!good) Map.Set(end - size, size, '*');
      end -= size;
      if (!good) break;
    }
    if (Stopped()) break;
    if (end > first) Map.Set(first, end - first, '/');
    pos = block.Pos + block.Size;
  }
  return !Stopped();
}

bool TImager::ScrapeBlock(uint64_t pos, uint64_t size, bool chunksFirst) {
  const uint64_t end = pos + size;
  while (pos < end && !Stopped()) {
    const uint64_t chunk = std::min(chunksFirst ? ChunkBytes : Source.SectorBytes, end - pos);
    const bool good = Copy(pos, chunk) == 0;
    if (!good && chunk > Source.SectorBytes) {
      // Read once as part of the chunk: each sector's own read is its last.
      for (uint64_t sector = pos; sector < pos + chunk && !Stopped();
           sector += Source.SectorBytes) {
        const uint64_t n = std::min<uint64_t>(Source.SectorBytes, pos + chunk - sector);
        if (Copy(sector, n) != 0) Map.Set(sector, n, '-');
      }
    } else if (!good) {
      Map.Set(pos, chunk, '-');
    }
    pos += chunk;
  }
  return !Stopped();
}

bool TImager::ReadOnce() {
  uint64_t pos = 0;
  while (!Stopped()) {
    const TRescueMap::TBlock block = Once.NextBlock(pos, '-');
    if (block.Size == 0) break;
    pos = block.Pos + block.Size;
    for (uint64_t sector = block.Pos; sector < pos && !Stopped(); sector += Source.SectorBytes) {
      if (Map.BlockAt(sector).Status != '-') continue;
      const uint64_t n = std::min<uint64_t>(Source.SectorBytes, pos - sector);
      Copy(sector, n);
    }
  }
  return !Stopped();
}

bool TImager::ScrapePass() {
  Phase = '/';
  Pass = 1;
  // Blocks that failed in this run were read once, as a whole: now each sector
  // on its own. Failed blocks of an earlier run ('/') count as not yet read.
  for (const char status : {'*', '/'}) {
    uint64_t pos = 0;
    while (!Stopped()) {
      const TRescueMap::TBlock block = Map.NextBlock(pos, status);
      if (block.Size == 0) break;
      pos = block.Pos + block.Size;
      if (!ScrapeBlock(block.Pos, block.Size, status == '/')) return false;
    }
  }
  // Bad sectors of an earlier run: their first read in this one.
  return ReadOnce();
}

bool TImager::RetryPass() {
  Phase = '-';
  Pass = 1;
  // Only sectors read once in this run; the others had their two reads.
  return ReadOnce();
}

bool TImager::Run() {
  struct TFree {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  void* memory = nullptr;
  // O_DIRECT wants the buffer aligned to the device's sector (a page covers all).
  if (posix_memalign(&memory, 4096, ChunkBytes) != 0) {
    Error = "out of memory";
    return false;
  }
  std::unique_ptr<uint8_t, TFree> owner(static_cast<uint8_t*>(memory));
  Buffer = owner.get();
  LastSave = Seconds();
  Once = TRescueMap(Map.Size());
  // A failed block of an earlier run has no edges known to this one: read it
  // as a block first, as one that failed here would have been.
  for (uint64_t pos = 0;;) {
    const TRescueMap::TBlock block = Map.NextBlock(pos, '*');
    if (block.Size == 0) break;
    Map.Set(block.Pos, block.Size, '/');
    pos = block.Pos + block.Size;
  }
  // Bad sectors of an earlier run are read once by the sector pass and once more
  // at the end; "Once" marks which those are.
  Map.ForEach([this](const TRescueMap::TBlock& block) {
    if (block.Status == '-') Once.Set(block.Pos, block.Size, '-');
  });
  const bool done = CopyPass() && TrimPass() && ScrapePass() && RetryPass();
  if (done) {
    Phase = '+';
    CurrentPos = Source.Size;
  }
  Sink.Flush();
  Buffer = nullptr;
  return !Failed;
}
