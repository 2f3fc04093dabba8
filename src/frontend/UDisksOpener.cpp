// UDisks2's OpenDevice over QtDBus.
#include "frontend/UDisksOpener.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <cstdlib>

#include "common/Log.h"

namespace {

const QString Service = QStringLiteral("org.freedesktop.UDisks2");
const QString ManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString ManagerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString BlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
/// Long enough for the user to type a password into polkit's dialog.
constexpr int CallTimeoutMs = 5 * 60 * 1000;

/// QtDBus runs on an application object; the CLI has none of its own.
void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "tolvane";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
}

QDBusConnection Bus() {
  const char* chosen = std::getenv("TOLVANE_UDISKS_BUS");
  const QString bus = chosen != nullptr ? QString::fromLocal8Bit(chosen) : QString();
  if (bus.isEmpty() || bus == QLatin1String("system")) return QDBusConnection::systemBus();
  if (bus == QLatin1String("session")) return QDBusConnection::sessionBus();
  // A connection is found again by its name: one name per address.
  return QDBusConnection::connectToBus(bus, QStringLiteral("tolvane-udisks ") + bus);
}

std::string ErrorText(const QDBusMessage& reply) {
  std::string text = reply.errorMessage().toStdString();
  const std::string name = reply.errorName().toStdString();
  if (name.find("NotAuthorized") != std::string::npos) return "not authorized (" + text + ")";
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown") return "UDisks2 is not running";
  return text.empty() ? name : text;
}

/// UDisks2's object name of a block device: the kernel name with every byte
/// other than a letter or digit written as "_XX".
QString ObjectPathByName(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  QString escaped;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      escaped += QLatin1Char(char(c));
    else
      escaped += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0'));
  }
  return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escaped;
}

}  // namespace

int TUDisksOpener::OpenReadOnly(const std::string& path, std::string& error) {
  error.clear();
  // Declined: the caller keeps its own reason (permission denied).
  if (Confirm && !Confirm(path)) return -1;
  EnsureApplication();
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) {
    error = "cannot open " + path + " through UDisks2: no D-Bus connection (" +
            bus.lastError().message().toStdString() + ")";
    return -1;
  }

  // Which object stands for the path; older services lack ResolveDevice.
  QString object;
  QDBusMessage resolve = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerInterface,
                                                        QStringLiteral("ResolveDevice"));
  resolve << QVariantMap{{QStringLiteral("path"), QString::fromStdString(path)}} << QVariantMap{};
  const QDBusMessage resolved = bus.call(resolve, QDBus::Block, CallTimeoutMs);
  if (resolved.type() == QDBusMessage::ReplyMessage && !resolved.arguments().isEmpty()) {
    const auto objects = qdbus_cast<QList<QDBusObjectPath>>(resolved.arguments().first());
    if (objects.isEmpty()) {
      error =
          "cannot open " + path + " through UDisks2: it is not a block device that UDisks2 knows";
      return -1;
    }
    object = objects.first().path();
  } else if (resolved.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
    object = ObjectPathByName(path);
  } else {
    error = "cannot open " + path + " through UDisks2: " + ErrorText(resolved);
    return -1;
  }

  // Read-only, and polkit may ask the user.
  QDBusMessage open =
      QDBusMessage::createMethodCall(Service, object, BlockInterface, QStringLiteral("OpenDevice"));
  open << QStringLiteral("r") << QVariantMap{{QStringLiteral("auth.no_user_interaction"), false}};
  open.setInteractiveAuthorizationAllowed(true);
  LogMessage("asking UDisks2 to open " + path + " read-only (" + object.toStdString() + ")", 1);
  const QDBusMessage reply = bus.call(open, QDBus::Block, CallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    error = "cannot open " + path + " through UDisks2: " + ErrorText(reply);
    return -1;
  }
  const auto descriptor = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
  // The message keeps its own copy of the descriptor; ours outlives it.
  const int fd = descriptor.isValid() ? fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) {
    error = "cannot open " + path + " through UDisks2: no file descriptor in the answer";
    return -1;
  }
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    close(fd);
    error = "cannot open " + path + " through UDisks2: the descriptor handed out is not read-only";
    return -1;
  }
  return fd;
}
