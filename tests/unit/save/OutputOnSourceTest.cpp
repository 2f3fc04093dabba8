// No output lands on the source: a report, a destination folder or a single
// saved file that is the image, its loop device, any block device, or on a file
// system backed by the source is refused, and the source stays byte for byte as
// it was. Needs root and loop devices for the device cases (skipped without).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

/// The lines of a text, without empty ones.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// A loop device over a file (or part of it), detached again at the end.
struct TLoop {
  TLoop(const std::string& file, uint64_t offset = 0, uint64_t size = 0) {
    std::vector<std::string> argv = {"losetup", "-f", "--show"};
    if (offset) argv.insert(argv.end(), {"--offset", std::to_string(offset)});
    if (size) argv.insert(argv.end(), {"--sizelimit", std::to_string(size)});
    argv.push_back(file);
    std::string out;
    if (RunProgram(argv, &out) == 0 && out.rfind("/dev/", 0) == 0)
      Path = out.substr(0, out.find('\n'));
  }
  ~TLoop() {
    if (!Path.empty()) RunProgram({"losetup", "-d", Path});
  }
  std::string Path;
};

/// A writable mount, unmounted at the end.
struct TMount {
  TMount(const std::string& device, const std::string& folder, const std::string& type) {
    fs::create_directories(folder);
    std::string out;
    if (RunProgram({"mount", "-t", type, "-o", "rw,noatime", device, folder}, &out) == 0)
      Folder = folder;
  }
  ~TMount() {
    if (!Folder.empty()) RunProgram({"umount", Folder});
  }
  std::string Folder;
};

bool KernelHas(const std::string& fileSystem) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);)
    if (line.size() >= fileSystem.size() &&
        line.compare(line.size() - fileSystem.size(), fileSystem.size(), fileSystem) == 0)
      return true;
  return false;
}

void Sync() {
  RunProgram({"sync"});
}

// A FAT16 image in a folder of its own: the volume holds a file named like the
// image ("disk.img", as mcopy stores it) and two more.
class OutputOnSource : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(8000, 16, 2)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/disk.img", Impostor)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/KEEP.BIN", PatternBytes(20000, 2))) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/SUB")) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/SUB/INNER.TXT", PatternBytes(3000, 3))) << Image.LastError;
    Before = Digest(ReadWholeFile(Image.ImagePath));
  }

  bool NeedsRoot() {
    if (::geteuid() != 0) return false;
    TLoop probe(Image.ImagePath);
    return !probe.Path.empty();
  }

  /// Refused as a whole: exit 2, one line on stderr saying why, nothing saved,
  /// the image unchanged.
  void ExpectRefused(const TCliRun& run, const std::string& why) {
    EXPECT_EQ(run.Code, 2) << run.Err;
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_EQ(lines.size(), 1u) << run.Err;
    EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0];
    EXPECT_TRUE(!fs::exists(Image.Folder + "/out") || fs::is_empty(Image.Folder + "/out"))
        << "the save started";
    EXPECT_EQ(Digest(ReadWholeFile(Image.ImagePath)), Before) << "the image changed";
  }

  TMtoolsImage Image;
  const std::vector<uint8_t> Impostor = PatternBytes(5000, 1);
  std::string Before;
};

