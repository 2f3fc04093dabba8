// Block devices opened through UDisks2, against a mock of the service on a
// private bus (python-dbusmock): the descriptor is read-only and reads like any
// source, refusals are reported, and tolvane-cli --udisks opens an image that
// its user may not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "diskio/Device.h"
#include "diskio/DeviceOpener.h"
#include "diskio/LinuxDevices.h"
#include "frontend/UDisksOpener.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

const char* const Python = "/usr/bin/python3";

bool MockAvailable() {
  return access(Python, X_OK) == 0 && access("/usr/bin/dbus-daemon", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0;
}

std::string SourceDir() {
  const char* dir = std::getenv("TOLVANE_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

/// The mock service on its own bus, for the life of the object.
class TUDisksMock {
 public:
  explicit TUDisksMock(const std::string& parameters) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const std::string script = SourceDir() + "/tests/support/udisks2_mock.py";
      execl(Python, Python, script.c_str(), parameters.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    Input = in[1];
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') Address += c;
    close(out[0]);
  }
  ~TUDisksMock() {
    if (Input >= 0) close(Input);  // the script stops its service and bus at end of input
    if (Pid > 0) waitpid(Pid, nullptr, 0);
  }
  std::string Address;

 private:
  pid_t Pid = -1;
  int Input = -1;
};

class UDisksOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MockAvailable()) GTEST_SKIP() << "python3-dbusmock or dbus-daemon is not installed";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    ASSERT_TRUE(Image.Create(1440, 12, 1, "LOCKED"));
    ASSERT_TRUE(Image.CopyIn("/SECRET.TXT", Secret));
    // A block device node of our own, for the command line: UDisks2 hands out the image.
    Node = Image.Folder + "/sdw";
    if (geteuid() == 0 && mknod(Node.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) Node.clear();
    std::string devices =
        R"("/dev/sdz": ")" + Image.ImagePath + R"(", "/dev/sdy": ")" + Image.ImagePath + '"';
    if (!Node.empty()) devices += R"(, ")" + Node + R"(": ")" + Image.ImagePath + '"';
    Mock = std::make_unique<TUDisksMock>(R"({"devices": {)" + devices +
                                         R"(}, "refuse": ["/dev/sdy"]})");
    ASSERT_FALSE(Mock->Address.empty());
    setenv("TOLVANE_UDISKS_BUS", Mock->Address.c_str(), 1);
  }
  void TearDown() override { unsetenv("TOLVANE_UDISKS_BUS"); }

  TMtoolsImage Image;
  std::string Node;
  std::vector<uint8_t> Secret = PatternBytes(3000, 4);
  std::unique_ptr<TUDisksMock> Mock;
};

TEST_F(UDisksOpener, HandsOutAReadOnlyDescriptorThatReadsLikeAnySource) {
  TUDisksOpener opener;
  std::string error;
  const int fd = opener.OpenReadOnly("/dev/sdz", error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  std::unique_ptr<TSectorSource> source = OpenSectorSourceFromFd(fd, "/dev/sdz", error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->Name(), "/dev/sdz");
  const std::vector<uint8_t> bytes = Image.ReadImage();
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(source->ReadAt(512 * 33, sector.data(), sector.size()), 0);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin() + 512 * 33));
}

TEST_F(UDisksOpener, RefusalsAreReportedAndNothingIsOpened) {
  TUDisksOpener opener;
  std::string error;
  EXPECT_EQ(opener.OpenReadOnly("/dev/sdy", error), -1);
  EXPECT_NE(error.find("not authorized"), std::string::npos) << error;
  EXPECT_EQ(opener.OpenReadOnly("/dev/sdx", error), -1);
  EXPECT_NE(error.find("not a block device that UDisks2 knows"), std::string::npos) << error;
  // The front end's question answered No: no request at all.
  std::vector<std::string> asked;
  opener.Confirm = [&asked](const std::string& path) {
    asked.push_back(path);
    return false;
  };
  EXPECT_EQ(opener.OpenReadOnly("/dev/sdz", error), -1);
  EXPECT_EQ(asked, std::vector<std::string>{"/dev/sdz"});
}

