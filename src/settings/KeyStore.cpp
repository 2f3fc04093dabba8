// The typed key-value file that holds the settings key.
#include "settings/KeyStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// A settings file is a few hundred bytes; anything far larger is not ours.
constexpr off_t MaxFileSize = 1 << 20;

// An empty HOME counts as unset, so the password database is asked next. The last resort is "/",
// so the result is never an empty string.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Keeps a string value on one line of the file: Parse splits at line feeds and drops a trailing
// carriage return, so neither may appear raw. The backslash is doubled so that Unescape can tell a
// real one from the start of an escape.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reverses Escape. A backslash at the very end or before an unknown character makes it fail, and
// `out` then holds only the part decoded so far, so use it only on true.
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Decimal digits only, with no sign or spaces. Ten characters are enough for 4294967295, and that
// limit keeps the 64-bit sum from overflowing. On false, `value` is left as it was.
bool ParseDWord(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  // 4294967296 also has ten digits, so the length check alone does not stop it.
  if (number > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

// Creates each leading part of the path in turn: "/a/b" gives "/a", then "/a/b". Searching from
// `pos + 1` skips the leading slash. Folders made before a failure stay in place.
bool MakeFolders(const std::string& folder, std::string& error) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    partial = folder.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "Failed to create " + partial + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// One write may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

std::string TKeyStore::SettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative values are to be ignored, as the base directory rules say.
  std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.config";
  return base + "/Halcott/Brenmark/3.0.conf";
}

bool TKeyStore::KeyExists() const {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Old values go first, so a failed open leaves none behind. With `canCreate`, a missing file is a
// success with no values; nothing appears on disk until Save.
bool TKeyStore::OpenKey(bool canCreate) {
  Values.clear();
  int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && canCreate) return true;
    LastError = errno == ENOENT ? "Key does not exist"
                                : "Failed to open " + Path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Checks the descriptor rather than the path, so the file examined is the one that gets read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFileSize) {
    close(fd);
    LastError = "Failed to open " + Path + ": not a settings file";
    return false;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LastError = "Failed to read " + Path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    // The file can grow after the size check, so the loop has its own bound, at most one buffer
    // beyond the limit.
    if (n == 0 || content.size() > static_cast<size_t>(MaxFileSize)) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return Parse(content);
}

// Lines that are not values are skipped, not reported. They are not stored either, so the next
// Save drops them.
bool TKeyStore::Parse(const std::string& content) {
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    // The first '=' splits the line, so data may contain more: "a=sz:b=c" gives name "a" and text
    // "b=c".
    if (eq == std::string::npos || eq == 0) continue;  // not a value line
    // A repeated name reuses its entry: the last line wins but keeps the first one's position.
    TValue& value = FindOrAdd(line.substr(0, eq));
    std::string data = line.substr(eq + 1);
    value.Kind = TValueKind::Invalid;
    value.Text = data;
    value.Number = 0;
    // A value whose data cannot be read keeps its line and reads as a wrong type.
    if (data.rfind("dword:", 0) == 0) {
      // For "dword:12x" parsing fails, the kind stays Invalid and the text stays "dword:12x",
      // which Serialize writes back unchanged.
      if (ParseDWord(data.substr(6), value.Number)) value.Kind = TValueKind::DWord;
    } else if (data.rfind("sz:", 0) == 0) {
      std::string text;
      if (Unescape(data.substr(3), text)) {
        value.Kind = TValueKind::String;
        value.Text = text;
      }
    }
  }
  return true;
}

std::string TKeyStore::Serialize() const {
  std::string out = "# Tolvane settings\n";
  for (const TValue& value : Values) {
    out += value.Name + "=";
    switch (value.Kind) {
      case TValueKind::DWord:
        out += "dword:" + std::to_string(value.Number);
        break;
      case TValueKind::String:
        out += "sz:" + Escape(value.Text);
        break;
      case TValueKind::Invalid:
        // This text came straight from a line, so it goes out without escaping.
        out += value.Text;
        break;
    }
    out += '\n';
  }
  return out;
}

// Writes a temporary file in the same folder and renames it over the target, so a reader finds
// either the old content or the new, never half of it.
bool TKeyStore::Save() {
  size_t slash = Path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : Path.substr(0, slash);
  if (!MakeFolders(folder, LastError)) return false;

  std::string temp = Path + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left over from a run that died before its rename.
    unlink(temp.c_str());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) {
    LastError = "Failed to create " + temp + ": " + std::strerror(errno);
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  bool ok = WriteAll(fd, Serialize()) && fsync(fd) == 0;
  // The close and unlink below may change errno, so the first failure's code is kept for the
  // message.
  int savedErrno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && rename(temp.c_str(), Path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    LastError = "Failed to write " + Path + ": " + std::strerror(savedErrno);
  }
  return ok;
}

TKeyStore::TValue* TKeyStore::Find(const std::string& name) {
  for (TValue& value : Values)
    if (value.Name == name) return &value;
  return nullptr;
}

const TKeyStore::TValue* TKeyStore::Find(const std::string& name) const {
  for (const TValue& value : Values)
    if (value.Name == name) return &value;
  return nullptr;
}

TKeyStore::TValue& TKeyStore::FindOrAdd(const std::string& name) {
  if (TValue* value = Find(name)) return *value;
  Values.push_back(TValue{name, TValueKind::Invalid, 0, {}});
  return Values.back();
}

bool TKeyStore::ValueExists(const std::string& name) const {
  return Find(name) != nullptr;
}

// A missing name and a wrong type both fail, with different messages, and leave `value` untouched.
bool TKeyStore::ReadDWord(const std::string& name, uint32_t& value) {
  const TValue* found = Find(name);
  if (!found) {
    LastError = "Failed to get data for '" + name + "'";
    return false;
  }
  if (found->Kind != TValueKind::DWord) {
    LastError = "Invalid data type for '" + name + "'";
    return false;
  }
  value = found->Number;
  return true;
}

// Reinterprets the stored unsigned number: 4294967295 reads as -1.
bool TKeyStore::ReadInteger(const std::string& name, int32_t& value) {
  uint32_t number = 0;
  if (!ReadDWord(name, number)) return false;
  value = static_cast<int32_t>(number);
  return true;
}

bool TKeyStore::ReadBool(const std::string& name, bool& value) {
  uint32_t number = 0;
  if (!ReadDWord(name, number)) return false;
  value = number != 0;
  return true;
}

// Unlike ReadDWord, a missing name succeeds and gives an empty string; only a wrong type fails.
bool TKeyStore::ReadString(const std::string& name, std::string& value) {
  const TValue* found = Find(name);
  if (!found) {
    value.clear();
    return true;
  }
  if (found->Kind != TValueKind::String) {
    LastError = "Invalid data type for '" + name + "'";
    return false;
  }
  value = found->Text;
  return true;
}

// Changes memory only, until Save is called. The kind is replaced too, so a name that held a
// string or unreadable data becomes a number.
void TKeyStore::WriteDWord(const std::string& name, uint32_t value) {
  TValue& entry = FindOrAdd(name);
  entry.Kind = TValueKind::DWord;
  entry.Number = value;
  entry.Text.clear();
}

void TKeyStore::WriteString(const std::string& name, const std::string& value) {
  TValue& entry = FindOrAdd(name);
  entry.Kind = TValueKind::String;
  entry.Text = value;
  entry.Number = 0;
}
