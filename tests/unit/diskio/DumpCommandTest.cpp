// tolvane-cli dump: the rows it prints and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Files.h"

namespace {

// Runs the command line program through a shell on a small image built for the test and checks
// what it prints and the exit code it gives. The fixture writes four sectors with known bytes in
// sector 1. RunCli then collects standard output and the exit status into a TRun, which the tests
// compare with exact rows and codes. The program's path comes from the environment, and without it
// the fixture skips the test before it makes an image.
struct TRun {
  int Status = -1;
  std::string Out;
};

TRun RunCli(const std::string& arguments) {
  const char* cli = std::getenv("TOLVANE_CLI");
  TRun run;
  // Status is still -1 here, which no exit code can equal, so a run that never started fails the
  // comparisons.
  if (!cli) return run;
  std::string command = std::string("'") + cli + "' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.Out.append(chunk, got);
  // The pipe is read to its end first, so a long dump cannot block the program on a full pipe
  // while pclose waits for it.
  int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DumpCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
    Dir = Temp.Path;
    Image = Dir + "/disk.img";
    std::vector<char> bytes(4 * 512, 0);
    const char text[] = "Hello, sector!\r\n";
    // Sixteen bytes are the 14 characters plus CR and LF, without the terminating zero. At offset
    // 16 of sector 1 they fill row 0010h exactly.
    std::copy(text, text + 16, bytes.begin() + 512 + 16);
    bytes[512] = 10;
    bytes[513] = 11;
    bytes[514] = static_cast<char>(0xE5);
    std::ofstream(Image, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TTempDir Temp{"dump"};
  std::string Dir, Image;
};

TEST_F(DumpCommand, PrintsHexRowsOfTheAskedSectors) {
  TRun run = RunCli("dump '" + Image + "' 1");
  ASSERT_EQ(0, run.Status);
  std::vector<std::string> lines;
  for (size_t at = 0, next; at < run.Out.size(); at = next + 1) {
    next = run.Out.find('\n', at);
    if (next == std::string::npos) next = run.Out.size();
    lines.push_back(run.Out.substr(at, next - at));
  }
  // One heading, 32 rows of 16 bytes for 512 bytes, and an empty line make 34.
  ASSERT_GE(lines.size(), 34u);
  EXPECT_EQ("Sector 1 (byte offset 512)", lines[0]);
  EXPECT_EQ("0000h :  0A 0B E5 00 00 00 00 00 00 00 00 00 00 00 00 00  :  ................",
            lines[1]);
  EXPECT_EQ("0010h :  48 65 6C 6C 6F 2C 20 73 65 63 74 6F 72 21 0D 0A  :  Hello, sector!..",
            lines[2]);
  // 9 characters up to the first byte, 47 for the hex column, 5 for the separator and 16 for the
  // text make 77.
  EXPECT_EQ(77u, lines[1].size());
  EXPECT_EQ("01F0h :  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  :  ................",
            lines[32]);
  EXPECT_EQ("", lines[33]);

  TRun two = RunCli("dump '" + Image + "@2' 2 2");
  EXPECT_EQ(0, two.Status);
  EXPECT_NE(std::string::npos, two.Out.find("Sector 3 (byte offset 1536)"));
}

TEST_F(DumpCommand, ExitCodes) {
  struct {
    const char* Name;
    std::string Arguments;
    int Status;
  } cases[] = {
      {"missing source", "dump '" + Dir + "/none.img' 0", 3},
      {"folder", "dump '" + Dir + "' 0", 3},
      {"count past the end (cut there)", "dump '" + Image + "' 3 2", 0},
      {"first sector past the end", "dump '" + Image + "' 4", 2},
      {"bad sector", "dump '" + Image + "' x", 2},
      {"zero count", "dump '" + Image + "' 0 0", 2},
  };
  // The image holds sectors 0 to 3, so "3 2" is cut to sector 3 and succeeds, while a start at 4
  // has nothing to show and gives 2.
  for (const auto& c : cases) EXPECT_EQ(c.Status, RunCli(c.Arguments).Status) << c.Name;
  // The sectors that could be read are still shown.
  EXPECT_NE(std::string::npos, RunCli("dump '" + Image + "' 3 2").Out.find("Sector 3 "));
}

}  // namespace
