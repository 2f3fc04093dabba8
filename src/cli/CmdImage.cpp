// tolvane-cli image: copies a device or image file to an image file, bad areas
// last, and keeps a map of what was read in the mapfile format of GNU ddrescue
// (which can read and continue it, as this command continues its own).
#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/Services.h"
#include "common/Format.h"
#include "frontend/ImageCopy.h"

namespace {

// Copies a source to an image through TImageCopy and reports how it went. The registration at the
// end fills TArgs from the command line and hands them to RunImage, which opens the copy, turns a
// refusal into an exit code, and runs the copy with an interrupt test and a progress callback. The
// totals are read from the copy after the run, so they are printed even when the run did not
// succeed: as JSON on stdout or as text on stderr.
struct TArgs {
  std::string Source;
  std::string Out;
  std::string Map;
};

int RunImage(const TArgs& args) {
  // Without --map the map lies beside the image: an OUT of disk.img gives disk.img.map.
  const std::string mapPath = args.Map.empty() ? args.Out + ".map" : args.Map;
  TImageCopy copy(args.Source, args.Out, mapPath, "tolvane-cli " TOLVANE_VERSION,
                  "tolvane-cli image " + args.Source + " " + args.Out + " --map " + mapPath);
  std::string error;
  switch (copy.Open(error)) {
    case TImageCopy::TRefusal::None:
      break;
    case TImageCopy::TRefusal::Source:
      std::cerr << "tolvane-cli: " << error << "\n";
      return ExitNoSource;
    case TImageCopy::TRefusal::Usage:
      std::cerr << "tolvane-cli: " << error << "\n";
      return ExitUsage;
    case TImageCopy::TRefusal::Output:
      std::cerr << "tolvane-cli: " << error << "\n";
      return ExitSomeFailed;
  }

  TStatusDialog& progress = CliProgress();
  SetCurrentStatusDialog(&progress);
  progress.Setup("Imaging " + args.Source, "", "", "", "", true, true);
  progress.StepSize = 1;
  const uint32_t sectorBytes = copy.Counts().SectorBytes;
  // Rounded up so that a short last sector counts too: 1000 bytes in sectors of 512 give (1000 +
  // 511) / 512 = 2.
  progress.MaxValue = (copy.Size() + sectorBytes - 1) / sectorBytes;
  progress.Show();
  // Sectors already stepped in the progress bar; the callback below steps only by what came on
  // top.
  uint64_t shown = 0;
  const bool written = copy.Run(
      [] { return Interrupted(); },
      [&]() {
        const TRescueMap& map = copy.Map();
        // In the map '+' marks areas read and '-' areas given up as bad; both are done with, so
        // both move the bar.
        const uint64_t settled = (map.Bytes('+') + map.Bytes('-')) / sectorBytes;
        // Also keeps the unsigned difference below from wrapping round.
        if (settled > shown) {
          // StepBy is given 32 bits; without the limit a difference of 2^32 sectors would be cast
          // to 0.
          progress.StepBy(static_cast<uint32_t>(std::min<uint64_t>(settled - shown, UINT32_MAX)));
          shown = settled;
        }
        // The bar is stepped on each call, but the counts are gathered and the text is built only
        // when a redraw is due.
        if (!progress.UpdateDue()) return;
        const TImageCounts counts = copy.Counts();
        progress.SetLines(
            "", "rescued " + MegabytesToText(static_cast<double>(counts.Rescued) / 1048576.0),
            std::to_string(counts.BadAreas) + " bad areas, " + std::to_string(counts.BadBytes) +
                " bytes bad",
            TImageCopy::PhaseText(counts.Phase, false), "");
      },
      error);
  progress.Hide();
  if (!written) std::cerr << "tolvane-cli: " << error << "\n";
  if (copy.MapFailed())
    std::cerr << "tolvane-cli: the map could not always be written on the way\n";

  const TImageCounts counts = copy.Counts();
  if (CliOptions().Json) {
    nlohmann::ordered_json document = {{"source", args.Source},
                                       {"image", args.Out},
                                       {"map", mapPath},
                                       {"size", counts.Size},
                                       {"rescued_bytes", counts.Rescued},
                                       {"bad_areas", counts.BadAreas},
                                       {"bad_bytes", counts.BadBytes},
                                       {"untried_bytes", counts.Untried},
                                       {"reads", counts.Reads},
                                       {"read_bytes", counts.ReadBytes}};
    std::cout << document.dump(2) << "\n";
  } else {
    std::cerr << "rescued " << counts.Rescued << " of " << counts.Size << " bytes; "
              << counts.BadAreas << (counts.BadAreas == 1 ? " bad area, " : " bad areas, ")
              << counts.BadBytes << " bad bytes";
    if (counts.Untried > 0) std::cerr << "; " << counts.Untried << " bytes not yet read";
    std::cerr << "\nmap: " << mapPath << "\n";
  }
  if (!written || copy.MapFailed()) return ExitSomeFailed;
  // A copy that ran to its end but left bad areas still ends with ExitSomeFailed, so a script can
  // tell it from a full copy.
  return counts.Rescued == counts.Size ? ExitDone : ExitSomeFailed;
}

TCommandRegistration registration(
    "image",
    "Copy a device or image file to an image file, bad areas last, with a map of what "
    "could be read (GNU ddrescue's mapfile); run again with the map to read what is missing",
    [](CLI::App& command) -> std::function<int()> {
      // Parsing fills these fields after this function has returned, so they are shared; the
      // returned function keeps them alive until the run.
      auto args = std::make_shared<TArgs>();
      command.add_option("SOURCE", args->Source, "Block device or image file")->required();
      command.add_option("OUT", args->Out, "The image file to write")->required();
      command.add_option("--map", args->Map,
                         "The map: read when it exists, kept up to date (default: OUT.map)");
      return [args] { return RunImage(*args); };
    });

}  // namespace
