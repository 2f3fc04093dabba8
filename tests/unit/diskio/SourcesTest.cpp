// Image files and memory as sector sources: refused inputs, media that change
// under us, read-only opening, and the geometry they report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/Log.h"
#include "diskio/Device.h"
#include "diskio/LinuxDevices.h"
#include "support/FakeSources.h"
#include "support/Files.h"

namespace fs = std::filesystem;

namespace {

// Exercises image files, memory buffers and Linux device names as sources of sectors. The file
// tests make an image in a temporary folder, open it with OpenSectorSource and read it through the
// physical layer or through a device with the cache on. Several change the file while it is open,
// to check that reads and geometry follow its present size. The device tests run the listing
// functions on a made-up folder tree, so most of their results do not depend on the machine.
// EnableCache is shared by the whole program, so the tests that turn it on turn it off again.
struct TRefusedCase {
  const char* Name;
  const char* Expected;  // part of the error text
};

class RefusedSource : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(RefusedSource, GivesClearErrorAndNoSource) {
  const TRefusedCase& c = GetParam();
  TTempDir dir("diskio");
  std::string path = dir.Path + "/" + c.Name;
  std::string name = c.Name;
  // The rows share one body, and the name selects what is created at the path. Nothing matches
  // "missing", so that path stays absent.
  if (name == "empty") dir.File(name, {});
  if (name == "shorter_than_a_sector") dir.File(name, std::vector<uint8_t>(511, 0xAA));
  if (name == "folder") fs::create_directory(path);
  if (name == "fifo") {
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here.
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));  // opening it must not block
  }
  if (name == "char_device") path = "/dev/null";
  std::string error;
  std::unique_ptr<TSectorSource> source = OpenSectorSource(path, error);
  EXPECT_EQ(nullptr, source);
  EXPECT_NE(std::string::npos, error.find(c.Expected)) << error;
  // Position 0 means that the message begins with this text and the path, whatever the reason
  // after it.
  EXPECT_EQ(0u, error.find("cannot open " + path)) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSource,
    ::testing::Values(TRefusedCase{"missing", "No such file or directory"},
                      TRefusedCase{"empty", "the file is empty"},
                      TRefusedCase{"shorter_than_a_sector", "shorter than one sector (511 bytes)"},
                      TRefusedCase{"folder", "Is a directory"},
                      TRefusedCase{"fifo", "not a disk image file or block device"},
                      TRefusedCase{"char_device", "not a disk image file or block device"}),
    [](const auto& row) { return std::string(row.param.Name); });

// The error text of opening `path` as an unprivileged user: root runs the open
// in a child that has dropped to "nobody".
std::string OpenErrorAsUser(const std::string& path) {
  std::string error;
  // Root passes permission checks on files, so only an ordinary user can see the refusal directly
  // in this process.
  if (geteuid() != 0) {
    OpenSectorSource(path, error);
    return error;
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    OpenSectorSource(path, error);
    ssize_t written = write(pipeFds[1], error.data(), error.size());
    // _exit ends the child without running the exit handlers and stream flushes it inherited from
    // the test program.
    _exit(written == static_cast<ssize_t>(error.size()) ? 0 : 1);
  }
  // The parent has to close its own copy of the write end, or the loop below would never see the
  // end of the pipe.
  close(pipeFds[1]);
  char chunk[512];
  ssize_t got;
  while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
    error.append(chunk, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return error;
}

TEST(ImageSource, PermissionErrorsHintAtTheDiskGroupForDevicesOnly) {
  TTempDir dir("diskio");
  // Other users need to pass through the folder, so that the refusal comes from the file's own
  // mode.
  ASSERT_EQ(0, chmod(dir.Path.c_str(), 0755));
  std::string path = dir.File("locked.img", std::vector<uint8_t>(4096));
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  EXPECT_EQ("cannot open " + path + ": Permission denied", OpenErrorAsUser(path));

  // A disk node that only root may read, as on most systems.
  struct stat st {};
  if (stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode) || (st.st_mode & 0066) != 0)
    GTEST_SKIP() << "no root-only block device to try";
  EXPECT_EQ("cannot open /dev/loop0: Permission denied (run as root or join the disk group)",
            OpenErrorAsUser("/dev/loop0"));
}

