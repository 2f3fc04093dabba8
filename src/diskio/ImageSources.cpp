// Split raw images as one device over their segments, and EWF images through
// libewf. Segments are opened read-only; nothing is ever written.
#include "diskio/ImageSources.h"

#include <fcntl.h>
#include <libewf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/Log.h"

namespace {

// Presents an image held in several files as one flat range of bytes behind the sector source
// interface. Opening checks for an EWF signature first, then for the split naming scheme; a null
// result with an empty error hands the path back as an ordinary file. For split images the names
// are collected before anything is opened, then each segment's start in the whole is recorded, so
// a read finds its segment by offset and runs on into the next. For EWF that mapping is left to
// libewf. Both sources own their descriptors or handle until destroyed.
constexpr uint32_t ImageSectorBytes = 512;
/// How far past a missing segment later ones are looked for (a gap check).
constexpr int GapLookahead = 16;
/// Most segments one split image may have (".000" to ".999").
constexpr size_t MaxSegments = 1000;

// Follows symbolic links, since stat does. `size` is written only on success, so on false the
// caller's value stays as it was.
bool IsRegular(const std::string& path, uint64_t* size = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// True for whatever stands under the name, a directory included; OpenSplit later turns down what
// is not a regular file.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

/// Fixed disk of 512-byte sectors, as image files are.
bool ImageGeometry(uint64_t bytes, TDiskGeometry& geometry) {
  // Cleared before the size test, so a false return leaves zeros and not an earlier medium's
  // values.
  geometry = TDiskGeometry{};
  if (bytes < ImageSectorBytes) return false;
  const uint64_t sectors = bytes / ImageSectorBytes;
  geometry.MediaKind = 3;
  geometry.BytesPerSector = ImageSectorBytes;
  geometry.Heads = 255;
  geometry.SectorsPerTrack = 63;
  // The 32-bit count stops at its maximum instead of wrapping for a larger image, while the
  // cylinders come from the full count. An image of 1 GiB has 2097152 sectors and, at 255 * 63 =
  // 16065 per cylinder, 130 whole cylinders.
  geometry.TotalSectors = static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
  geometry.Cylinders = static_cast<uint32_t>(std::min<uint64_t>(sectors / (255 * 63), UINT32_MAX));
  return true;
}

// Segments lie end to end in ascending order of Start, the first at 0, and Total is the sum of
// their sizes; the search and the bounds test in ReadAt rest on this.
class TSplitSource : public TSectorSource {
 public:
  struct TSegment {
    int Fd;
    uint64_t Start;  ///< byte offset of the segment in the whole image
    uint64_t Size;
  };

  TSplitSource(std::string name, std::vector<TSegment> segments, uint64_t total)
      : SourceName(std::move(name)), Segments(std::move(segments)), Total(total) {}
  ~TSplitSource() override {
    for (const TSegment& s : Segments) ::close(s.Fd);
  }

  std::string Name() const override { return SourceName; }

  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override {
    // Testing the offset first keeps the subtraction from wrapping. A range past the end is
    // refused before a byte is read: with Total 1500, 200 bytes at 1400 fail because only 100
    // remain.
    if (offset > Total || byteCount > Total - offset) return EIO;
    auto* out = static_cast<uint8_t*>(buffer);
    // The last segment starting at or before the offset holds it.
    auto it = std::upper_bound(Segments.begin(), Segments.end(), offset,
                               [](uint64_t at, const TSegment& s) { return at < s.Start; });
    if (it == Segments.begin()) return EIO;
    // With segments of 1000 and 500 bytes, a read of 200 at 900 steps back to the first segment,
    // takes 100 bytes there and the other 100 from the start of the second.
    --it;
    while (byteCount > 0) {
      if (it == Segments.end()) return EIO;
      const uint64_t within = offset - it->Start;
      // True once the previous pass has used up this segment. It also steps over a segment of zero
      // bytes, where pread would return 0 and be taken for a failure.
      if (within >= it->Size) {
        ++it;
        continue;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(byteCount, it->Size - within));
      ssize_t got = ::pread(it->Fd, out, take, static_cast<off_t>(within));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno ? errno : EIO;
      if (got == 0) return EIO;  // a segment shrank since it was opened
      out += got;
      offset += static_cast<uint64_t>(got);
      byteCount -= static_cast<size_t>(got);
    }
    return 0;
  }

  bool GetGeometry(TDiskGeometry& geometry) override { return ImageGeometry(Total, geometry); }

 private:
  std::string SourceName;
  std::vector<TSegment> Segments;
  uint64_t Total;
};

// Consumes the error: it is freed and, through the reference, the caller's pointer is cleared. A
// null error gives "unknown error".
std::string EwfErrorText(libewf_error_t*& error) {
  std::string text = "unknown error";
  if (error) {
    char buffer[1024] = {};
    if (libewf_error_sprint(error, buffer, sizeof buffer) > 0) text = buffer;
    libewf_error_free(&error);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Takes over an opened handle, which the destructor closes and then frees. All reads share that
// one handle, and ReadsConcurrently keeps its default of false.
class TEwfSource : public TSectorSource {
 public:
  TEwfSource(std::string name, libewf_handle_t* handle, uint64_t size)
      : SourceName(std::move(name)), Handle(handle), MediaSize(size) {}
  ~TEwfSource() override {
    libewf_error_t* error = nullptr;
    libewf_handle_close(Handle, &error);
    if (error) libewf_error_free(&error);
    libewf_handle_free(&Handle, nullptr);
  }

  std::string Name() const override { return SourceName; }

  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override {
    // The last condition keeps the offset within the signed off64_t it is cast to below.
    if (offset > MediaSize || byteCount > MediaSize - offset ||
        offset > static_cast<uint64_t>(INT64_MAX))
      return EIO;
    auto* out = static_cast<uint8_t*>(buffer);
    while (byteCount > 0) {
      libewf_error_t* error = nullptr;
      ssize_t got =
          libewf_handle_read_random(Handle, out, byteCount, static_cast<off64_t>(offset), &error);
      // Zero counts as failure too: the range test has shown that bytes should be there, and
      // without progress the loop would not end. The details go to the log, as the caller gets
      // only an errno value.
      if (got <= 0) {
        LogMessage(SourceName + ": EWF read at byte " + std::to_string(offset) +
                       " failed: " + EwfErrorText(error),
                   3);
        return EIO;
      }
      out += got;
      offset += static_cast<uint64_t>(got);
      byteCount -= static_cast<size_t>(got);
    }
    return 0;
  }

  bool GetGeometry(TDiskGeometry& geometry) override { return ImageGeometry(MediaSize, geometry); }

 private:
  std::string SourceName;
  libewf_handle_t* Handle;
  uint64_t MediaSize;
};

std::unique_ptr<TSectorSource> OpenEwf(const std::string& path, std::string& error) {
  libewf_error_t* ewfError = nullptr;
  char** names = nullptr;
  int nameCount = 0;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &nameCount,
                  &ewfError) != 1) {
    error = "cannot open " + path + ": EWF segments not found (" + EwfErrorText(ewfError) + ")";
    return nullptr;
  }
  libewf_handle_t* handle = nullptr;
  uint64_t size = 0;
  // The chain stops at the first failing step, so ewfError describes that step, and the handle may
  // still be null when initialize was the one that failed.
  bool ok = libewf_handle_initialize(&handle, &ewfError) == 1 &&
            libewf_handle_open(handle, names, nameCount, LIBEWF_OPEN_READ, &ewfError) == 1 &&
            libewf_handle_get_media_size(handle, &size, &ewfError) == 1;
  const int segments = nameCount;
  libewf_glob_free(names, nameCount, nullptr);
  if (!ok) {
    error = "cannot open " + path + ": not a readable EWF image (" + EwfErrorText(ewfError) + ")";
    if (handle) {
      libewf_handle_close(handle, nullptr);
      libewf_handle_free(&handle, nullptr);
    }
    return nullptr;
  }
  if (size < ImageSectorBytes) {
    error = "cannot open " + path + ": the EWF image holds less than one sector";
    libewf_handle_close(handle, nullptr);
    libewf_handle_free(&handle, nullptr);
    return nullptr;
  }
  LogMessage(path + ": EWF image, " + std::to_string(segments) + " segment file(s), " +
                 std::to_string(size) + " bytes of media",
             1);
  // Ownership of the handle passes to the source here; the failing returns above release it
  // themselves.
  return std::make_unique<TEwfSource>(path, handle, size);
}

std::unique_ptr<TSectorSource> OpenSplit(const std::string& path,
                                         const std::vector<std::string>& names,
                                         std::string& error) {
  std::vector<TSplitSource::TSegment> segments;
  uint64_t total = 0;
  // Closes the segments opened so far. The message is an argument, built before the closes run, so
  // they cannot change the errno it reports.
  auto fail = [&](const std::string& text) {
    for (const auto& s : segments) ::close(s.Fd);
    error = text;
    return nullptr;
  };
  for (const std::string& name : names) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail("cannot open " + name + ": " + std::strerror(errno));
    // Type and size are taken from the descriptor, so they describe the very file that later reads
    // use. On refusal it is closed by hand, because the list that `fail` walks does not hold it
    // yet.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail("cannot open " + name + ": not a regular file");
    }
    // The running total before the addition is this segment's Start: sizes 1000, 1000 and 300 give
    // starts 0, 1000 and 2000.
    segments.push_back({fd, total, static_cast<uint64_t>(st.st_size)});
    total += static_cast<uint64_t>(st.st_size);
  }
  if (total < ImageSectorBytes)
    return fail("cannot open " + path + ": the split image is shorter than one sector");
  LogMessage(path + ": split image of " + std::to_string(names.size()) + " segments, " +
                 std::to_string(total) + " bytes",
             1);
  return std::make_unique<TSplitSource>(path, std::move(segments), total);
}

}  // namespace

