// The system information dialog: /proc, os-release, the screen, statvfs and
// the environment, read once.
#include "ui/SystemInfoDialog.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/Icons.h"

// Gathers facts about the computer and lists them on four tabs. The dialog's constructor builds
// the lists and then calls FormCreate, which runs the Collect methods one after another; each
// reads its sources and appends rows to its own list. The SysInfo functions parse text handed to
// them, so reading and parsing stay apart, except that ParseMounts also looks up the removable
// flag under /sys/block. A file that cannot be opened reads as empty text, which the parsers turn
// into zeros or empty results.
extern char** environ;

namespace {

// Copies the stream to its end instead of asking for a size first, since files under /proc report
// a size of 0. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadTextFile(const char* path) {
  std::ifstream file(path);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Text made only of blanks has no first character to keep, and substr would throw on npos.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// /proc/self/mounts escapes blanks and a few others as octal.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Three characters must follow the backslash: "/mnt/My\040Disk" becomes "/mnt/My Disk", as
    // octal 040 is 32, a blank. A backslash without three octal digits behind it is copied
    // unchanged.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) {
  // With start position 0, rfind can match only at the beginning and does not search the rest of
  // the text.
  return text.rfind(prefix, 0) == 0;
}

QTreeWidget* MakeList(QWidget* parent, const char* name, const QStringList& columns,
                      const QList<int>& widths) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setRootIsDecorated(false);
  list->setAlternatingRowColors(true);
  list->setHeaderLabels(columns);
  list->setUniformRowHeights(true);
  for (int i = 0; i < widths.size(); ++i) list->setColumnWidth(i, widths[i]);
  return list;
}

void AddRow(QTreeWidget* list, const QString& parameter, const QString& value) {
  auto* item = new QTreeWidgetItem(list);
  item->setText(0, parameter);
  item->setText(1, value);
}

QIcon SheetIcon(int index) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0: {  // a chip
      p.setPen(QPen(QColor(90, 90, 100), 1));
      // The pins are full lines at 5, 7, 9 and 11 in both directions. The body drawn afterwards
      // covers their middle, so the order matters.
      for (int i = 0; i < 4; ++i) {
        p.drawLine(QPointF(5 + i * 2, 1), QPointF(5 + i * 2, 15));
        p.drawLine(QPointF(1, 5 + i * 2), QPointF(15, 5 + i * 2));
      }
      p.setBrush(QColor(50, 60, 80));
      p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
      break;
    }
    case 1: {  // a window
      p.setPen(QPen(QColor(40, 70, 140), 1));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(1.5, 2.5, 13, 11));
      p.fillRect(QRectF(2, 3, 12, 3), QColor(50, 100, 200));
      break;
    }
    case 2:
      // Uses the same image that a fixed volume gets in the list, so the pixmap begun above is not
      // used.
      return Icons::DriveImage(1);
    default: {  // A=B
      QFont font = p.font();
      font.setPixelSize(9);
      font.setBold(true);
      p.setFont(font);
      p.setPen(QColor(31, 51, 107));
      p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("A=B"));
      break;
    }
  }
  return QIcon(pixmap);
}

}  // namespace

namespace SysInfo {

// Each "processor" line raises the count, while the model and the clock keep the first usable
// value, so the blocks of further processors do not replace them. Lines without a colon, such as
// the blank ones between blocks, are skipped.
TCpuInfo ParseCpuInfo(const std::string& text) {
  TCpuInfo info;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "processor") {
      ++info.Count;
    } else if (info.Model.empty() &&
               (key == "model name" || key == "Model" || key == "cpu model")) {
      info.Model = value;
    } else if (info.MHz == 0 && key == "cpu MHz") {
      info.MHz = std::atof(value.c_str());
    }
  }
  return info;
}

uint64_t MemInfoKilobytes(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    // The whole text before the colon must equal the name, so "SwapTotal" does not match
    // "SwapTotalX".
    if (colon == std::string::npos || line.compare(0, colon, name) != 0 || colon != name.size())
      continue;
    // strtoull skips the padding and stops at the unit: "SwapTotal:  2097148 kB" gives 2097148.
    return std::strtoull(line.c_str() + colon + 1, nullptr, 10);
  }
  return 0;
}

QString DisplayText(int width, int height, int bitsPerPixel) {
  // Shifting a 64-bit number by 64 or more, or by a negative count, is undefined, so such depths
  // show 0 colours. A depth of 24 gives 16777216.
  const uint64_t colours = bitsPerPixel >= 0 && bitsPerPixel < 64 ? uint64_t(1) << bitsPerPixel : 0;
  return QStringLiteral("%1x%2, %3-bits(%4 colors)")
      .arg(width)
      .arg(height)
      .arg(bitsPerPixel)
      .arg(colours);
}