TEST(ImageSource, GeometryIsFixedDiskOfWholeSectorsWithFallbackHeads) {
  TTempDir dir("diskio");
  // 20000 sectors and a partial one that is not counted.
  std::string path = dir.File("disk.img", std::vector<uint8_t>(20000 * 512 + 100, 0));
  std::string error;
  auto source = OpenSectorSource(path, error);
  ASSERT_NE(nullptr, source) << error;
  TDiskGeometry g;
  ASSERT_TRUE(GetPhysicalGeometry(*source, g));
  EXPECT_EQ(3, g.MediaKind);
  EXPECT_EQ(0, g.Removable);
  EXPECT_EQ(255u, g.Heads);
  EXPECT_EQ(63u, g.SectorsPerTrack);
  EXPECT_EQ(512u, g.BytesPerSector);
  EXPECT_EQ(20000u, g.TotalSectors);
  // 255 * 63 is 16065 sectors to a cylinder, and the division rounds down to 1.
  EXPECT_EQ(1u, g.Cylinders);  // 20000 / (255 * 63)
  EXPECT_EQ(path, source->Name());

  // The partial last sector is never delivered as data.
  std::vector<uint8_t> buffer(512);
  EXPECT_TRUE(ReadPhysicalSectors(*source, 19999, 1, false, buffer.data()));
  EXPECT_FALSE(ReadPhysicalSectors(*source, 20000, 1, false, buffer.data()));
  // In 32 bits this sector plus a count of 1 wraps to 0, so a range check on that sum would let it
  // through.
  EXPECT_FALSE(ReadPhysicalSectors(*source, UINT32_MAX, 1, false, buffer.data()));
}

TEST(ImageSource, FileThatShrinksBetweenReads) {
  TTempDir dir("diskio");
  std::vector<uint8_t> bytes = PatternBytes(16);
  std::string path = dir.File("shrinking.img", bytes);
  std::string error;
  auto source = OpenSectorSource(path, error);
  ASSERT_NE(nullptr, source) << error;
  std::vector<uint8_t> buffer(512);
  ASSERT_TRUE(ReadPhysicalSectors(*source, 12, 1, false, buffer.data()));

  // Leaves sectors 0 to 7 whole and 10 bytes of sector 8. Sector 12, which could be read a moment
  // ago, is now gone.
  ASSERT_EQ(0, truncate(path.c_str(), 8 * 512 + 10));
  EXPECT_FALSE(ReadPhysicalSectors(*source, 12, 1, false, buffer.data()));
  EXPECT_FALSE(ReadPhysicalSectors(*source, 8, 1, false, buffer.data()));
  ASSERT_TRUE(ReadPhysicalSectors(*source, 7, 1, false, buffer.data()));
  EXPECT_EQ(0, std::memcmp(buffer.data(), bytes.data() + 7 * 512, 512));
  TDiskGeometry g;
  ASSERT_TRUE(source->GetGeometry(g));
  // The geometry is taken from the file's present size, not from the 16 sectors it had when it was
  // opened.
  EXPECT_EQ(8u, g.TotalSectors);

  // With less than one sector left there is no geometry to report, and even sector 0 fails.
  ASSERT_EQ(0, truncate(path.c_str(), 100));
  EXPECT_FALSE(source->GetGeometry(g));
  EXPECT_FALSE(ReadPhysicalSectors(*source, 0, 1, false, buffer.data()));
}

