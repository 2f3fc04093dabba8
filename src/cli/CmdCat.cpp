// tolvane-cli cat: a file's bytes on stdout (or as hex rows, or what a photo
// says about itself), read as the viewer reads them: through the FAT copy
// chosen, by consecutive clusters or by the free clusters after the first.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/Cli.h"
#include "cli/CmdRecover.h"
#include "cli/Source.h"
#include "diskfs/ReadModes.h"
#include "diskfs/Stream.h"
#include "diskio/Device.h"
#include "diskio/ReadFaults.h"
#include "filedet/Exif.h"

namespace {

struct TCatArgs {
  std::string Source;
  std::string Path;
  bool Hex = false;
  bool Meta = false;
  TReadModeArgs ReadMode;  // the file data's choice; preset when not given
};

void WriteHexRows(const uint8_t* data, size_t length, uint64_t offset) {
  for (size_t row = 0; row < length; row += 16) {
    char line[100];
    int used =
        std::snprintf(line, sizeof line, "%08llX ", static_cast<unsigned long long>(offset + row));
    std::string text(line, static_cast<size_t>(used));
    std::string chars;
    for (size_t i = 0; i < 16; ++i) {
      if (row + i < length) {
        uint8_t byte = data[row + i];
        std::snprintf(line, sizeof line, " %02X", byte);
        text += line;
        chars += byte < 32 || byte > 126 ? '.' : static_cast<char>(byte);
      } else {
        text += "   ";
      }
    }
    std::cout << text << "  |" << chars << "|\n";
  }
}

std::string TakenText(const TPhotoDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(date.Year),
                unsigned(date.Month), unsigned(date.Day), unsigned(date.Hour),
                unsigned(date.Minute), unsigned(date.Second));
  return text;
}

/// What the file says about itself, from its first bytes: a photo's date taken,
/// camera and picture size, the lines the window's preview shows.
int PrintMeta(TFATStream& stream, const std::string& path, uint64_t size) {
  std::vector<uint8_t> head(std::min<uint64_t>(size, JpegFactsBytes));
  size_t got = 0;
  while (got < head.size()) {
    const int32_t read = stream.Read(head.data() + got, int32_t(head.size() - got));
    if (read <= 0) break;
    got += size_t(read);
  }
  TPhotoFacts facts;
  const bool photo = ReadJpegFacts(head.data(), got, facts);
  std::string camera = facts.Model;
  if (!facts.Make.empty() && camera.rfind(facts.Make, 0) != 0)
    camera = camera.empty() ? facts.Make : facts.Make + " " + camera;
  if (CliOptions().Json) {
    nlohmann::ordered_json json = {{"path", path}, {"size", size}};
    if (photo) json["type"] = "jpeg";
    if (facts.Width > 0) json["width"] = facts.Width;
    if (facts.Height > 0) json["height"] = facts.Height;
    if (facts.Taken.Valid()) json["taken"] = TakenText(facts.Taken);
    if (!facts.Make.empty()) json["make"] = facts.Make;
    if (!facts.Model.empty()) json["model"] = facts.Model;
    std::cout << json.dump(2) << "\n";
  } else {
    std::cout << "path: " << path << "\nsize: " << size << "\n";
    if (photo) std::cout << "type: JPEG picture\n";
    if (facts.Width > 0 && facts.Height > 0)
      std::cout << "picture: " << facts.Width << "x" << facts.Height << "\n";
    if (facts.Taken.Valid()) std::cout << "taken: " << TakenText(facts.Taken) << "\n";
    if (!camera.empty()) std::cout << "camera: " << camera << "\n";
  }
  std::cout.flush();
  return std::cout ? ExitDone : ExitSomeFailed;
}

