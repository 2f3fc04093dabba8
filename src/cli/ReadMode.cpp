// --fat, --no-fat and --free-clusters, and the cluster counts of deleted entries.
#include "cli/ReadMode.h"

#include <iostream>

#include "cli/Cli.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/ReadModes.h"

// The order matters only if several fields are set, which the exclusions in `AddReadModeOptions`
// prevent on the command line. With none given, `Fat` is still -1 and passes through as "no
// choice".
int TReadModeArgs::Choice() const {
  if (NoFat) return 0;
  if (FreeClusters) return FatChoiceFreeClusters;
  return Fat;
}

void AddReadModeOptions(CLI::App& command, TReadModeArgs& args, const std::string& purpose) {
  // The range is only what can be checked while parsing, before a drive is open. `CheckReadMode`
  // compares K with the copies the drive really has.
  auto* fat = command.add_option("--fat", args.Fat, "Follow the chains in FAT copy K " + purpose)
                  ->check(CLI::Range(1, 254));
  auto* noFat = command.add_flag("--no-fat", args.NoFat,
                                 "Take consecutive clusters, following no FAT, " + purpose);
  auto* free = command.add_flag(
      "--free-clusters", args.FreeClusters,
      "From the first cluster on, take the clusters that are free in FAT 1, " + purpose);
  // CLI11 records an exclusion on both options, so these three calls cover each pair in either
  // order.
  fat->excludes(noFat)->excludes(free);
  noFat->excludes(free);
}

int CheckReadMode(const TReadModeArgs& args, const TFATdrive& drive) {
  // -1 means the option was not given and passes. On a drive with 2 copies, 3 is refused with
  // "(1-2)" in the message; with no copies the range is left out.
  if (args.Fat >= 0 && (args.Fat < 1 || args.Fat > drive.NumberOfFATs())) {
    std::cerr << "tolvane-cli: --fat " << args.Fat << ": the drive has "
              << int(drive.NumberOfFATs()) << " FAT copies"
              << (drive.NumberOfFATs() > 0 ? " (1-" + std::to_string(drive.NumberOfFATs()) + ")"
                                           : "")
              << "\n";
    return ExitUsage;
  }
  if (args.FreeClusters && drive.NumberOfFATs() == 0) {
    std::cerr << "tolvane-cli: --free-clusters: the drive records no FAT to tell free clusters\n";
    return ExitUsage;
  }
  return ExitDone;
}

namespace {

template <typename TJson>
void AddCounts(TJson& entry, const TObject* object) {
  // Stays null for an object that is neither file nor folder, which then gets null counts below.
  TFATdrive* drive = nullptr;
  uint32_t cluster = 0;
  uint64_t size = 0;
  bool deleted = false;
  if (const auto* file = dynamic_cast<const TFATFile*>(object)) {
    drive = file->Drive;
    cluster = file->FirstCluster;
    size = file->Size;
    deleted = file->IsDeleted();
  } else if (const auto* folder = dynamic_cast<const TFATDirectory*>(object)) {
    drive = folder->Drive;
    cluster = folder->FirstCluster;
    deleted = folder->IsDeleted();
  }
  // The keys are written even without counts, so rows have the same shape whether or not the entry
  // is deleted.
  if (!deleted || !drive) {
    entry["free_clusters"] = nullptr;
    entry["used_clusters"] = nullptr;
    entry["missing_clusters"] = nullptr;
    return;
  }
  // A folder passes size 0 because only the file branch sets it. The read mode comes from the
  // drive's preset for deleted entries; no command's `TReadModeArgs` reaches this function.
  const TClusterTally tally = TallyClusters(*drive, cluster, size, DeletedReadPreset(*drive));
  entry["free_clusters"] = tally.Free;
  entry["used_clusters"] = tally.Used;
  entry["missing_clusters"] = tally.Missing;
}

}  // namespace

void AddClusterCounts(nlohmann::ordered_json& entry, const TObject* object) {
  AddCounts(entry, object);
}
