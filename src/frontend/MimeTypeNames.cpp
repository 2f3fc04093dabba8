// Type names from the shared MIME database, by file name extension only: the
// content is on the examined disk and is not read for this.
#include "frontend/MimeTypeNames.h"

#include <QMimeDatabase>
#include <QString>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

/// Distinct extensions remembered; a hostile disk may hold any number of them.
constexpr size_t CacheLimit = 4096;

std::string LookUp(const std::string& fileName, bool isFolder) {
  static QMimeDatabase database;
  QMimeType type = isFolder ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                            : database.mimeTypeForFile(QString::fromLatin1(fileName.c_str()),
                                                       QMimeDatabase::MatchExtension);
  if (!type.isValid() || (!isFolder && type.isDefault())) return std::string();
  return type.comment().toStdString();
}

}  // namespace

std::string TMimeTypeNames::TypeName(const std::string& fileName, bool isFolder) {
  // Only the extension counts (folders: the attribute alone), so one database
  // search per extension serves a whole folder: the search was most of the
  // time a large listing took. Names without one are asked as they are.
  const size_t dot = fileName.rfind('.');
  if (!isFolder && dot == std::string::npos) return LookUp(fileName, false);
  static std::mutex guard;
  static std::unordered_map<std::string, std::string> cache[2];
  std::string key = isFolder ? std::string() : fileName.substr(dot);
  const std::lock_guard<std::mutex> lock(guard);
  auto& byExtension = cache[isFolder ? 1 : 0];
  if (auto found = byExtension.find(key); found != byExtension.end()) return found->second;
  if (byExtension.size() >= CacheLimit) byExtension.clear();
  std::string name = LookUp("x" + key, isFolder);
  return byExtension.emplace(std::move(key), std::move(name)).first->second;
}