TEST_F(UDisksOpener, CliOpensABlockDeviceItsUserMayNotReadOnlyWithUdisks) {
  // The command line runs as "nobody": root could read anything itself.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || Node.empty())
    GTEST_SKIP() << "needs root, mknod and setpriv to run the CLI as another user";
  const char* cli = std::getenv("TOLVANE_CLI");
  ASSERT_NE(cli, nullptr);
  // The folder is open to all; the node and a copy of the image to root only.
  ASSERT_EQ(chmod(Image.Folder.c_str(), 0755), 0);
  const std::string locked = Image.Folder + "/locked.img";
  WriteFileBytes(locked, Image.ReadImage());
  ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
  const std::string config = Image.Folder + "/config";
  mkdir(config.c_str(), 0777);
  chmod(config.c_str(), 0777);
  auto run = [&](const std::string& arguments, std::string& output) {
    const std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_CONFIG_HOME=" + config +
        " TOLVANE_UDISKS_BUS='" + Mock->Address + "' " + cli + " --no-progress " + arguments +
        " 2>&1";
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string output;
  EXPECT_EQ(run("ls " + Node, output), 3) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
  EXPECT_EQ(run("--udisks ls " + Node, output), 0) << output;
  EXPECT_NE(output.find("SECRET.TXT"), std::string::npos) << output;
  // An image file is not the service's to open: the user hears why it failed.
  EXPECT_EQ(run("--udisks ls " + locked, output), 3) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
  EXPECT_EQ(output.find("UDisks2"), std::string::npos) << output;
}

TEST(OpenSectorSourceFromFd, TakesOnlyReadOnlyDescriptorsOfImagesAndDevices) {
  char path[] = "/tmp/tolvane-fd-XXXXXX";
  const int writable = mkstemp(path);
  ASSERT_GE(writable, 0);
  std::vector<uint8_t> bytes(4096, 0x5A);
  ASSERT_EQ(write(writable, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  std::string error;
  EXPECT_FALSE(OpenSectorSourceFromFd(writable, path, error));
  EXPECT_NE(error.find("not read-only"), std::string::npos) << error;
  EXPECT_EQ(fcntl(writable, F_GETFD), -1);  // closed on failure

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[1]);
  EXPECT_FALSE(OpenSectorSourceFromFd(pipeEnds[0], "pipe", error));
  EXPECT_NE(error.find("not a disk image file or block device"), std::string::npos) << error;

  const int readable = open(path, O_RDONLY | O_CLOEXEC);
  std::unique_ptr<TSectorSource> source = OpenSectorSourceFromFd(readable, path, error);
  ASSERT_TRUE(source) << error;
  std::vector<uint8_t> sector(512);
  EXPECT_EQ(source->ReadAt(1024, sector.data(), sector.size()), 0);
  EXPECT_EQ(sector[0], 0x5A);
  unlink(path);
}

/// An opener that hands out a descriptor of a file of its own choosing.
class TFakeOpener : public IDeviceOpener {
 public:
  int OpenReadOnly(const std::string& path, std::string&) override {
    Asked.push_back(path);
    return open(Target.c_str(), O_RDONLY | O_CLOEXEC);
  }
  std::string Target;
  std::vector<std::string> Asked;
};

TEST(DeviceOpener, IsAskedOnlyWhenPermissionIsLacking) {
  char path[] = "/tmp/tolvane-open-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> bytes(4096, 1);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  TFakeOpener opener;
  opener.Target = path;
  SetDeviceOpener(&opener);
  std::string error;
  // Readable, or missing: the opener is not asked.
  EXPECT_TRUE(OpenDeviceSource(path, error));
  EXPECT_FALSE(OpenDeviceSource("/nonexistent/disk.img", error));
  // An image file its user may not read is not handed to the service either.
  ASSERT_EQ(chmod(path, 0), 0);
  OpenDeviceSource(path, error);
  EXPECT_TRUE(opener.Asked.empty());
  SetDeviceOpener(nullptr);
  unlink(path);
}

}  // namespace
