// The system information dialog: hardware, software, mounted volumes and the
// environment of the computer, collected once when the dialog is created.
#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/MyForm.h"

class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace SysInfo {

/// Facts of /proc/cpuinfo: processor count, the first model name and the first
/// "cpu MHz" value (0 when missing).
struct TCpuInfo {
  int Count = 0;
  std::string Model;
  double MHz = 0;
};
TCpuInfo ParseCpuInfo(const std::string& text);

/// A "Name:   value kB" field of /proc/meminfo in kilobytes; 0 when missing.
uint64_t MemInfoKilobytes(const std::string& text, const std::string& name);

/// "%dx%d, %d-bits(%d colors)" with 2^bits as a 64-bit number.
QString DisplayText(int width, int height, int bitsPerPixel);

/// Megabytes with two decimals and the system's separators, as "%n GB" after
/// dividing by 1024 from 1024 MB on, otherwise "%n MB".
QString SizeText(double megabytes);

/// Drive image of a mount: 0 removable, 1 fixed, 2 CD-ROM, 3 network; -1 none.
struct TVolume {
  std::string Device;
  std::string MountPoint;
  std::string FileSystem;
  int Kind = 1;
};
/// The mounts of a /proc/self/mounts text that stand for volumes: block
/// devices, disk file systems, network shares and the root; each mount point once.
std::vector<TVolume> ParseMounts(const std::string& text);

/// "PRETTY_NAME" of an os-release text (NAME when it is missing).
std::string DistributionName(const std::string& osRelease);

}  // namespace SysInfo

class TDialogSystemInfo : public TMyForm {
  Q_OBJECT

 public:
  explicit TDialogSystemInfo(QWidget* parent = nullptr);

  /// Shows the dialog; true when closed with OK.
  bool Execute();
  /// The first processor's clock in hertz; 0 when the system tells none.
  static int64_t GetCpuFrequencyHz();
  /// Drive images: 0 floppy/removable, 1 hard disk, 2 CD-ROM, 3 network.
  static QIcon DriveIcon(int index);

  QTabWidget* PageControl1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QTreeWidget* ListView2 = nullptr;
  QTreeWidget* ListView3 = nullptr;
  QTreeWidget* ListView4 = nullptr;
  QPushButton* Button1 = nullptr;

 private:
  void FormCreate();
  void CollectHardware();
  void CollectSoftware();
  void CollectDrives();
  void CollectEnvironment();
};