TEST(ImageSource, ShrinkingUnderTheCacheFailsInsteadOfServingStaleBytes) {
  TTempDir dir("diskio");
  std::string path = dir.File("cached.img", PatternBytes(4096));
  std::string error;
  auto source = OpenSectorSource(path, error);
  ASSERT_NE(nullptr, source) << error;
  // The device takes over the source, and the local pointer is empty from here on.
  auto device = MakeTestDevice(std::move(source));
  EnableCache = true;
  device->ReadAheadSectors = 64;
  device->SetCacheable(true);
  // Cut after the device was made, so sectors 3000 to 4095 exist only in its idea of the size.
  ASSERT_EQ(0, truncate(path.c_str(), 3000 * 512));
  std::vector<uint8_t> buffer(512);
  // The device still believes in 4096 sectors; the fill near the end fails and so does the read.
  EXPECT_FALSE(device->ReadSectors(3500, 1, false, buffer.data()));
  // Sector 2999 is the last one left. A read-ahead of 64 sectors starting there would run past the
  // cut, yet the sector itself must still be delivered.
  EXPECT_TRUE(device->ReadSectors(2999, 1, false, buffer.data()));
  EnableCache = false;
}

TEST(ImageSource, ReadsLeaveBytesAndModificationTimeAloneAndOpenReadOnly) {
  TTempDir dir("diskio");
  std::vector<uint8_t> bytes = PatternBytes(5000);
  std::string path = dir.File("evidence.img", bytes);
  // A fixed time far in the past makes a write show up, since it would set the modification time
  // to the present.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  ASSERT_EQ(0, chmod(path.c_str(), 0444));
  struct stat before {};
  ASSERT_EQ(0, stat(path.c_str(), &before));

  std::string error;
  auto source = OpenSectorSource(path, error);
  ASSERT_NE(nullptr, source) << error;

  // The descriptor the source holds is open for reading only.
  bool found = false;
  // The source does not have to reveal its descriptor: the links in /proc/self/fd name the open
  // files, and the one that leads to the image is the one to look at.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor whose link cannot be read gives an empty path and is passed
    // over instead of throwing.
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != fs::path(path)) continue;
    found = true;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key, flags;
    // Takes the file as pairs of key and value and stops with the value of "flags:" in hand.
    while (info >> key >> flags && key != "flags:") {
    }
    // The kernel prints the flags in octal, hence base 8. The mask leaves only the access mode.
    EXPECT_EQ(O_RDONLY, std::stoi(flags, nullptr, 8) & O_ACCMODE);
  }
  EXPECT_TRUE(found);

  auto device = MakeTestDevice(std::move(source));
  EnableCache = true;
  device->MeasureReadAhead();
  device->SetCacheable(true);
  std::vector<uint8_t> buffer(128 * 512);
  // Reads of 128 sectors at steps of 100 overlap by 28, so sectors 100 to 127 are asked for twice.
  // The last read starts at 4800.
  for (uint32_t sector = 0; sector + 128 <= 5000; sector += 100)
    ASSERT_TRUE(device->ReadSectors(sector, 128, true, buffer.data()));
  EnableCache = false;
  // Destroys the device and its source before the file is examined, so the closing is covered by
  // the check too.
  device.reset();

  struct stat after {};
  ASSERT_EQ(0, stat(path.c_str(), &after));
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(bytes, ReadFileBytes(path));
}

TEST(MemorySource, ReadsCopiedBytesAndFailsPastEnd) {
  std::vector<uint8_t> bytes = PatternBytes(3000);
  auto source = MakeMemorySource(bytes.data(), bytes.size(), "mem");
  bytes[0] ^= 0xFF;  // the source holds its own copy
  EXPECT_EQ("mem", source->Name());
  std::vector<uint8_t> buffer(512);
  ASSERT_EQ(0, source->ReadAt(0, buffer.data(), 512));
  // Flipping the changed byte again gives the original, which is what the source must still hold.
  EXPECT_EQ(bytes[0] ^ 0xFF, buffer[0]);
  // 512 bytes from here end one byte past the last sector.
  EXPECT_NE(0, source->ReadAt(2999 * 512 + 1, buffer.data(), 512));
  // Offset plus length wraps to 501 in 64 bits, which would look like a position inside the
  // buffer.
  EXPECT_NE(0, source->ReadAt(UINT64_MAX - 10, buffer.data(), 512));
  TDiskGeometry g;
  ASSERT_TRUE(source->GetGeometry(g));
  EXPECT_EQ(3000u, g.TotalSectors);
  EXPECT_EQ(3, g.MediaKind);

  auto tiny = MakeMemorySource(bytes.data(), 100);
  // 100 bytes hold no whole sector, so there is neither geometry nor data.
  EXPECT_FALSE(tiny->GetGeometry(g));
  EXPECT_NE(0, tiny->ReadAt(0, buffer.data(), 512));
}

