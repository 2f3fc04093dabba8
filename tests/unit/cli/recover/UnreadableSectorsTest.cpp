// End to end: recover of a mkfs.fat/mtools card whose image fails three sectors
// inside one file (tests/shim), opened with the defaults. That file is saved
// with zeros exactly there and listed as partial with its byte ranges, in the
// summary and the report; every other file is byte-exact; the run asks once at
// most and exits 1. Cancel leaves the file unsaved and stops the run, also when
// the answer is Ctrl-C at the terminal prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/ExfatImageBuilder.h"
#include "support/FailShim.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

constexpr size_t Sector = 512;

class UnreadableSectors : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(16000, 16, 4)) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DCIM"));
    for (const auto& [path, bytes] : Files) ASSERT_TRUE(Image.CopyIn("/" + path, bytes)) << path;
    // mtools writes a fresh volume's files in one piece: the photo's sectors are
    // found by its bytes.
    const std::string image = ReadWholeFile(Image.ImagePath);
    const std::string photo = AsText(Files.at(Damaged));
    const size_t at = image.find(photo.substr(0, 4 * Sector));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(at % Sector, 0u);
    ASSERT_EQ(image.compare(at, photo.size(), photo), 0) << "the photo is not in one piece";
    const size_t first = at / Sector;
    // Two neighbours and one alone: two ranges, three sectors.
    Bad = std::to_string(first + 10) + "-" + std::to_string(first + 11) + "," +
          std::to_string(first + 40);
    Shim = ShimEnvironment(Image.ImagePath, Bad);
    if (!Shim.Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
    Dest = Image.Folder + "/out";
  }

  /// The photo as a save with zeros at its unreadable sectors gives it.
  std::string ZeroFilledPhoto() const {
    std::string photo = AsText(Files.at(Damaged));
    photo.replace(10 * Sector, 2 * Sector, 2 * Sector, '\0');
    photo.replace(40 * Sector, Sector, Sector, '\0');
    return photo;
  }

  const std::string Damaged = "DCIM/IMG_0002.JPG";
  const std::map<std::string, std::vector<uint8_t>> Files = {
      {"DCIM/IMG_0001.JPG", PatternBytes(90000, 1)},
      {"DCIM/IMG_0002.JPG", PatternBytes(120000, 2)},
      {"DCIM/IMG_0003.JPG", PatternBytes(70000, 3)},
      {"NOTES.TXT", PatternBytes(3000, 4)}};
  TMtoolsImage Image;
  TShimEnvironment Shim;
  std::string Bad;
  std::string Dest;
};

