// The source is never written: no write access in the code that opens it, the
// descriptor opened read-only, and every command leaving an image as it was;
// and a folder with very many entries lists within bounded memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "diskio/Device.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// The code that opens and reads sources asks for no write access and calls no
// writing function.
TEST(ReadOnlySource, SourceCodeHoldsNoWriteAccess) {
  const char* root = std::getenv("TOLVANE_SOURCE_DIR");
  if (!root) GTEST_SKIP() << "TOLVANE_SOURCE_DIR is not set";
  const std::regex writing(
      R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|\bpwrite|\bwrite\s*\(|ofstream|fopen|BLKDISCARD|ftruncate)");
  int files = 0;
  for (const char* dir : {"src/diskio", "src/devices"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(root) / dir)) {
      const std::string text = ReadWholeFile(entry.path());
      ++files;
      std::smatch match;
      EXPECT_FALSE(std::regex_search(text, match, writing))
          << entry.path() << " holds \"" << match.str() << "\"";
    }
  }
  EXPECT_GT(files, 2);
}

// The descriptor behind an opened source is read-only, also on a file that
// could be written, and a read-only file opens.
TEST(ReadOnlySource, DescriptorIsOpenedReadOnly) {
  const TTempDir folder("readonly");
  ASSERT_FALSE(folder.Path.empty());
  const std::string path = folder.Path + "/disk.img";
  TImageBuilder b = TImageBuilder::Make(FatType12, 100);
  b.Format();
  for (mode_t mode : {0644, 0444}) {
    WriteFileBytes(path, b.Image);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    std::string error;
    std::unique_ptr<TSectorSource> source = OpenSectorSource(path, error);
    ASSERT_TRUE(source) << error;
    int found = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) != fs::path(path)) continue;
      const std::string info = ReadWholeFile(fs::path("/proc/self/fdinfo") / fd.path().filename());
      const size_t at = info.find("flags:");
      ASSERT_NE(at, std::string::npos);
      const long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
      EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << "mode " << std::oct << mode;
      ++found;
    }
    EXPECT_EQ(found, 1);
    uint8_t sector[512];
    EXPECT_EQ(source->ReadAt(0, sector, sizeof sector), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
}

// Every command of the command line over an ordinary image leaves its bytes and
// modification time alone.
TEST(ReadOnlySource, EveryCommandLeavesTheImageAlone) {
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) GTEST_SKIP() << "TOLVANE_CLI is not set";
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mtools are not installed";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(1440, 12, 1, "ORDINARY")) << image.LastError;
  ASSERT_TRUE(image.MakeDir("/DOCS")) << image.LastError;
  ASSERT_TRUE(image.CopyIn("/DOCS/Report of the year.txt", PatternBytes(5000, 1)))
      << image.LastError;
  ASSERT_TRUE(image.CopyIn("/KEEP.BIN", PatternBytes(3000, 2))) << image.LastError;
  ASSERT_TRUE(image.CopyIn("/GONE.BIN", PatternBytes(7000, 3))) << image.LastError;
  ASSERT_TRUE(image.Delete("/GONE.BIN")) << image.LastError;
  const std::vector<uint8_t> before = image.ReadImage();
  const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(image.ImagePath.c_str(), times), 0);

  const std::string img = image.ImagePath;
  const std::string dest = image.Folder + "/out";
  const std::vector<std::vector<std::string>> commands = {
      {"drives", img},
      {"dump", img, "0", "4"},
      {"info", img},
      {"ls", img, "-r"},
      {"ls", img, "Deleted", "-r"},
      {"cat", img, "Root/DOCS/Report of the year.txt"},
      {"cat", img, "Root/KEEP.BIN", "--hex"},
      {"recover", img, "Root", "Deleted", "--to", dest},
      {"search", img, "*.BIN", "--to", dest + "/s"},
      {"find-lost", img, "--to", dest + "/l"},
      {"--scan-drives", "all", "drives", img},
      {"--json", "ls", img, "-r"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "60", cli, "--no-progress"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::string output;
    const int status = RunProgram(argv, &output);
    EXPECT_TRUE(status == 0 || status == 1) << command[0] << " exit " << status << "\n" << output;
  }
  struct stat st {};
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_TRUE(image.ReadImage() == before) << "the image changed";
}

// A FAT32 folder of 100,000 records lists whole in bounded memory: read through
// its FAT chain, the reader goes past the most entries the format allows.
TEST(ResourceBounds, FolderWithVeryManyEntriesLists) {
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) GTEST_SKIP() << "TOLVANE_CLI is not set";
  TImageBuilder b = TImageBuilder::Make(FatType32, 70000);
  b.Format();
  const uint32_t records = 100000;
  TDirRef dir = b.AddDirectory(b.Root(), "MANY       ", (records + 2) * 32 / 512 + 1);
  for (uint32_t i = 0; i < records; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "F%07u   ", i);
    TDirEntry entry = TImageBuilder::MakeEntry(name, AttrArchive, 0, 0);
    if (i % 10 == 0) entry[0] = 0xE5;
    b.AddRecord(dir, entry);
  }
  const TTempDir folder("readonly");
  const std::string path = folder.Path + "/many.img";
  WriteFileBytes(path, b.Image);
  // Nine in ten live, one in ten deleted.
  const std::pair<const char*, long> tops[] = {{"Root/MANY", 90000}, {"Deleted/MANY", 10000}};
  for (const auto& [top, rows] : tops) {
    std::string output;
    // Sanitizer builds reserve far more address space than they use; the limit
    // only holds in a plain build.
    std::vector<std::string> argv = {"timeout",       "-s", "KILL", "60", cli,
                                     "--no-progress", "ls", path,   top};
#ifndef __SANITIZE_ADDRESS__
    argv.insert(argv.begin(), {"prlimit", "--as=1073741824"});
#endif
    const int status = RunProgram(argv, &output);
    EXPECT_EQ(status, 0) << top << "\n" << output.substr(0, 2000);
    const auto lines = std::count(output.begin(), output.end(), '\n');
    EXPECT_EQ(lines, rows + 1) << top;  // with the header line
  }
}

}  // namespace
