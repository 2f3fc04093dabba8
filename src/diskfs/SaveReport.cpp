// Recovery reports as JSON or CSV.
#include "diskfs/SaveReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

// Picks the format for WriteSaveReport. Only the last four characters count, so "out.CSV" and a
// bare ".csv" both match, while "out.csv.bak" gives JSON.
bool EndsWithCsv(const std::string& name) {
  // Shorter names must leave here: size() - 4 is unsigned and would wrap to a huge position, on
  // which substr throws.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".csv";
}

/// One CSV field: quoted when it holds a separator, quote or line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // Quotes inside the field are doubled, so a"b is written as "a""b".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

/// A text field, or null where there is nothing to say.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

std::string LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  // localtime_r fills the caller's struct, where localtime would share one static buffer between
  // threads. The text carries no zone offset.
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

std::string SaveReportText(bool csv, const std::string& source, const std::string& drive,
                           const std::string& started, const TSaveSession& session) {
  std::ostringstream out;
  // The CSV form holds the records alone; source, drive and started appear only in the JSON
  // document.
  if (csv) {
    out << "source_path,destination,kind,size,read_mode,condition,clusters_read,sha256,status,"
           "error\r\n";
    // Paths, read mode and error text can hold commas or quotes and go through CsvField. The rest
    // are numbers, fixed words or a hash, written as they are.
    for (const TSaveRecord& r : session.Records)
      out << CsvField(r.SourcePath) << ',' << CsvField(r.Destination) << ',' << r.Kind << ','
          << r.Size << ',' << CsvField(r.ReadMode) << ',' << r.Condition << ',' << r.ClustersRead
          << ',' << r.Sha256 << ',' << r.Status << ',' << CsvField(r.Error) << "\r\n";
  } else {
    // Made an array explicitly, so that a session without records gives [] and not null.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // ordered_json keeps the keys in the order written here. Empty read_mode, sha256 and error
    // become null, while the other texts stay strings even when empty.
    for (const TSaveRecord& r : session.Records)
      items.push_back({{"source_path", r.SourcePath},
                       {"destination", r.Destination},
                       {"kind", r.Kind},
                       {"size", r.Size},
                       {"read_mode", TextOrNull(r.ReadMode)},
                       {"condition", r.Condition},
                       {"clusters_read", r.ClustersRead},
                       {"sha256", TextOrNull(r.Sha256)},
                       {"status", r.Status},
                       {"error", TextOrNull(r.Error)}});
    const nlohmann::ordered_json document = {
        {"source", source}, {"drive", drive}, {"started", started}, {"items", items}};
    // Names from a damaged disk may not be valid UTF-8: such bytes become U+FFFD.
    out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  }
  return out.str();
}

bool WriteSaveReport(const std::string& file, const std::string& source, const std::string& drive,
                     const std::string& started, const TSaveSession& session, std::string& error) {
  const std::string text = SaveReportText(EndsWithCsv(file), source, drive, started, session);
  // An existing report of this name is overwritten. If opening fails, the stream stays in its
  // failed state through write and close, so the one test below covers all three steps.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a full disk may show up only here; the stream has to be tested
  // after it.
  stream.close();
  if (!stream) {
    error =
        "cannot write the report " + file + (errno ? std::string(": ") + std::strerror(errno) : "");
    return false;
  }
  return true;
}

bool WriteSaveReportBeside(const std::string& folder, const std::string& source,
                           const std::string& drive, const std::string& started,
                           const TSaveSession& session, std::string& written, std::string& error) {
  // "2026-12-15T10:42:21" -> "20261215-104221": no colons, for sticks read elsewhere.
  std::string stamp;
  // Keeps the digits only. Fourteen of them get a dash between date and time; any other count is
  // used as it is, and none at all leaves plain "recovery-report.json".
  for (char c : started)
    if (c >= '0' && c <= '9') stamp += c;
  if (stamp.size() == 14) stamp.insert(8, "-");
  const std::string base = folder + (folder.empty() || folder.back() == '/' ? "" : "/") +
                           "recovery-report" + (stamp.empty() ? "" : "-" + stamp);
  const std::string text = SaveReportText(false, source, drive, started, session);
  // A fresh name only: a saved file of the same name is never replaced.
  int fd = -1;
  // Tries the plain name, then "-2" up to "-100". If all are taken, errno is still EEXIST and the
  // error names the last one tried.
  for (int n = 1; n <= 100 && fd < 0; ++n) {
    written = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    // O_EXCL checks and creates in one step, so a file appearing in between is not overwritten; a
    // symbolic link at the name counts as existing too.
    fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Other errors, such as a missing folder, would come back for each name, so the loop ends at
    // once.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = written + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take only part of the text; the loop goes on from the first byte not yet written.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // errno is kept before close can change it. A write that returns 0 sets no errno, so ENOSPC
  // stands in when it is 0.
  const int writeErrno = done < text.size() ? (errno ? errno : ENOSPC) : 0;
  // close comes first in the condition so that the descriptor is released even after a failed
  // write. Its own failure also counts, and the incomplete report is then deleted.
  if (::close(fd) != 0 || writeErrno != 0) {
    error = written + ": " + std::strerror(writeErrno ? writeErrno : errno);
    ::unlink(written.c_str());
    return false;
  }
  return true;
}