QString SizeText(double megabytes) {
  const QLocale locale = QLocale::system();
  // 512 gives 512.00 MB and 1536 gives 1.50 GB, with the decimal sign of the system locale. GB is
  // the largest unit, so bigger sizes just get longer numbers.
  if (megabytes >= 1024) return locale.toString(megabytes / 1024.0, 'f', 2) + QStringLiteral(" GB");
  return locale.toString(megabytes, 'f', 2) + QStringLiteral(" MB");
}

// Takes the first three fields of each line (device, mount point, type), filters them by device
// and type, and then assigns the kind. Lines with fewer fields are skipped, and the volumes keep
// the order of the text.
std::vector<TVolume> ParseMounts(const std::string& text) {
  static const char* const diskTypes[] = {
      "ext2",  "ext3",    "ext4", "xfs", "btrfs", "vfat",     "msdos",   "fat",     "exfat", "ntfs",
      "ntfs3", "fuseblk", "f2fs", "zfs", "jfs",   "reiserfs", "hfsplus", "iso9660", "udf"};
  static const char* const networkTypes[] = {"nfs",   "nfs4",       "cifs", "smb3",
                                             "smbfs", "fuse.sshfs", "9p"};
  std::vector<TVolume> volumes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    TVolume volume;
    if (!(fields >> volume.Device >> volume.MountPoint >> volume.FileSystem)) continue;
    // Unescaping must wait until the fields are split, or a blank inside a mount point would end
    // the field early.
    volume.Device = Unescape(volume.Device);
    volume.MountPoint = Unescape(volume.MountPoint);
    // The root is kept even if its device and type say nothing, as with an "overlay" root in a
    // container.
    bool wanted = StartsWith(volume.Device, "/dev/") || volume.MountPoint == "/";
    for (const char* type : diskTypes) wanted = wanted || volume.FileSystem == type;
    bool network = false;
    for (const char* type : networkTypes) network = network || volume.FileSystem == type;
    if (!wanted && !network) continue;
    // Pseudo file systems on /dev (devtmpfs, mqueue) are not volumes.
    if (volume.FileSystem == "devtmpfs" || volume.FileSystem == "devpts" ||
        volume.FileSystem == "mqueue")
      continue;
    // The first accepted mount of a mount point wins. Entries filtered out above are not
    // remembered, so an autofs entry does not hide the nfs share mounted over it.
    bool seen = false;
    for (const TVolume& other : volumes) seen = seen || other.MountPoint == volume.MountPoint;
    if (seen) continue;
    // The network test comes first, so a share is never looked up as a local device below.
    if (network) {
      volume.Kind = 3;
    } else if (volume.FileSystem == "iso9660" || volume.FileSystem == "udf" ||
               StartsWith(volume.Device, "/dev/sr")) {
      volume.Kind = 2;
    } else {
      volume.Kind = 1;
      // A whole disk or partition on a removable medium.
      if (StartsWith(volume.Device, "/dev/")) {
        // The removable flag belongs to the whole disk, so the partition number is cut off:
        // "/dev/sdb1" gives "sdb", and "/dev/mmcblk0p1" gives "mmcblk0p" and then "mmcblk0". If no
        // flag file exists under the resulting name, the text is empty and the volume stays fixed.
        std::string name = volume.Device.substr(5);
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())))
          name.pop_back();
        if (!name.empty() && name.back() == 'p' && StartsWith(name, "mmcblk")) name.pop_back();
        if (Trim(ReadTextFile(("/sys/block/" + name + "/removable").c_str())) == "1")
          volume.Kind = 0;
      }
    }
    volumes.push_back(volume);
  }
  return volumes;
}

// PRETTY_NAME ends the search at once wherever it stands; the first NAME is only held back in case
// none follows. As both are tested at the start of the line, a key like VERSION_CODENAME does not
// pass for NAME.
std::string DistributionName(const std::string& osRelease) {
  std::string name;
  std::istringstream lines(osRelease);
  std::string line;
  while (std::getline(lines, line)) {
    const bool pretty = StartsWith(line, "PRETTY_NAME=");
    if (!pretty && !StartsWith(line, "NAME=")) continue;
    std::string value = line.substr(line.find('=') + 1);
    // Only a matching pair of quotes is removed. The size check keeps a lone quote from counting
    // as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (pretty) return value;
    if (name.empty()) name = value;
  }
  return name;
}

}  // namespace SysInfo

