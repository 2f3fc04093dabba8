// Recovery reports as JSON or CSV, written without any library.
#include "diskfs/SaveReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

bool EndsWithCsv(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".csv";
}

/// One CSV field: quoted when it holds a separator, quote or line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonStringOrNull(const std::string& text) {
  return text.empty() ? "null" : JsonString(text);
}

}  // namespace

std::string LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

bool WriteSaveReport(const std::string& file, const std::string& source, const std::string& drive,
                     const std::string& started, const TSaveSession& session, std::string& error) {
  std::ostringstream out;
  if (EndsWithCsv(file)) {
    out << "source_path,destination,kind,size,read_mode,condition,clusters_read,sha256,status,"
           "error\r\n";
    for (const TSaveRecord& r : session.Records)
      out << CsvField(r.SourcePath) << ',' << CsvField(r.Destination) << ',' << r.Kind << ','
          << r.Size << ',' << CsvField(r.ReadMode) << ',' << r.Condition << ',' << r.ClustersRead
          << ',' << r.Sha256 << ',' << r.Status << ',' << CsvField(r.Error) << "\r\n";
  } else {
    out << "{\n  \"source\": " << JsonString(source) << ",\n  \"drive\": " << JsonString(drive)
        << ",\n  \"started\": " << JsonString(started) << ",\n  \"items\": [";
    bool first = true;
    for (const TSaveRecord& r : session.Records) {
      out << (first ? "\n" : ",\n") << "    {\"source_path\": " << JsonString(r.SourcePath)
          << ", \"destination\": " << JsonString(r.Destination)
          << ", \"kind\": " << JsonString(r.Kind) << ", \"size\": " << r.Size
          << ", \"read_mode\": " << JsonStringOrNull(r.ReadMode)
          << ", \"condition\": " << JsonString(r.Condition)
          << ", \"clusters_read\": " << r.ClustersRead
          << ", \"sha256\": " << JsonStringOrNull(r.Sha256)
          << ", \"status\": " << JsonString(r.Status)
          << ", \"error\": " << JsonStringOrNull(r.Error) << "}";
      first = false;
    }
    out << (first ? "]\n}\n" : "\n  ]\n}\n");
  }
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  const std::string text = out.str();
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.close();
  if (!stream) {
    error =
        "cannot write the report " + file + (errno ? std::string(": ") + std::strerror(errno) : "");
    return false;
  }
  return true;
}