int RunCat(const TCatArgs& args) {
  TSource source;
  if (int code = OpenSource(args.Source, source); code != ExitDone) return code;
  TFATdrive& drive = *source.Drive;
  TResolvedPath resolved;
  std::string error;
  if (!ResolvePath(drive, args.Path, resolved, error)) {
    std::cerr << "tolvane-cli: " << error << "\n";
    return ExitUsage;
  }
  if (!resolved.File) {
    std::cerr << "tolvane-cli: " << resolved.Text << " is a folder\n";
    return ExitUsage;
  }
  const TFATFile& file = *resolved.File;

  // Deleted files are read by the free clusters after their first one while the
  // FAT is in use, lost ones by consecutive clusters, the rest as the drive says.
  if (int code = CheckReadMode(args.ReadMode, drive); code != ExitDone) return code;
  const uint8_t fatChoice = args.ReadMode.Given()
                                ? static_cast<uint8_t>(args.ReadMode.Choice())
                                : ReadPresetFor(drive, file, resolved.DeletedMode);

  // One file read as one run: a question at the first unreadable sector at most.
  TReadFaultRun run;
  TReadFaultOperation faults;
  TFATStream stream(drive, fatChoice, file);
  if (args.Meta) return PrintMeta(stream, resolved.Text, file.Size);
  std::vector<uint8_t> buffer(64 * 1024);
  bool failed = false;
  uint64_t done = 0;
  while (done < file.Size && !Interrupted()) {
    int32_t want = static_cast<int32_t>(std::min<uint64_t>(buffer.size(), file.Size - done));
    int32_t got = stream.Read(buffer.data(), want);
    if (got <= 0) {
      // Where the data goes wrong the file ends: nothing past it is written.
      const std::string end = DataEndText(stream.ReadState);
      std::cerr << "tolvane-cli: " << resolved.Text << ": "
                << (faults.Cancelled()
                        ? "cancelled at an unreadable sector after byte " + std::to_string(done)
                    : !end.empty() && done >= stream.ReadState.SoundBytes
                        ? end
                        : "cannot read beyond byte " + std::to_string(done))
                << "\n";
      failed = true;
      break;
    }
    // A short read means a sector failed; its bytes are delivered all the same.
    if (got < want) failed = true;
    if (args.Hex)
      WriteHexRows(buffer.data(), static_cast<size_t>(got), done);
    else
      std::cout.write(reinterpret_cast<const char*>(buffer.data()), got);
    done += static_cast<uint64_t>(got);
  }
  std::cout.flush();
  if (const std::vector<TByteRange>& lost = stream.ReadState.Unreadable; !lost.empty()) {
    // Written all the same, with zeros where the sectors could not be read.
    uint64_t bytes = 0;
    for (const TByteRange& range : lost) bytes += range.Count;
    const TDevice* device = drive.Device;
    const uint64_t sectors = UnreadableSectorCount(
        lost, device ? device->SectorBytes() * device->UnitsPerSector() : 512);
    std::cerr << "tolvane-cli: " << resolved.Text << ": " << sectors
              << (sectors == 1 ? " unreadable sector" : " unreadable sectors")
              << " written as zeros (" << bytes << (bytes == 1 ? " byte" : " bytes") << ": "
              << ByteRangesText(lost, 8) << ")\n";
    failed = true;
  }
  if (!std::cout) {
    std::cerr << "tolvane-cli: cannot write to stdout\n";
    failed = true;
  }
  return FinishCode(failed);
}

TCommandRegistration registration(
    "cat", "Write a file's bytes to stdout", [](CLI::App& command) -> std::function<int()> {
      auto args = std::make_shared<TCatArgs>();
      command
          .add_option("SOURCE", args->Source,
                      "Image file or block device, optionally @N for drive N")
          ->required();
      command
          .add_option("PATH", args->Path,
                      "The file: Root (default), Deleted, Lost or Searched, then names")
          ->required();
      command.add_flag("--hex", args->Hex, "Hex rows instead of raw bytes");
      command.add_flag("--meta", args->Meta,
                       "What the file says about itself instead of its bytes: a photo's "
                       "date taken, camera and picture size");
      AddReadModeOptions(command, args->ReadMode, "for this file's data");
      return [args] { return RunCat(*args); };
    });

}  // namespace