TDialogSystemInfo::TDialogSystemInfo(QWidget* parent) : TMyForm(parent) {
  setObjectName(QStringLiteral("DialogSystemInfo"));
  setWindowTitle(tr("System Information"));
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  ListView1 = MakeList(PageControl1, "ListView1", {tr("Parameter"), tr("Value")}, {130, 280});
  ListView2 = MakeList(PageControl1, "ListView2", {tr("Parameter"), tr("Value")}, {130, 280});
  ListView3 = MakeList(PageControl1, "ListView3",
                       {tr("Name"), tr("File system"), tr("Total size"), tr("Free space")},
                       {150, 80, 90, 90});
  ListView3->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  ListView3->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  ListView4 = MakeList(PageControl1, "ListView4", {tr("Variable"), tr("Value")}, {150, 400});
  PageControl1->addTab(ListView1, SheetIcon(0), tr("Hardware"));
  PageControl1->addTab(ListView2, SheetIcon(1), tr("Software"));
  PageControl1->addTab(ListView3, SheetIcon(2), tr("Drives"));
  PageControl1->addTab(ListView4, SheetIcon(3), tr("Environment"));
  PageControl1->widget(0)->setObjectName(QStringLiteral("TabSheet1"));

  Button1 = new QPushButton(tr("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 10);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(buttons);
  resize(474 + 2 * FrameX + 60, 269 + 28 + FrameY + 40);
  // Comes last because it fills the lists created above.
  FormCreate();
}

void TDialogSystemInfo::FormCreate() {
  SetTitleStyle(2);
  // An error ends the collection silently; the rows so far stay.
  try {
    // The order decides what survives an exception: if the drives fail, the hardware and software
    // rows stay but the environment tab remains empty.
    CollectHardware();
    CollectSoftware();
    CollectDrives();
    CollectEnvironment();
  } catch (...) {
  }
  // The parameter captions are longer than the classic column width.
  for (QTreeWidget* list : {ListView1, ListView2}) {
    list->resizeColumnToContents(0);
    // The width is at least 130: contents of 160 pixels give 176, contents of 100 still give 130.
    list->setColumnWidth(0, std::max(130, list->columnWidth(0) + 16));
  }
}

void TDialogSystemInfo::CollectHardware() {
  const SysInfo::TCpuInfo cpu = SysInfo::ParseCpuInfo(ReadTextFile("/proc/cpuinfo"));
  // This counts the configured processors, including those offline, and is used only when
  // /proc/cpuinfo lists none.
  const long online = sysconf(_SC_NPROCESSORS_CONF);
  AddRow(ListView1, tr("Number of processors:"),
         QString::number(cpu.Count > 0 ? cpu.Count : online));
  AddRow(ListView1, tr("CPU type:"), QString::fromStdString(cpu.Model));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The screen size is in logical pixels; the ratio turns it into physical ones, so 1280x720 at
    // 1.5 shows as 1920x1080.
    const QSize size = screen->size() * screen->devicePixelRatio();
    AddRow(ListView1, tr("Display resolution:"),
           SysInfo::DisplayText(size.width(), size.height(), screen->depth()));
  }
  const uint64_t memKb = SysInfo::MemInfoKilobytes(ReadTextFile("/proc/meminfo"), "MemTotal");
  AddRow(ListView1, tr("Installed RAM:"), QStringLiteral("%1 KB").arg(memKb));
  const int64_t hz = GetCpuFrequencyHz();
  // Zero means the clock is unknown, and then the row is left out rather than shown as 0 MHz.
  if (hz != 0)
    AddRow(ListView1, tr("Frequency:"),
           QStringLiteral("%1 MHz").arg(qint64(std::nearbyint(double(hz) / 1e6))));
}

int64_t TDialogSystemInfo::GetCpuFrequencyHz() {
  // The rated maximum of the first processor where the kernel knows it, else
  // the clock /proc/cpuinfo reports for it now.
  const std::string maxKhz = ReadTextFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  // The kernel gives this value in kilohertz, so 3600000 becomes 3600000000 Hz. A missing file
  // reads as empty text, which atoll turns into 0, and the fallback below takes over.
  const long long khz = std::atoll(maxKhz.c_str());
  if (khz > 0) return int64_t(khz) * 1000;
  const SysInfo::TCpuInfo cpu = SysInfo::ParseCpuInfo(ReadTextFile("/proc/cpuinfo"));
  return cpu.MHz > 0 ? int64_t(std::llround(cpu.MHz * 1e6)) : 0;
}

void TDialogSystemInfo::CollectSoftware() {
  utsname names{};
  if (uname(&names) == 0) {
    AddRow(ListView2, tr("Kernel release:"),
           QStringLiteral("%1 %2").arg(QString::fromLocal8Bit(names.sysname),
                                       QString::fromLocal8Bit(names.release)));
  }
  std::string distribution = SysInfo::DistributionName(ReadTextFile("/etc/os-release"));
  // The second location is tried only when the first yields no name.
  if (distribution.empty())
    distribution = SysInfo::DistributionName(ReadTextFile("/usr/lib/os-release"));
  if (!distribution.empty())
    AddRow(ListView2, tr("Distribution:"), QString::fromStdString(distribution));
  const uint64_t swapKb = SysInfo::MemInfoKilobytes(ReadTextFile("/proc/meminfo"), "SwapTotal");
  // Kilobytes become megabytes by a shift that rounds down: 2097148 KB shows as 2047 MB.
  AddRow(ListView2, tr("Swap file size:"), QStringLiteral("%1 MB").arg(swapKb >> 10));
}

QIcon TDialogSystemInfo::DriveIcon(int index) {
  return Icons::DriveImage(index);
}

// First builds a table of device paths and labels, then walks the mounts and looks each device up
// in it. Both sides are made canonical, so a mount through a link such as /dev/mapper/name still
// meets the label of the device it points to.
void TDialogSystemInfo::CollectDrives() {
  // Volume labels by device, as udev lists them ("\x20" escapes in the names).
  std::vector<std::pair<std::string, std::string>> labels;
  std::error_code error;
  // With the error code, a system without this directory gives an empty loop instead of an
  // exception that would end the collection.
  for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-label", error)) {
    std::error_code ignored;
    const std::filesystem::path target = std::filesystem::canonical(link.path(), ignored);
    if (ignored) continue;
    std::string label;
    const std::string raw = link.path().filename().string();
    for (size_t i = 0; i < raw.size(); ++i) {
      // "USB\x20Disk" becomes "USB Disk": the two hex digits are decoded and the index skips the
      // rest of the escape. Anything that is not a full escape is copied as it stands.
      if (raw.compare(i, 2, "\\x") == 0 && i + 3 < raw.size() &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 2])) &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 3]))) {
        label.push_back(static_cast<char>(std::strtol(raw.substr(i + 2, 2).c_str(), nullptr, 16)));
        i += 3;
      } else {
        label.push_back(raw[i]);
      }
    }
    labels.emplace_back(target.string(), label);
  }
  for (const auto& volume : SysInfo::ParseMounts(ReadTextFile("/proc/self/mounts"))) {
    std::string label;
    std::error_code ignored;
    // A source that is no existing path, such as "host:/share", sets the error code and the volume
    // gets no label.
    const std::string device = std::filesystem::canonical(volume.Device, ignored).string();
    for (const auto& [path, text] : labels) {
      if (!ignored && path == device) label = text;
    }
    const QString name = QString::fromStdString(volume.MountPoint) + QLatin1Char(' ') +
                         QString::fromStdString(label);
    auto* item = new QTreeWidgetItem(ListView3);
    item->setText(0, name);
    item->setIcon(0, DriveIcon(volume.Kind));
    // Only fixed volumes are asked for their size. The others show just name and icon, so statvfs
    // cannot hang here on an unreachable network share.
    const bool queried = volume.Kind == 1;
    if (!queried) continue;
    item->setText(1, QString::fromStdString(volume.FileSystem));
    struct statvfs stats {};
    if (statvfs(volume.MountPoint.c_str(), &stats) != 0) continue;
    // Block counts are in units of f_frsize, with f_bsize as the fallback. Blocks of 4096 bytes
    // give a unit of 4 KB, so 26214400 blocks make 102400 MB, shown as 100.00 GB.
    const double unit = double(stats.f_frsize != 0 ? stats.f_frsize : stats.f_bsize) / 1024.0;
    item->setText(2, SysInfo::SizeText(unit * double(stats.f_blocks) / 1024.0));
    // f_bavail leaves out the blocks reserved for root, so used and free space need not add up to
    // the total.
    item->setText(3, SysInfo::SizeText(unit * double(stats.f_bavail) / 1024.0));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  }
}

void TDialogSystemInfo::CollectEnvironment() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Only the first equals sign separates, so "A=b=c" gives the variable A with the value "b=c".
    // An entry without one becomes a name with an empty value.
    const size_t equals = text.find('=');
    const std::string variable = equals == std::string::npos ? text : text.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    AddRow(ListView4, QString::fromLocal8Bit(variable.c_str()),
           QString::fromLocal8Bit(value.c_str()));
  }
}

// The rows were collected in the constructor, so showing the same dialog again does not refresh
// them.
bool TDialogSystemInfo::Execute() {
  return exec() == QDialog::Accepted;
}
