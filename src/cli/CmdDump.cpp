// tolvane-cli dump: raw sectors of a device or image as hex rows.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Services.h"
#include "common/Format.h"
#include "devices/Devices.h"
#include "diskio/Device.h"
#include "diskio/LinuxDevices.h"
#include "diskio/ReadFaults.h"

namespace {

// The debug log's hex row: offset, 16 bytes, then the characters. Control
// bytes and bytes above 126 show as "." so that a terminal is not disturbed.
std::string DumpRow(const uint8_t* row, size_t length, uint32_t offset) {
  std::string line = WordToHex(static_cast<int32_t>(offset & 0xFFFF)) + "h : ";
  for (size_t i = 0; i < 16; ++i) line += i < length ? " " + ByteToHex(row[i]) : "   ";
  line += "  :  ";
  for (size_t i = 0; i < length; ++i)
    line += row[i] < 32 || row[i] > 126 ? '.' : static_cast<char>(row[i]);
  return line;
}

// "@N" names a drive of the device elsewhere; dump always reads the whole device.
std::string StripDriveSuffix(const std::string& source) {
  // An existing file wins over the suffix rule: a file really named "disk@2" keeps its whole name.
  // This test must therefore come before the cutting.
  struct stat st {};
  if (stat(source.c_str(), &st) == 0) return source;
  size_t at = source.rfind('@');
  // The suffix is cut only when digits alone follow the last "@". "disk.img@2" becomes "disk.img",
  // while "disk@" and "disk@a1" stay as they are.
  if (at == std::string::npos || at + 1 == source.size()) return source;
  if (source.find_first_not_of("0123456789", at + 1) != std::string::npos) return source;
  return source.substr(0, at);
}

bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  try {
    size_t used = 0;
    // Base 0 lets the prefix choose the base: "16" and "0x10" are both sixteen, and a leading zero
    // means octal, so "010" is eight.
    value = std::stoull(text, &used, 0);
    // stoull stops at the first character it cannot use, so "12x" is refused by comparing lengths.
    // It would also accept a leading minus and wrap the value, hence the test of the first
    // character.
    return used == text.size() && text[0] != '-';
  } catch (const std::exception&) {
    // stoull throws when there are no digits and when the value does not fit; both count as a bad
    // number.
    return false;
  }
}

// The numbers stay text until RunDump, which can then accept hex and quote the user's own words in
// its error messages.
struct TDumpArgs {
  std::string Source;
  std::string Sector;
  std::string Count = "1";
};

int RunDump(const TDumpArgs& args) {
  uint64_t first = 0, count = 0;
  if (!ParseNumber(args.Sector, first) || first > UINT32_MAX) {
    std::cerr << "tolvane-cli dump: bad sector number \"" << args.Sector << "\"\n";
    return ExitUsage;
  }
  if (!ParseNumber(args.Count, count) || count == 0) {
    std::cerr << "tolvane-cli dump: bad sector count \"" << args.Count << "\"\n";
    return ExitUsage;
  }

  PrepareCli();
  std::string path = StripDriveSuffix(args.Source);
  std::string error;
  TDevice device;
  device.Source = OpenDeviceSource(path, error);
  TDiskGeometry geometry;
  if (!device.Source || !GetPhysicalGeometry(*device.Source, geometry)) {
    std::cerr << "tolvane-cli: " << (error.empty() ? "cannot read the size of " + path : error)
              << "\n";
    return ExitNoSource;
  }
  device.Path = path;
  device.DeviceKind = 0;
  device.DeviceNumber = 0x80;
  device.SetGeometry(geometry);
  // Sector numbers are the device's own: 4096 bytes each on a 4Kn disk or image.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    device.BytesPerSector = DetectImageSectorSize(device);
  const uint32_t units = device.UnitsPerSector();
  const uint32_t sectorBytes = device.SectorBytes() * units;
  // Past the medium's end nothing can be read: a first sector there is an
  // error, a count that runs past it is cut at the last sector.
  const uint64_t deviceSectors = device.DeviceSectors();
  if (first >= deviceSectors) {
    std::cerr << "tolvane-cli dump: sector " << first << " lies beyond the end of " << path
              << " (valid sectors are 0-" << (deviceSectors == 0 ? 0 : deviceSectors - 1) << ")\n";
    return ExitUsage;
  }
  if (count > deviceSectors - first) {
    count = deviceSectors - first;
    std::cerr << "tolvane-cli dump: " << path << " ends after sector " << deviceSectors - 1
              << ": dumping " << count << (count == 1 ? " sector" : " sectors") << " from " << first
              << "\n";
  }

  const bool json = CliOptions().Json;
  nlohmann::ordered_json sectors = nlohmann::ordered_json::array();
  std::vector<uint8_t> buffer(sectorBytes);
  bool failed = false;
  for (uint64_t sector = first; sector < first + count; ++sector) {
    if (Interrupted()) return ExitInterrupted;
    // Straight from the source, asking nothing: the line says what failed, and
    // the dump goes on with the next sector.
    const int readError =
        sector * units > UINT32_MAX - (units - 1)
            ? EOVERFLOW
            : device.Source->ReadAt(sector * sectorBytes, buffer.data(), sectorBytes);
    if (readError != 0) {
      const std::string text = ReadFaultText(path, sector, readError);
      std::cerr << "tolvane-cli: " << text << "\n";
      failed = true;
      if (json) {
        // "Cannot read sector 5 of IMG (input/output error)." -> "input/output error"
        const size_t open = text.rfind(" (");
        sectors.push_back(
            {{"sector", sector},
             {"error",
              open == std::string::npos ? text : text.substr(open + 2, text.size() - open - 4)}});
      }
      continue;
    }
    if (json) {
      std::string hex;
      for (uint8_t b : buffer) hex += ByteToHex(b);
      sectors.push_back({{"sector", sector}, {"offset", sector * sectorBytes}, {"hex", hex}});
      continue;
    }
    std::cout << "Sector " << sector << " (byte offset " << sector * sectorBytes << ")\n";
    for (uint32_t offset = 0; offset < sectorBytes; offset += 16)
      std::cout << DumpRow(buffer.data() + offset, std::min<uint32_t>(16, sectorBytes - offset),
                           offset)
                << "\n";
    std::cout << "\n";
  }
  if (json) {
    nlohmann::ordered_json doc = {{"source", path},
                                  {"bytes_per_sector", sectorBytes},
                                  {"total_sectors", device.DeviceSectors()},
                                  {"sectors", sectors}};
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return failed ? ExitSomeFailed : ExitDone;
}

TCommandRegistration registration(
    "dump", "Raw sectors of a device or image as a hex dump (sector numbers from the device start)",
    [](CLI::App& command) -> std::function<int()> {
      auto args = std::make_shared<TDumpArgs>();
      command.add_option("SOURCE", args->Source, "Disk image file or block device")->required();
      command
          .add_option("SECTOR", args->Sector, "First sector, counted from the start of the device")
          ->required();
      command.add_option("COUNT", args->Count, "Number of sectors (default 1)");
      return [args] { return RunDump(*args); };
    });

}  // namespace
