// mkfs.fat and mtools driven from tests: images in a private temporary folder.
#include "support/MtoolsImage.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "support/Files.h"
#include "support/ImageBuilder.h"

namespace fs = std::filesystem;

// External programs run as child processes here, and FAT images are made and changed through them.
// `RunProgram` is the base: it returns the exit code, 127 when the program cannot be started, or
// -1 when no child could be made or it did not exit normally. `TMtoolsImage` builds on it:
// `Create` has to make the image before the tools can work on it, `RunTool` points each tool at
// that image, and failures leave their text in `LastError`. `DirListing` yields the text that
// `ParseMdirListing` takes apart, while `ReadImage` and `MakeDevice` hand the image's bytes to the
// code under test.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    // Both streams share one pipe, so error messages land in `output` together with normal text.
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const int nullIn = open("/dev/null", O_RDONLY);
    // A tool that asks a question gets end of file instead of waiting for a terminal.
    if (nullIn >= 0) dup2(nullIn, STDIN_FILENO);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // C conventions, but UTF-8 names: mtools turns them into long names and code page bytes.
    setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when `execvp` fails. `_exit` skips the exit handlers and stdio buffers
    // inherited from the parent, which `exit` would run and flush a second time.
    _exit(127);
  }
  // While the parent holds a write end, `read` would never report end of file and the loop below
  // would hang.
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    // The pipe is drained before `waitpid`: a child that fills it blocks until someone reads, so
    // waiting first could deadlock.
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator have short periods; the
    // lowest byte repeats after at most 256 steps. Seed 0 starts from state 1 and gives 60 first.
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

std::vector<TMdirEntry> ParseMdirListing(const std::string& listing) {
  static const std::regex header(R"(^Directory for ::(.*)$)");
  // Groups are the blank-padded base, the extension, the size or `<DIR>`, and the optional long
  // name after two blanks. "README   TXT        12 2024-01-02   3:04  Read me.txt" gives "README
  // ", "TXT", "12" and "Read me.txt".
  static const std::regex line(
      R"(^(.{8}) (.{3}) +(<DIR>|\d+) +\d{4}-\d\d-\d\d +\d+:\d\d(?:  (.+))? *$)");
  std::vector<TMdirEntry> entries;
  std::string folder = "/";
  std::istringstream in(listing);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch match;
    if (std::regex_match(text, match, header)) {
      folder = match[1].str();
      if (folder.empty()) folder = "/";
      continue;
    }
    // Blank lines, volume headers and totals do not match and drop out here.
    if (!std::regex_match(text, match, line)) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    const std::string base = trim(match[1].str());
    const std::string extension = trim(match[2].str());
    if (base == "." || base == "..") continue;
    TMdirEntry entry;
    entry.Folder = folder;
    entry.IsDir = match[3].str() == "<DIR>";
    entry.Size = entry.IsDir ? 0 : static_cast<uint32_t>(std::stoul(match[3].str()));
    // The long name wins when there is one; otherwise the 8.3 parts are joined, without a dot when
    // the extension is blank.
    entry.Name = match[4].matched ? trim(match[4].str())
                                  : (extension.empty() ? base : base + "." + extension);
    entries.push_back(entry);
  }
  return entries;
}

// Members are initialised in declaration order, so `Folder` has to be declared before `ImagePath`.
TMtoolsImage::TMtoolsImage() : Folder(Temp.Path), ImagePath(Folder + "/disk.img") {}

TMtoolsImage::~TMtoolsImage() = default;

bool TMtoolsImage::Available() {
  // The static makes the probe run once per process; later calls reuse the answer.
  static const bool available = [] {
    std::string out;
    // For `mkfs.fat` only 127, the mark of a failed start, counts as absent, so the exit code of
    // its help text does not matter.
    return RunProgram({"mkfs.fat", "--help"}, &out) != 127 &&
           RunProgram({"mcopy", "-V"}, &out) == 0 && RunProgram({"mdir", "-V"}, &out) == 0;
  }();
  return available;
}

