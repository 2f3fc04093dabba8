// Type names from the shared MIME database, by file name extension only: the
// content is on the examined disk and is not read for this.
#include "typenames/MimeTypeNames.h"

#include <QMimeDatabase>
#include <QString>

std::string TMimeTypeNames::TypeName(const std::string& fileName, bool isFolder) {
  static QMimeDatabase database;
  QMimeType type = isFolder ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                            : database.mimeTypeForFile(QString::fromLatin1(fileName.c_str()),
                                                       QMimeDatabase::MatchExtension);
  if (!type.isValid() || (!isFolder && type.isDefault())) return std::string();
  return type.comment().toStdString();
}
