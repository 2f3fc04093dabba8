// tolvane-cli image: copies a device or image file to an image file, bad areas
// last, and keeps a map of what was read in the mapfile format of GNU ddrescue
// (which can read and continue it, as this command continues its own).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "cli/Services.h"
#include "common/Format.h"
#include "diskio/Imaging.h"
#include "diskio/OutputGuard.h"

namespace {

struct TArgs {
  std::string Source;
  std::string Out;
  std::string Map;
};

std::string LocalTime(std::time_t when) {
  char text[32];
  std::tm parts{};
  localtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

const char* PhaseText(char phase, bool stopped) {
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

/// The image file: zero runs of whole blocks are left holes (or punched, where
/// the file already holds data), the rest written.
class TSparseImage : public IImageSink {
 public:
  explicit TSparseImage(int fd) : Fd(fd) {
    struct stat info {};
    Size = ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  }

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
        const uint64_t to = std::min<uint64_t>(pos + zeros, Size);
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
    if (::ftruncate(Fd, static_cast<off_t>(size)) != 0 || ::fsync(Fd) != 0) {
      error = std::string("cannot finish the image: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  static constexpr size_t Granule = 4096;

  static bool ZeroBlock(const uint8_t* data, size_t left) {
    return left >= Granule && data[0] == 0 && std::memcmp(data, data + 1, Granule - 1) == 0;
  }

  bool WriteAll(uint64_t pos, const uint8_t* data, size_t size, std::string& error) {
    for (size_t written = 0; written < size;) {
      const ssize_t n =
          ::pwrite(Fd, data + written, size - written, static_cast<off_t>(pos + written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = std::string("cannot write the image: ") + std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      written += static_cast<size_t>(n);
    }
    Size = std::max(Size, pos + size);
    return true;
  }

  int Fd;
  uint64_t Size = 0;
};

/// The map written whole beside itself and renamed over it, so that a crash
/// leaves the old map or the new one, never half of one.
bool SaveMap(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool good = fd >= 0;
  for (size_t done = 0; good && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    good = n > 0;
    if (good) done += static_cast<size_t>(n);
  }
  good = good && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  good = good && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!good) {
    error = "cannot write the map " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
  }
  return good;
}

int RunImage(const TArgs& args) {
  const std::string mapPath = args.Map.empty() ? args.Out + ".map" : args.Map;
  TImageSource source;
  std::string error;
  if (!OpenImageSource(args.Source, source, error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitNoSource;
  }
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } sourceCloser{source.Fd};

  // Neither the image nor the map may land on the source or on each other.
  const TOutputGuard guard = TOutputGuard::ForSource(args.Source, source.Fd);
  for (const std::string* path : {&args.Out, &mapPath}) {
    if (const std::string why = guard.CheckPath(*path); !why.empty()) {
      std::cerr << "tolvane-cli: cannot write " << *path << ": " << why << "\n";
      return ExitUsage;
    }
  }
  struct stat outInfo {
  }, mapInfo{};
  const bool outExists = ::stat(args.Out.c_str(), &outInfo) == 0;
  const bool mapExists = ::stat(mapPath.c_str(), &mapInfo) == 0;
  if (outExists && mapExists && outInfo.st_dev == mapInfo.st_dev &&
      outInfo.st_ino == mapInfo.st_ino) {
    std::cerr << "tolvane-cli: the image and the map are the same file: " << args.Out << "\n";
    return ExitUsage;
  }

  TRescueMap map(source.Size);
  if (mapExists) {
    std::ifstream in(mapPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || !map.Parse(text.str(), error)) {
      std::cerr << "tolvane-cli: cannot read the map " << mapPath << ": "
                << (error.empty() ? std::strerror(errno) : error) << "\n";
      return ExitUsage;
    }
    // The rescued blocks are only in the image: without it the map lies.
    if (map.Bytes('+') > 0 && !outExists) {
      std::cerr << "tolvane-cli: the map " << mapPath << " counts " << map.Bytes('+')
                << " bytes rescued into " << args.Out << ", which does not exist\n";
      return ExitUsage;
    }
  }
  // A new map starts a new image: what an old file held there is not the source's.
  const int outFd =
      ::open(args.Out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (mapExists ? 0 : O_TRUNC), 0644);
  if (outFd < 0) {
    std::cerr << "tolvane-cli: cannot open " << args.Out << ": " << std::strerror(errno) << "\n";
    return ExitSomeFailed;
  }
  struct TOutCloser {
    int Fd;
    ~TOutCloser() { ::close(Fd); }
  } outCloser{outFd};

  const std::string started = LocalTime(std::time(nullptr));
  const std::string commandLine =
      "tolvane-cli image " + args.Source + " " + args.Out + " --map " + mapPath;
  TSparseImage image(outFd);
  TImager imager(source, image, map);
  imager.Stop = [] { return Interrupted(); };
  auto mapText = [&](bool stopped) {
    std::string comments = "# Mapfile. Created by tolvane-cli " TOLVANE_VERSION "\n";
    comments += "# Command line: " + commandLine + "\n";
    comments += "# Start time:   " + started + "\n";
    comments += "# Current time: " + LocalTime(std::time(nullptr)) + "\n";
    comments += std::string("# ") + PhaseText(imager.Phase, stopped) + "\n";
    return map.Format(comments, imager.CurrentPos, imager.Phase, imager.Pass);
  };
  // Written at once: a map that cannot be written is known before any read.
  if (!SaveMap(mapPath, mapText(false), error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitSomeFailed;
  }

  TStatusDialog& progress = CliProgress();
  SetCurrentStatusDialog(&progress);
  progress.Setup("Imaging " + args.Source, "", "", "", "", true, true);
  progress.StepSize = 1;
  progress.MaxValue = (source.Size + source.SectorBytes - 1) / source.SectorBytes;
  progress.Show();
  uint64_t shown = 0;
  bool mapFailed = false;
  imager.Progress = [&](bool saveDue) {
    const uint64_t settled = (map.Bytes('+') + map.Bytes('-')) / source.SectorBytes;
    if (settled > shown) {
      progress.StepBy(static_cast<uint32_t>(std::min<uint64_t>(settled - shown, UINT32_MAX)));
      shown = settled;
    }
    if (progress.UpdateDue())
      progress.SetLines(
          "", "rescued " + MegabytesToText(static_cast<double>(map.Bytes('+')) / 1048576.0),
          std::to_string(map.Blocks('-')) + " bad areas, " + std::to_string(map.Bytes('-')) +
              " bytes bad",
          PhaseText(imager.Phase, false), "");
    if (saveDue && !SaveMap(mapPath, mapText(false), error)) mapFailed = true;
  };
  bool written = imager.Run();
  progress.Hide();
  if (written && !image.Finish(source.Size, imager.Error)) written = false;
  const bool stopped = Interrupted() || !written;
  if (!SaveMap(mapPath, mapText(stopped), error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitSomeFailed;
  }
  if (!written) std::cerr << "tolvane-cli: " << imager.Error << "\n";
  if (mapFailed) std::cerr << "tolvane-cli: the map could not always be written on the way\n";

  const uint64_t untried = map.Bytes('?') + map.Bytes('*') + map.Bytes('/');
  if (CliOptions().Json) {
    nlohmann::ordered_json document = {{"source", args.Source},
                                       {"image", args.Out},
                                       {"map", mapPath},
                                       {"size", source.Size},
                                       {"rescued_bytes", map.Bytes('+')},
                                       {"bad_areas", map.Blocks('-')},
                                       {"bad_bytes", map.Bytes('-')},
                                       {"untried_bytes", untried},
                                       {"reads", imager.Reads},
                                       {"read_bytes", imager.ReadBytes}};
    std::cout << document.dump(2) << "\n";
  } else {
    std::cerr << "rescued " << map.Bytes('+') << " of " << source.Size << " bytes; "
              << map.Blocks('-') << (map.Blocks('-') == 1 ? " bad area, " : " bad areas, ")
              << map.Bytes('-') << " bad bytes";
    if (untried > 0) std::cerr << "; " << untried << " bytes not yet read";
    std::cerr << "\nmap: " << mapPath << "\n";
  }
  if (!written || mapFailed) return ExitSomeFailed;
  return map.Bytes('+') == source.Size ? ExitDone : ExitSomeFailed;
}

TCommandRegistration registration(
    "image",
    "Copy a device or image file to an image file, bad areas last, with a map of what "
    "could be read (GNU ddrescue's mapfile); run again with the map to read what is missing",
    [](CLI::App& command) -> std::function<int()> {
      auto args = std::make_shared<TArgs>();
      command.add_option("SOURCE", args->Source, "Block device or image file")->required();
      command.add_option("OUT", args->Out, "The image file to write")->required();
      command.add_option("--map", args->Map,
                         "The map: read when it exists, kept up to date (default: OUT.map)");
      return [args] { return RunImage(*args); };
    });

}  // namespace