bool TMtoolsImage::Create(uint32_t sizeKiB, int fatBits, int sectorsPerCluster,
                          const std::string& label, const std::vector<std::string>& extraArgs) {
  if (Folder.empty()) {
    LastError = "no temporary folder";
    return false;
  }
  std::error_code error;
  // `-C` creates the image file itself and refuses an existing one, so an earlier image has to go
  // first. The error-code overload keeps a missing file from throwing.
  fs::remove(ImagePath, error);
  std::vector<std::string> argv = {"mkfs.fat", "-C",
                                   "-i",       "12345678",
                                   "-F",       std::to_string(fatBits),
                                   "-s",       std::to_string(sectorsPerCluster)};
  if (!label.empty()) {
    argv.push_back("-n");
    argv.push_back(label);
  }
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  argv.push_back(ImagePath);
  // The size comes last, in blocks of 1 KiB: 1440 makes an image of 1474560 bytes.
  argv.push_back(std::to_string(sizeKiB));
  std::string output;
  if (RunProgram(argv, &output) != 0) {
    LastError = "mkfs.fat failed: " + output;
    return false;
  }
  return true;
}

bool TMtoolsImage::RunTool(std::vector<std::string> argv, std::string* output) {
  // The image option goes right behind the tool's name, so `argv` must not be empty: `mmd ::/A`
  // becomes `mmd -i <image> ::/A`.
  argv.insert(argv.begin() + 1, {"-i", ImagePath});
  std::string text;
  const int status = RunProgram(argv, &text);
  if (output != nullptr) *output = text;
  if (status != 0) {
    LastError = argv[0] + " failed (" + std::to_string(status) + "): " + text;
    return false;
  }
  return true;
}

bool TMtoolsImage::CopyIn(const std::string& dosPath, const std::vector<uint8_t>& data) {
  const std::string hostFile = Folder + "/in" + std::to_string(HostFileCounter++);
  {
    // The inner block closes the stream, and so flushes it, before `mcopy` opens the file.
    std::ofstream out(hostFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
      LastError = "cannot write " + hostFile;
      return false;
    }
  }
  const bool ok = RunTool({"mcopy", "-o", hostFile, "::" + dosPath});
  std::error_code error;
  fs::remove(hostFile, error);
  return ok;
}

bool TMtoolsImage::CopyInMany(
    const std::string& dosFolder,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  const std::string hostFolder = Folder + "/many" + std::to_string(HostFileCounter++);
  std::error_code error;
  fs::create_directory(hostFolder, error);
  std::vector<std::string> argv = {"mcopy", "-o"};
  for (const auto& [name, data] : files) {
    const std::string hostFile = hostFolder + "/" + name;
    // Host files carry their final names, since `mcopy` names the copies after them when the
    // target is a folder.
    std::ofstream out(hostFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
      LastError = "cannot write " + hostFile;
      return false;
    }
    argv.push_back(hostFile);
  }
  // The trailing slash marks the target as a folder; an empty `dosFolder` means the root, "::/".
  argv.push_back("::" + dosFolder + "/");
  const bool ok = RunTool(argv);
  fs::remove_all(hostFolder, error);
  return ok;
}

bool TMtoolsImage::MakeDir(const std::string& dosPath) {
  return RunTool({"mmd", "::" + dosPath});
}
bool TMtoolsImage::Delete(const std::string& dosPath) {
  return RunTool({"mdel", "::" + dosPath});
}
bool TMtoolsImage::DeleteTree(const std::string& dosPath) {
  return RunTool({"mdeltree", "::" + dosPath});
}

std::string TMtoolsImage::DirListing() {
  std::string output;
  // `-/` descends into subfolders and `-a` includes hidden files.
  RunTool({"mdir", "-/", "-a", "::/"}, &output);
  return output;
}

std::vector<uint8_t> TMtoolsImage::ReadImage() const {
  return ReadFileBytes(ImagePath);
}

// The device gets a snapshot: later tool runs on the image file do not show in it.
std::unique_ptr<TDevice> TMtoolsImage::MakeDevice() const {
  return MakeMemoryDevice(ReadImage());
}
