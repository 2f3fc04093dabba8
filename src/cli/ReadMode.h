// How clusters are read, as the command line chooses it: --fat K, --no-fat and
// --free-clusters, globally for the drive or per command for file data, and the
// read mode and cluster counts in the JSON output.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

class TFATdrive;
class TObject;

/// --fat K | --no-fat | --free-clusters; at most one is given.
struct TReadModeArgs {
  int Fat = -1;  ///< --fat K; -1 not given
  bool NoFat = false;
  bool FreeClusters = false;

  bool Given() const { return Fat >= 0 || NoFat || FreeClusters; }
  /// The FAT choice asked for (0, K or `FatChoiceFreeClusters`); -1 when none was given.
  int Choice() const;
};

/// Adds the three options to `command`, each excluding the others; `purpose` ends
/// their help texts (e.g. "for file data").
void AddReadModeOptions(CLI::App& command, TReadModeArgs& args, const std::string& purpose);

/// Checks the choice against the drive's FAT copies. `ExitDone`, or `ExitUsage`
/// after printing why.
int CheckReadMode(const TReadModeArgs& args, const TFATdrive& drive);

/// The deleted entry's clusters as its condition judges them: {"free_clusters",
/// "used_clusters", "missing_clusters"} added to `entry`; null values for entries
/// that are not deleted.
void AddClusterCounts(nlohmann::ordered_json& entry, const TObject* object);
