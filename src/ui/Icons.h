// Pictures drawn by our own code: the nine folder/file images of the tree and
// list, the drive images, and the tool bar glyphs.
#pragma once

#include <QIcon>
#include <QString>

namespace Icons {

/// Image `index` (the tree's and list's indices, views/Images.h) with 16 and
/// 32 pixel sizes.
QIcon FolderImage(int index);

/// Drive image: 0 floppy and removable, 1 fixed disk, 2 CD-ROM, 3 network.
QIcon DriveImage(int index);

/// Tool bar glyphs by name: "drive", "find", "search", "save", "wizard", "up",
/// "view", "help", "exit", "image".
QIcon ToolGlyph(const QString& name);

/// The program's window icon.
QIcon AppIcon();

}  // namespace Icons