TEST(LinuxDevices, WholeDisksFromSysBlockInKindAndNaturalOrder) {
  TTempDir dir("diskio");
  for (const char* name :
       {"sdb",     "sdaa",    "sda",       "sdz",     "vda",          "nvme1n1",
        "nvme0n2", "nvme0n1", "nvme0c0n1", "mmcblk0", "mmcblk0boot0", "mmcblk0rpmb",
        "xvda",    "hda",     "loop0",     "loop1",   "loop10",       "loop2",
        "sr0",     "dm-0",    "zram0",     "md0"})
    fs::create_directories(dir.Path + "/" + name);
  // loop1 gets no backing file and is therefore missing from the expected list.
  for (const char* name : {"loop0", "loop10", "loop2"}) {
    fs::create_directories(dir.Path + "/" + name + "/loop");
    dir.File(std::string(name) + "/loop/backing_file", {'/', 'x', '\n'});
  }
  // Only a hidden value of 1 removes a disk: nvme0c0n1 goes, while sdz with 0 stays.
  dir.File("nvme0c0n1/hidden", {'1', '\n'});
  dir.File("sdz/hidden", {'0', '\n'});
  // Within a kind, sdz comes before sdaa and loop2 before loop10, which plain text order would
  // turn round. The boot and rpmb areas of mmcblk0 are left out, as are sr0, dm-0, zram0 and md0.
  EXPECT_EQ((std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdz", "/dev/sdaa", "/dev/vda",
                                      "/dev/nvme0n1", "/dev/nvme0n2", "/dev/nvme1n1",
                                      "/dev/mmcblk0", "/dev/xvda", "/dev/hda", "/dev/loop0",
                                      "/dev/loop2", "/dev/loop10"}),
            ListWholeDisks(dir.Path));
  EXPECT_TRUE(ListWholeDisks(dir.Path + "/missing").empty());
}

TEST(LinuxDevices, FloppiesMustBeBlockDevices) {
  TTempDir dir("diskio");
  // An ordinary file with a floppy's name is not enough to be listed.
  dir.File("fd0", {0});
  EXPECT_TRUE(ListFloppies(dir.Path).empty());
}

TEST(LinuxDevices, PhysicalDeviceNumbers) {
  EXPECT_EQ("/dev/fd0", PhysicalDevicePath(0));
  EXPECT_EQ("/dev/fd1", PhysicalDevicePath(1));
  EXPECT_EQ("", PhysicalDevicePath(2));
  EXPECT_EQ("", PhysicalDevicePath(0x7F));
  std::vector<std::string> disks = ListWholeDisks();
  // 0x80 stands for the first disk listed on this machine. Where there is none, the path is empty,
  // as it is for 2 and 0x7F.
  EXPECT_EQ(disks.empty() ? std::string() : disks[0], PhysicalDevicePath(0x80));
}

TEST(LinuxDevices, UnopenableSourceIsLoggedAndReturned) {
  // Emptied first, so that the line checked at the end comes from this call.
  DebugLog().ClearLines();
  std::string error;
  EXPECT_EQ(nullptr, OpenDeviceSource("/nonexistent/disk", error));
  EXPECT_EQ("cannot open /nonexistent/disk: No such file or directory", error);
  ASSERT_FALSE(DebugLog().Lines().empty());
  EXPECT_EQ(error, DebugLog().Lines().back());
}

}  // namespace