// --report naming the image, or a path that cannot be written: refused before
// any file is saved.
TEST_F(OutputOnSource, ReportOntoTheImageOrUnwritableIsRefusedBeforeSaving) {
  const std::string out = Image.Folder + "/out";
  const std::string link = Image.Folder + "/report-link.json";
  ASSERT_EQ(::symlink(Image.ImagePath.c_str(), link.c_str()), 0);
  ExpectRefused(RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", out, "--report",
                                      Image.ImagePath}),
                "it is the source");
  // Through a symbolic link, and with the image named relative to another folder.
  ExpectRefused(
      RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", out, "--report", link}),
      "it is the source");
  ExpectRefused(
      RunCli(Image.Folder,
             {"search", Image.ImagePath, "*", "--to", out, "--report",
              Image.Folder + "/../" + fs::path(Image.Folder).filename().string() + "/disk.img"}),
      "it is the source");
  ExpectRefused(RunCli(Image.Folder,
                       {"find-lost", Image.ImagePath, "--to", out, "--report", Image.ImagePath}),
                "it is the source");
  // A folder that does not exist, one under a file, and a folder as the report.
  ExpectRefused(RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", out, "--report",
                                      Image.Folder + "/missing/report.json"}),
                "No such file or directory");
  const std::string plain = Image.Folder + "/plain.txt";
  { std::ofstream(plain) << "plain"; }
  ExpectRefused(RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", out, "--report",
                                      plain + "/report.json"}),
                "Not a directory");
  ExpectRefused(RunCli(Image.Folder,
                       {"recover", Image.ImagePath, "Root", "--to", out, "--report", Image.Folder}),
                "it is a folder");

  // A report that can be written replaces a file there whole and leaves no
  // temporary file behind.
  const std::string report = Image.Folder + "/report.json";
  { std::ofstream(report) << "old report, longer than nothing"; }
  TCliRun run =
      RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", out, "--report", report});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(ReadWholeFile(report).rfind("{", 0), 0u) << ReadWholeFile(report);
  for (const auto& entry : fs::directory_iterator(Image.Folder))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();

  // A link is written through, not replaced; so is a device such as /dev/null
  // (a twin of it here, made when we may).
  const std::string target = Image.Folder + "/target.json";
  const std::string toTarget = Image.Folder + "/to-target.json";
  { std::ofstream(target) << "old"; }
  ASSERT_EQ(::symlink(target.c_str(), toTarget.c_str()), 0);
  run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", out, "--report", toTarget,
                              "--overwrite", "all"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_TRUE(fs::is_symlink(toTarget));
  EXPECT_EQ(ReadWholeFile(target).rfind("{", 0), 0u) << ReadWholeFile(target);
  const std::string null = Image.Folder + "/null";
  if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", out, "--report", null,
                                "--overwrite", "all"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    struct stat info {};
    ASSERT_EQ(::lstat(null.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device node was replaced";
  }
  EXPECT_EQ(Digest(ReadWholeFile(Image.ImagePath)), Before);
}

// Saving into the image's own folder, whatever --overwrite says, never replaces
// the image with the volume's file of that name: that one file fails, the
// others are saved.
TEST_F(OutputOnSource, SaveIntoTheImagesFolderKeepsTheImage) {
  for (const char* policy : {"all", "ask", "never"}) {
    SCOPED_TRACE(policy);
    TCliRun run = RunCli(Image.Folder, {"--json", "recover", Image.ImagePath, "Root", "--to",
                                        Image.Folder, "--overwrite", policy});
    EXPECT_EQ(run.Code, 1) << run.Err;
    EXPECT_EQ(Digest(ReadWholeFile(Image.ImagePath)), Before) << "the image changed";
    const nlohmann::json summary = CliJson(run);
    ASSERT_EQ(summary["failed"].size(), 1u) << summary.dump();
    EXPECT_EQ(summary["failed"][0]["path"], "Root/disk.img");
    EXPECT_NE(summary["failed"][0]["error"].get<std::string>().find("it is the source"),
              std::string::npos);
    EXPECT_EQ(Digest(ReadWholeFile(Image.Folder + "/KEEP.BIN")),
              Digest(AsText(PatternBytes(20000, 2))));
    EXPECT_EQ(Digest(ReadWholeFile(Image.Folder + "/SUB/INNER.TXT")),
              Digest(AsText(PatternBytes(3000, 3))));
    fs::remove(Image.Folder + "/KEEP.BIN");
    fs::remove_all(Image.Folder + "/SUB");
  }
  // A hard link to the image under the saved name is the image too.
  const std::string dest = Image.Folder + "/linked";
  fs::create_directories(dest);
  ASSERT_EQ(::link(Image.ImagePath.c_str(), (dest + "/disk.img").c_str()), 0);
  TCliRun run = RunCli(Image.Folder,
                       {"recover", Image.ImagePath, "Root", "--to", dest, "--overwrite", "all"});
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_EQ(Digest(ReadWholeFile(Image.ImagePath)), Before) << "the image changed";
}

// Outputs that are block devices: the image's loop device as report, the device
// itself when it is the source, and any other block device as report or folder.
TEST_F(OutputOnSource, BlockDevicesAreRefusedAsOutputs) {
  if (!NeedsRoot()) GTEST_SKIP() << "needs root and a free loop device";
  TLoop loop(Image.ImagePath);
  ASSERT_FALSE(loop.Path.empty());
  const std::string out = Image.Folder + "/out";
  ExpectRefused(RunCli(Image.Folder,
                       {"recover", Image.ImagePath, "Root", "--to", out, "--report", loop.Path}),
                "it is a block device that holds the source");
  ExpectRefused(
      RunCli(Image.Folder, {"recover", loop.Path, "Root", "--to", out, "--report", loop.Path}),
      "it is the source");
  ExpectRefused(RunCli(Image.Folder,
                       {"recover", loop.Path, "Root", "--to", out, "--report", Image.ImagePath}),
                "it is the source");

  const std::string scratchFile = Image.Folder + "/scratch.bin";
  { std::ofstream(scratchFile) << std::string(1 << 20, 'x'); }
  const std::string scratchBefore = Digest(ReadWholeFile(scratchFile));
  TLoop other(scratchFile);
  ASSERT_FALSE(other.Path.empty());
  ExpectRefused(RunCli(Image.Folder,
                       {"recover", Image.ImagePath, "Root", "--to", out, "--report", other.Path}),
                "it is a block device");
  ExpectRefused(RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", other.Path}),
                "it is a block device");
  Sync();
  EXPECT_EQ(Digest(ReadWholeFile(scratchFile)), scratchBefore);
}

// A writable file system whose data lie in the source: a second file system
// inside the same image file (reached through a loop device at an offset, as a
// partition is), from the image and from its loop device. A destination there
// is refused as a whole; a folder of the destination that is such a mount is
// refused alone while the rest is saved.
TEST_F(OutputOnSource, FileSystemsBackedByTheSourceAreRefused) {
  if (!NeedsRoot()) GTEST_SKIP() << "needs root and a free loop device";
  if (!KernelHas("ext4")) GTEST_SKIP() << "the kernel cannot mount ext4";
  // Room behind the FAT volume for a second file system in the same file.
  const uint64_t fatBytes = fs::file_size(Image.ImagePath);
  const uint64_t extBytes = 16u << 20;
  fs::resize_file(Image.ImagePath, fatBytes + extBytes);
  TLoop behind(Image.ImagePath, fatBytes, extBytes);
  ASSERT_FALSE(behind.Path.empty());
  std::string output;
  ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                        behind.Path},
                       &output),
            0)
      << output;
  TMount mount(behind.Path, Image.Folder + "/mnt", "ext4");
  ASSERT_FALSE(mount.Folder.empty());
  Sync();
  Before = Digest(ReadWholeFile(Image.ImagePath));

  TLoop whole(Image.ImagePath);
  ASSERT_FALSE(whole.Path.empty());
  for (const std::string& source : {Image.ImagePath, whole.Path}) {
    SCOPED_TRACE(source);
    for (const std::string& to : {mount.Folder, mount.Folder + "/new/deeper"}) {
      ExpectRefused(RunCli(Image.Folder, {"recover", source, "Root", "--to", to}),
                    "lies on a file system of the source");
      ExpectRefused(RunCli(Image.Folder, {"search", source, "*", "--to", to}),
                    "lies on a file system of the source");
      ExpectRefused(RunCli(Image.Folder, {"find-lost", source, "--to", to}),
                    "lies on a file system of the source");
    }
    ExpectRefused(RunCli(Image.Folder, {"recover", source, "Root", "--to", Image.Folder + "/out",
                                        "--report", mount.Folder + "/report.json"}),
                  "lies on a file system of the source");
    Sync();
    EXPECT_EQ(Digest(ReadWholeFile(Image.ImagePath)), Before);
  }
  EXPECT_FALSE(fs::exists(mount.Folder + "/new"));

  // The volume's folder SUB would be saved into a mount of the source.
  const std::string dest = Image.Folder + "/dest";
  TMount inner(behind.Path, dest + "/SUB", "ext4");
  ASSERT_FALSE(inner.Folder.empty());
  Sync();
  Before = Digest(ReadWholeFile(Image.ImagePath));
  TCliRun run = RunCli(Image.Folder, {"--json", "recover", Image.ImagePath, "Root", "--to", dest});
  EXPECT_EQ(run.Code, 1) << run.Err;
  const nlohmann::json summary = CliJson(run);
  ASSERT_EQ(summary["failed"].size(), 1u) << summary.dump();
  EXPECT_EQ(summary["failed"][0]["path"], "Root/SUB");
  EXPECT_TRUE(fs::exists(dest + "/KEEP.BIN"));
  EXPECT_FALSE(fs::exists(dest + "/SUB/INNER.TXT"));
  Sync();
  EXPECT_EQ(Digest(ReadWholeFile(Image.ImagePath)), Before);
}

// The source volume itself mounted writable through its loop device.
TEST_F(OutputOnSource, MountedSourceVolumeIsRefused) {
  if (!NeedsRoot()) GTEST_SKIP() << "needs root and a free loop device";
  if (!KernelHas("vfat")) GTEST_SKIP() << "the kernel cannot mount vfat";
  TLoop fat(Image.ImagePath);
  ASSERT_FALSE(fat.Path.empty());
  TMount mount(fat.Path, Image.Folder + "/fat", "vfat");
  ASSERT_FALSE(mount.Folder.empty());
  Sync();
  Before = Digest(ReadWholeFile(Image.ImagePath));
  for (const std::string& source : {Image.ImagePath, fat.Path})
    ExpectRefused(RunCli(Image.Folder, {"recover", source, "Root", "--to", mount.Folder + "/out"}),
                  "lies on a file system of the source");
}

}  // namespace
