// A save that is stopped or raced, run as a user runs it: the built tolvane-cli
// in its own process, stopped by a signal in the middle of a large file, or with
// its destination swapped for a symbolic link while it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "save/DestinationFolder.h"
#include "save/Save.h"
#include "save/SaveReport.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

/// Starts tolvane-cli with `args`, stdout dropped and stderr into `errPath`.
pid_t StartCli(const std::vector<std::string>& args, const std::string& errPath) {
  const char* cli = std::getenv("TOLVANE_CLI");
  std::vector<std::string> all{cli ? cli : "tolvane-cli", "--no-progress"};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t child = fork();
  if (child != 0) return child;
  if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) ||
      !freopen(errPath.c_str(), "w", stderr))
    _exit(126);
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

/// The hidden file a save writes `name` under in `folder`, once it holds data.
bool PartGrowing(const std::string& folder, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("." + name + ".", 0) == 0 && file.size() > 5 &&
        file.compare(file.size() - 5, 5, ".part") == 0 && entry.file_size(error) > 0)
      return true;
  }
  return false;
}

size_t PartsIn(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    count += file.size() > 5 && file.compare(file.size() - 5, 5, ".part") == 0;
  }
  return count;
}

int WaitFor(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A large file stopped in the middle: nothing is ever left under its final name
// that is not whole. SIGINT, SIGTERM and SIGHUP end the run as Ctrl-C does (its
// status and summary, the piece removed); SIGKILL leaves only the hidden piece.
TEST(StoppedSave, SignalInTheMiddleLeavesNothingUnderTheFinalName) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(120 * 1024, 32, 1)) << image.LastError;
  const std::vector<uint8_t> big = PatternBytes(100 << 20, 5);
  ASSERT_TRUE(image.CopyIn("/BIG.BIN", big)) << image.LastError;
  ASSERT_TRUE(image.CopyIn("/ZLATER.TXT", PatternBytes(10, 1))) << image.LastError;

  struct TCase {
    int Signal;
    const char* Name;
    bool Report;  // hashed as written, so read rather than copied in the kernel; dates kept
  };
  const TCase cases[] = {{SIGTERM, "SIGTERM", false}, {SIGTERM, "SIGTERM+report", true},
                         {SIGHUP, "SIGHUP", false},   {SIGINT, "SIGINT", false},
                         {SIGKILL, "SIGKILL", false}, {SIGKILL, "SIGKILL+report", true}};
  int stopped = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string dest = image.Folder + "/out-" + c.Name;
    const std::string err = image.Folder + "/err-" + c.Name;
    std::vector<std::string> args{"recover",    image.ImagePath, "BIG.BIN",
                                  "ZLATER.TXT", "--to",          dest};
    if (c.Report)
      args.insert(args.end(),
                  {"--report", image.Folder + "/report-" + c.Name + ".json", "--keep-dates"});
    const pid_t child = StartCli(args, err);
    ASSERT_GT(child, 0);
    int status = 0;
    bool killed = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (waitpid(child, &status, WNOHANG) == child) break;
      if (PartGrowing(dest, "BIG.BIN")) {
        kill(child, c.Signal);
        status = WaitFor(child);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const bool whole = fs::exists(dest + "/BIG.BIN");
    if (!killed) {
      // The save ended before its piece was seen: it must be whole.
      EXPECT_TRUE(whole && ReadWholeFile(dest + "/BIG.BIN") == AsText(big));
      continue;
    }
    if (whole) {
      EXPECT_TRUE(ReadWholeFile(dest + "/BIG.BIN") == AsText(big));
    }
    if (c.Signal == SIGKILL) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_FALSE(whole);
      EXPECT_FALSE(fs::exists(dest + "/ZLATER.TXT"));
      ++stopped;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = ReadWholeFile(err);
    if (WEXITSTATUS(status) == 130) {
      ++stopped;
      EXPECT_FALSE(whole);
      EXPECT_FALSE(fs::exists(dest + "/ZLATER.TXT"));
      EXPECT_EQ(PartsIn(dest), 0u);
      EXPECT_NE(text.find("; interrupted"), std::string::npos) << text;
    } else {
      // The signal came after the last byte: the run finished, and said so.
      EXPECT_EQ(WEXITSTATUS(status), 0) << text;
      EXPECT_TRUE(whole);
    }
  }
  RecordProperty("stopped", stopped);
  EXPECT_GE(stopped, 2) << "most signals should land while the file is being written";
}

// The destination swapped for a link to another folder after the first files
// appear: the save goes on in the folder it started in, and nothing lands in the
// link's target. The files lie in the volume's root, so they are written straight
// into the destination folder.
TEST(StoppedSave, DestinationSwappedForALinkWritesNothingThere) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(40000, 32, 1)) << image.LastError;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (uint32_t i = 0; i < 2000; ++i)
    files.emplace_back("F" + std::to_string(i) + ".TXT", PatternBytes(2048, i));
  ASSERT_TRUE(image.CopyInMany("/", files)) << image.LastError;

  const std::string dest = image.Folder + "/out";
  const std::string moved = image.Folder + "/out-moved";
  const std::string other = image.Folder + "/elsewhere";
  fs::create_directory(dest);
  fs::create_directory(other);
  const pid_t child =
      StartCli({"recover", image.ImagePath, "Root", "--to", dest}, image.Folder + "/err");
  ASSERT_GT(child, 0);
  bool swapped = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until && !swapped;) {
    std::error_code error;
    size_t seen = 0;
    for (auto it = fs::directory_iterator(dest, error);
         !error && it != fs::directory_iterator() && seen < 3; it.increment(error))
      ++seen;
    if (seen >= 3) {
      fs::rename(dest, moved);
      fs::create_directory_symlink(other, dest);
      swapped = true;
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ASSERT_TRUE(swapped) << "the save ended before the first files were seen";
  WaitFor(child);
  size_t there = 0;
  for (const auto& entry : fs::directory_iterator(other)) there += !entry.is_directory();
  EXPECT_EQ(there, 0u) << "files written through the link";
  size_t saved = 0;
  for (const auto& entry : fs::directory_iterator(moved)) saved += entry.is_regular_file();
  EXPECT_EQ(saved, files.size());
}

// The window's recovery report goes into the folder the save opened, also when
// that folder was swapped for a link once the files were written.
TEST(StoppedSave, ReportGoesIntoTheFolderTheSaveOpened) {
  const TTempDir temp("report");
  const std::string dest = temp.Sub("out");
  const std::string other = temp.Sub("elsewhere");
  TSaveSession session;
  session.Root = dest + "/";
  session.RootFolder = OpenDestinationRoot(session.Root);
  ASSERT_TRUE(session.RootFolder);
  fs::rename(dest, temp.Path + "/out-moved");
  fs::create_directory_symlink(other, dest);
  std::string written;
  std::string error;
  ASSERT_TRUE(WriteSaveReportBeside(session.Root, "disk.img", "NONAME", "2026-12-15T10:42:21",
                                    session, written, error))
      << error;
  EXPECT_EQ(written, dest + "/recovery-report-20261215-104221.json");
  EXPECT_TRUE(fs::is_empty(other));
  EXPECT_TRUE(fs::exists(temp.Path + "/out-moved/recovery-report-20261215-104221.json"));
}

}  // namespace