bool IsFirstSplitSegment(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  const std::string suffix = path.substr(dot + 1);
  return suffix == "000" || suffix == "001" || suffix == "aa";
}

std::string NextSplitSegment(const std::string& segment) {
  const size_t dot = segment.rfind('.');
  if (dot == std::string::npos) return {};
  std::string suffix = segment.substr(dot + 1);
  const bool digits = suffix.size() == 3 && std::all_of(suffix.begin(), suffix.end(), ::isdigit);
  const bool letters = suffix.size() == 2 && std::all_of(suffix.begin(), suffix.end(), ::islower);
  if (!digits && !letters) return {};
  // Count up from the right, as split(1) names its pieces.
  for (size_t i = suffix.size(); i-- > 0;) {
    const char last = digits ? '9' : 'z';
    // A place below the last digit or letter is raised and ends the work; otherwise it wraps and
    // carries left, so "009" gives "010" and "az" gives "ba". When every place carries, as in
    // "999", the result is empty.
    if (suffix[i] != last) {
      ++suffix[i];
      return segment.substr(0, dot + 1) + suffix;
    }
    suffix[i] = digits ? '0' : 'a';
  }
  return {};
}

bool FindSplitSegments(const std::string& firstSegment, std::vector<std::string>& segments,
                       std::string& error) {
  segments.clear();
  error.clear();
  std::string name = firstSegment;
  while (!name.empty() && Exists(name) && segments.size() < MaxSegments) {
    segments.push_back(name);
    name = NextSplitSegment(name);
  }
  // A later segment beyond a missing one means the image is incomplete.
  std::string later = name;
  // Here `name` is the first missing segment, or empty at the end of the scheme, which skips the
  // loop. It is itself the first of the 16 names tried, so with .003 missing the search reaches
  // .018.
  for (int i = 0; i < GapLookahead && !later.empty(); ++i, later = NextSplitSegment(later)) {
    if (Exists(later)) {
      error = "cannot open " + firstSegment + ": segment " + name + " is missing (" + later +
              " exists)";
      return false;
    }
  }
  // Only segments that have a successor are tested, so an empty last one passes.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    uint64_t size = 0;
    if (IsRegular(segments[i], &size) && size == 0) {
      error = "cannot open " + firstSegment + ": segment " + segments[i] + " is empty";
      return false;
    }
  }
  return !segments.empty();
}

std::unique_ptr<TSectorSource> OpenImageContainer(const std::string& path, std::string& error) {
  error.clear();
  if (!IsRegular(path)) return nullptr;
  libewf_error_t* ewfError = nullptr;
  // Only 1 means a match. A failed check is treated like a mismatch and goes on to the split test,
  // so its error is just freed.
  const int ewf = libewf_check_file_signature(path.c_str(), &ewfError);
  if (ewfError) libewf_error_free(&ewfError);
  if (ewf == 1) return OpenEwf(path, error);

  if (!IsFirstSplitSegment(path)) return nullptr;
  // NAME.001 after an existing NAME.000 is a later segment, not the first.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".001") == 0 &&
      Exists(path.substr(0, path.size() - 4) + ".000")) {
    error = "cannot open " + path + ": it is not the first segment (" +
            path.substr(0, path.size() - 4) + ".000 exists)";
    return nullptr;
  }
  std::vector<std::string> segments;
  if (!FindSplitSegments(path, segments, error)) return nullptr;
  // One segment alone is an ordinary image file.
  if (segments.size() < 2) return nullptr;
  return OpenSplit(path, segments, error);
}
