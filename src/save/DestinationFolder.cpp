// The folders a save writes into: opening, new files and dates.
#include "save/DestinationFolder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/DosTime.h"
#include "common/Log.h"
#include "diskfs/Exfat.h"
#include "save/Save.h"

// Opens destination folders one path component at a time, creates files relative to the resulting
// descriptors, and stamps dates on what was saved. A walk starts from a lent descriptor, the
// root's descriptor or a path, and the descriptor it returns is the caller's to close. Creating
// and dating take a folder descriptor and a name within it, so the folder's path is not resolved
// again. A date that cannot be set is counted or logged, and the save goes on.
int OpenFolder(const std::string& folder, const std::string& root, int from, size_t fromPath,
               int rootFd) {
  const bool beneath = !root.empty() && folder.compare(0, root.size(), root) == 0;
  int fd = -1;
  size_t pos = root.size();
  if (beneath && from >= 0) {
    // A duplicate, because the loop below closes each descriptor it steps past and the lender's
    // own must stay open.
    fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    pos = fromPath;
  } else if (beneath && rootFd >= 0) {
    fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  } else {
    fd = ::open((beneath ? root : folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // Outside the root the whole path was opened in one call, so nothing is left to walk.
  if (fd < 0 || !beneath) return fd;
  while (pos < folder.size()) {
    size_t end = folder.find('/', pos);
    if (end == std::string::npos) end = folder.size();
    // A doubled slash gives an empty component, which is passed over.
    if (end > pos) {
      const std::string part = folder.substr(pos, end - pos);
      // O_NOFOLLOW covers only the last component of a path, hence one call per component. With
      // root "/out/" and folder "/out/A/B", pos runs 5, 7, 9 and opens "A", then "B".
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Kept because close may overwrite the errno the caller is to see.
      const int error = errno;
      ::close(fd);
      if (next < 0) {
        errno = error;
        return -1;
      }
      fd = next;
    }
    pos = end + 1;
  }
  return fd;
}

std::shared_ptr<const TOpenFolder> OpenDestinationRoot(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<const TOpenFolder>(fd, path);
}

bool FolderExistsAt(int dirFd, const std::string& name) {
  struct stat info {};
  return dirFd >= 0 && ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

namespace {

/// Creates a fresh regular file at the name. Whatever was there (file, symbolic
/// or hard link) is removed first, so nothing is ever written through it.
constexpr int CreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int CreateNew(int dirFd, const std::string& name) {
  return ::openat(dirFd, name.c_str(), CreateFlags, 0666);
}

void RestoreDate(int dirFd, const std::string& name, uint16_t time, uint16_t date,
                 uint16_t accessDate, TSaveSession* session) {
  if (!session || !session->RestoreDates || dirFd < 0) return;
  std::time_t moment = 0;
  if (!DosDateTimeToLocal(time, date, moment)) {
    ++session->InvalidDates;
    return;
  }
  // Access time comes first, modification second; UTIME_OMIT leaves the access time untouched
  // unless a valid one replaces it.
  struct timespec times[2] = {{0, UTIME_OMIT}, {moment, 0}};
  std::time_t accessed = 0;
  if (accessDate != 0 && DosDateTimeToLocal(0, accessDate, accessed)) times[0] = {accessed, 0};
  if (::utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    LogMessage("Save: cannot set the date of " + name + ": " + std::strerror(errno), 1);
}

void RestoreExfatDate(int dirFd, const std::string& name, const TExfatEntryInfo& entry,
                      TSaveSession* session) {
  if (!session || !session->RestoreDates || dirFd < 0) return;
  int64_t seconds = 0;
  int hundredths = 0;
  if (!ExfatTimeAsUnix(entry.Modified, seconds, hundredths)) {
    ++session->InvalidDates;
    return;
  }
  // Hundredths become nanoseconds: 37 gives 370000000. The values are copied here, so the next
  // call can reuse both variables.
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<std::time_t>(seconds), hundredths * 10000000L}};
  if (ExfatTimeAsUnix(entry.Accessed, seconds, hundredths))
    times[0] = {static_cast<std::time_t>(seconds), hundredths * 10000000L};
  if (::utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    LogMessage("Save: cannot set the date of " + name + ": " + std::strerror(errno), 1);
}
