// The folders a save writes into: opened below the chosen root without
// following links, kept open in a small cache, new files made without writing
// through what was there, and the entries' dates given back to what was written.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TExfatEntryInfo;
struct TSaveSession;

/// Opens `folder` for the *at calls. The part up to `root` is the user's choice
/// and is opened as given (or is `rootFd`, `root` opened when the save began);
/// every folder below it must be a real folder, never a symbolic link. Starts
/// from `from` (an open folder at `fromPath`, a prefix of `folder` below `root`)
/// when given. -1 with errno set on failure.
int OpenFolder(const std::string& folder, const std::string& root, int from = -1,
               size_t fromPath = 0, int rootFd = -1);

/// The destination folder, opened once when a save starts. Everything the save
/// makes lies below this descriptor, so a folder swapped for a symbolic link
/// while it runs is never followed: the user's own link is followed that once.
class TOpenFolder {
 public:
  TOpenFolder(int fd, std::string path) : Fd(fd), Path(std::move(path)) {}
  TOpenFolder(const TOpenFolder&) = delete;
  TOpenFolder& operator=(const TOpenFolder&) = delete;
  ~TOpenFolder() {
    if (Fd >= 0) ::close(Fd);
  }
  const int Fd;
  const std::string Path;  ///< as the save was given it, ending in "/"
};

/// `path` opened as a `TOpenFolder`; null (errno set) when it cannot be opened.
std::shared_ptr<const TOpenFolder> OpenDestinationRoot(const std::string& path);

/// An open destination folder: lent by the folder cache (valid until the cache
/// opens another folder), or owned and closed here.
class TDirRef {
 public:
  TDirRef(int fd, bool owned) : Fd(fd), Owned(owned) {}
  TDirRef(TDirRef&& other) noexcept : Fd(other.Fd), Owned(other.Owned) { other.Fd = -1; }
  TDirRef& operator=(TDirRef&&) = delete;
  TDirRef(const TDirRef&) = delete;
  ~TDirRef() {
    if (Owned && Fd >= 0) ::close(Fd);
  }
  int Get() const { return Fd; }

 private:
  int Fd;
  bool Owned;
};

/// The destination folders opened last, so that a deep save opens each folder
/// once instead of walking down from the root for every item (the square of the
/// depth in system calls), and every file of a folder is made through the same
/// descriptor.
class TFolderCache {
 public:
  TFolderCache() = default;
  TFolderCache(TFolderCache&& other) noexcept
      : Entries(std::move(other.Entries)), RootFd(other.RootFd) {
    other.Entries.clear();
  }
  TFolderCache& operator=(TFolderCache&&) = delete;
  TFolderCache(const TFolderCache&) = delete;
  ~TFolderCache() { Trim(0); }

  /// The root opened when the save began (owned elsewhere): the root itself and
  /// every folder below it are reached from it, never by the root's path again.
  void SetRoot(int fd) { RootFd = fd; }

  /// `folder`, opened: a folder below the root is lent from the cache, others
  /// are owned by the answer. -1 with errno set on failure.
  TDirRef Open(const std::string& folderText, const std::string& root) {
    std::string folder = folderText;
    while (folder.size() > root.size() && folder.back() == '/') folder.pop_back();
    if (RootFd >= 0 && folder == root) return {RootFd, false};
    // Keep only the entries that lie on the way to `folder`.
    size_t keep = 0;
    while (keep < Entries.size() && IsWithin(folder, Entries[keep].first)) ++keep;
    Trim(keep);
    if (!Entries.empty() && Entries.back().first == folder) return {Entries.back().second, false};
    const int from = Entries.empty() ? -1 : Entries.back().second;
    const size_t fromPath = Entries.empty() ? 0 : Entries.back().first.size() + 1;
    const int fd = OpenFolder(folder, root, from, fromPath, RootFd);
    if (fd < 0) return {-1, true};
    const bool beneath = !root.empty() && folder.compare(0, root.size(), root) == 0;
    if (!beneath || folder.size() <= root.size()) return {fd, true};
    if (Entries.size() >= MaxEntries) {
      ::close(Entries.front().second);
      Entries.erase(Entries.begin());
    }
    Entries.emplace_back(folder, fd);
    return {fd, false};
  }

 private:
  static constexpr size_t MaxEntries = 32;

  static bool IsWithin(const std::string& folder, const std::string& above) {
    return folder.compare(0, above.size(), above) == 0 &&
           (folder.size() == above.size() || folder[above.size()] == '/');
  }
  void Trim(size_t count) {
    while (Entries.size() > count) {
      ::close(Entries.back().second);
      Entries.pop_back();
    }
  }

  std::vector<std::pair<std::string, int>> Entries;  // each a prefix of the next
  int RootFd = -1;
};

/// Whether `name` in `dirFd` is a real folder (a link to one is not).
bool FolderExistsAt(int dirFd, const std::string& name);

/// Makes a new file at the name; -1 with errno EEXIST when something is there.
int CreateNew(int dirFd, const std::string& name);

/// The (device, inode) of `info`, as the session keeps the files it wrote.
inline std::pair<uint64_t, uint64_t> IdOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

/// Gives `name` in `dirFd` the entry's modification time and, where the entry
/// keeps one, its last-access date (local midnight), when `session` asks for
/// dates. An invalid modification date is counted and left as saving made it.
void RestoreDate(int dirFd, const std::string& name, uint16_t time, uint16_t date,
                 uint16_t accessDate, TSaveSession* session);

/// `RestoreDate` for an exFAT entry: its modification and last-access times to
/// the 10 ms, each the moment its timestamp and UTC offset name. The creation
/// time is not given back: Linux has no call that sets it.
void RestoreExfatDate(int dirFd, const std::string& name, const TExfatEntryInfo& entry,
                      TSaveSession* session);