TEST_F(UnreadableSectors, FileIsSavedZeroFilledAndListedAsPartial) {
  const std::string report = Image.Folder + "/report.json";
  const TCliRun run = RunCli(
      Image.Folder,
      {"--no-progress", "recover", Image.ImagePath, "Root", "--to", Dest, "--report", report},
      Shim.Env);
  EXPECT_EQ(run.Code, 1) << run.Err;

  std::map<std::string, std::string> expected = {{"DCIM", "<dir>"}};
  for (const auto& [path, bytes] : Files) expected[path] = AsText(bytes);
  expected[Damaged] = ZeroFilledPhoto();
  std::map<std::string, std::string> digests;
  for (const auto& [path, bytes] : expected)
    digests[path] = bytes == "<dir>" ? bytes : Digest(bytes);
  EXPECT_EQ(TreeDigest(Dest), digests);

  // Without a terminal the first unreadable sector is skipped with all after it: one line.
  EXPECT_EQ(CountOf(run.Err, "Cannot read sector"), 1u) << run.Err;
  EXPECT_NE(run.Err.find("partial: Root/" + Damaged +
                         ": saved with 3 unreadable sectors, zero-filled (1536 bytes); "
                         "unreadable bytes 5120-6143, 20480-20991\n"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("Saved 3 files (163000 bytes) and 1 folder to " + Dest +
                         "; 1 failed (1 saved with unreadable sectors zero-filled)\n"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find(" 0 failed"), std::string::npos) << run.Err;

  const nlohmann::json document = nlohmann::json::parse(ReadWholeFile(report));
  ASSERT_EQ(document["items"].size(), Files.size());
  for (const auto& item : document["items"]) {
    const std::string path = item["source_path"];
    const bool damaged = path == "Root/" + Damaged;
    EXPECT_EQ(item["status"], damaged ? "partial" : "saved") << path;
    EXPECT_EQ(item["unreadable"], damaged ? nlohmann::json::parse("[[5120,1024],[20480,512]]")
                                          : nlohmann::json::array())
        << path;
    const std::string written = ReadWholeFile(item["destination"]);
    EXPECT_EQ(item["sha256"], Sha256Hex(written)) << path;
  }
}

TEST_F(UnreadableSectors, JsonSummaryAndCsvReportCarryTheRanges) {
  const std::string report = Image.Folder + "/report.csv";
  const TCliRun run = RunCli(Image.Folder,
                             {"--no-progress", "--json", "--on-read-error", "skip", "recover",
                              Image.ImagePath, "Root/" + Damaged, "--to", Dest, "--report", report},
                             Shim.Env);
  EXPECT_EQ(run.Code, 1) << run.Err;
  const nlohmann::json summary = CliJson(run);
  EXPECT_EQ(summary["files"], 0);
  EXPECT_EQ(summary["unreadable"], 1);
  EXPECT_EQ(summary["not_saved"], 0);
  ASSERT_EQ(summary["failed"].size(), 1u);
  const nlohmann::json& failure = summary["failed"][0];
  EXPECT_EQ(failure["path"], "Root/" + Damaged);
  EXPECT_EQ(failure["partial"], true);
  EXPECT_EQ(failure["unreadable_sectors"], 3);
  EXPECT_EQ(failure["unreadable_bytes"], 1536);
  EXPECT_EQ(failure["unreadable"], nlohmann::json::parse("[[5120,1024],[20480,512]]"));
  EXPECT_EQ(Digest(ReadWholeFile(Dest + "/IMG_0002.JPG")), Digest(ZeroFilledPhoto()));

  const std::string csv = ReadWholeFile(report);
  EXPECT_NE(csv.find(",partial,\"saved with 3 unreadable sectors, zero-filled (1536 bytes)\","
                     "5120+1024;20480+512\r\n"),
            std::string::npos)
      << csv;
}

TEST_F(UnreadableSectors, AbortLeavesTheFileUnsavedAndStopsTheRun) {
  const TCliRun run = RunCli(Image.Folder,
                             {"--no-progress", "--on-read-error", "abort", "recover",
                              Image.ImagePath, "Root", "--to", Dest},
                             Shim.Env);
  EXPECT_EQ(run.Code, 1) << run.Err;
  // Saved in list order up to the photo; nothing of it, nor a piece, is left.
  const std::map<std::string, std::string> saved = TreeSnapshot(Dest);
  EXPECT_EQ(saved.count(Damaged), 0u);
  for (const auto& [path, bytes] : saved) {
    EXPECT_EQ(path.find(".part"), std::string::npos) << path;
    if (bytes != "<dir>") {
      EXPECT_EQ(Digest(bytes), Digest(AsText(Files.at(path)))) << path;
    }
  }
  EXPECT_EQ(saved.count("DCIM/IMG_0003.JPG"), 0u) << "the run goes on after Cancel";
  EXPECT_NE(run.Err.find("not saved: Root/" + Damaged + ": cancelled at an unreadable sector\n"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(
      run.Err.find("(1 not saved at an unreadable sector); cancelled at an unreadable sector"),
      std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find(" 0 failed"), std::string::npos) << run.Err;
}

// An exFAT card is read as a FAT one: the chained file through two bad sectors
// is partial with its range, the contiguous one beside it whole.
TEST(UnreadableSectorsExfat, FileIsSavedZeroFilledAndListedAsPartial) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!ShimEnvironment("", "").Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
  TExfatImageBuilder builder;
  builder.Format();
  TExfatImageBuilder::TFile chained{"chained.jpg", PatternBytes(60000, 5)};
  TExfatImageBuilder::TFile contiguous{"contiguous.jpg", PatternBytes(50000, 6)};
  contiguous.NoFatChain = true;
  builder.AddFile(builder.Root(), chained);
  builder.AddFile(builder.Root(), contiguous);
  TTempDir dir("exfat-partial");
  const std::string image = dir.File("card.img", builder.Image);
  const std::string bytes = AsText(builder.Image);
  const size_t at = bytes.find(AsText(chained.Data).substr(0, 4096));
  ASSERT_NE(at, std::string::npos);
  // Sectors 20 and 21 of the file, inside its sixth 4 KiB cluster.
  const std::string bad = std::to_string(at / Sector + 20) + "-" + std::to_string(at / Sector + 21);
  const std::string to = dir.Path + "/out";
  const TCliRun run =
      RunCli(dir.Path, {"--no-progress", "--json", "recover", image, "Root", "--to", to},
             ShimEnvironment(image, bad).Env);
  EXPECT_EQ(run.Code, 1) << run.Err;
  const nlohmann::json summary = CliJson(run);
  EXPECT_EQ(summary["files"], 1);
  ASSERT_EQ(summary["failed"].size(), 1u) << run.Out;
  EXPECT_EQ(summary["failed"][0]["path"], "Root/chained.jpg");
  EXPECT_EQ(summary["failed"][0]["unreadable"], nlohmann::json::parse("[[10240,1024]]"));
  std::string expected = AsText(chained.Data);
  expected.replace(20 * Sector, 2 * Sector, 2 * Sector, '\0');
  EXPECT_EQ(Digest(ReadWholeFile(to + "/chained.jpg")), Digest(expected));
  EXPECT_EQ(Digest(ReadWholeFile(to + "/contiguous.jpg")), Digest(AsText(contiguous.Data)));
}

/// tolvane-cli on a pseudo terminal (stdin and stderr), stdout into a file:
/// `answer` is typed at the first prompt. Exit status, or -1 when it took
/// longer than `seconds`; `shown` gets what the terminal showed.
int RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& out, const std::string& answer, std::string& shown,
                  int seconds = 60) {
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return -2;
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    for (const std::string& pair : env) ::putenv(const_cast<char*>(pair.c_str()));
    std::vector<char*> argv;
    const std::string cli = std::getenv("TOLVANE_CLI");
    argv.push_back(const_cast<char*>(cli.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  bool answered = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) shown.append(buffer, static_cast<size_t>(got));
    }
    if (!answered && shown.find("? ") != std::string::npos) {
      answered = true;
      static_cast<void>(::write(master, answer.data(), answer.size()));
    }
    if (::waitpid(child, &status, WNOHANG) == child) {
      // What the program wrote last may still wait in the terminal.
      char buffer[4096];
      for (pollfd rest{master, POLLIN, 0}; ::poll(&rest, 1, 0) > 0;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        shown.append(buffer, static_cast<size_t>(got));
      }
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ::close(master);
      return -1;
    }
  }
  ::close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The prompt is asked once for the run: "skip all" holds for the other two
// sectors; Ctrl-C (no Enter) cancels at once.
TEST_F(UnreadableSectors, TerminalPromptAsksOnceAndCtrlCCancelsAtOnce) {
  std::string shown;
  const int code =
      RunOnTerminal({"--no-progress", "recover", Image.ImagePath, "Root", "--to", Dest}, Shim.Env,
                    Image.Folder + "/stdout", "a\n", shown);
  EXPECT_EQ(code, 1) << shown;
  EXPECT_EQ(CountOf(shown, "? "), 1u) << shown;
  EXPECT_NE(shown.find("skip [A]ll unreadable sectors"), std::string::npos) << shown;
  EXPECT_EQ(Digest(ReadWholeFile(Dest + "/DCIM/IMG_0002.JPG")), Digest(ZeroFilledPhoto()));

  std::string cancelled;
  const std::string again = Image.Folder + "/again";
  const auto started = std::chrono::steady_clock::now();
  const int interrupted =
      RunOnTerminal({"--no-progress", "recover", Image.ImagePath, "Root", "--to", again}, Shim.Env,
                    Image.Folder + "/stdout", "\x03", cancelled, 20);
  EXPECT_EQ(interrupted, 130) << cancelled;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_NE(cancelled.find("not saved: Root/" + Damaged), std::string::npos) << cancelled;
  EXPECT_EQ(TreeSnapshot(again).count(Damaged), 0u);
}

}  // namespace
