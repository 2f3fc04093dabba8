// tolvane-cli: the recovery engine without a display.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/Cli.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/Text.h"
#include "diskio/DeviceOpener.h"
#include "diskio/MappedImage.h"
#include "frontend/MimeTypeNames.h"
#include "frontend/UDisksOpener.h"

namespace {

struct TRegistered {
  const char* Name;
  const char* Description;
  TCommandRegistration::Setup SetupFn;
};

std::vector<TRegistered>& Registry() {
  static std::vector<TRegistered> registry;
  return registry;
}

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

/// --debug: log lines go to stderr as they are written.
class TStderrLog : public ILogSink {
 public:
  void LineAdded(const std::string& line) override {
    std::cerr << line << (line.empty() || line.back() != '\n' ? "\n" : "");
  }
};

}  // namespace

TCliOptions& CliOptions() {
  static TCliOptions options;
  return options;
}

TCommandRegistration::TCommandRegistration(const char* name, const char* description, Setup setup) {
  Registry().push_back({name, description, std::move(setup)});
}

bool Interrupted() {
  return gInterrupted != 0;
}

int main(int argc, char** argv) {
  // A listing or a search builds many thousand rows and frees them at exit.
  // Large blocks from the heap rather than fresh mappings each, kept rather
  // than given back: fresh pages cost a fault each, a third of a large listing.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
  CLI::App app{
      "Tolvane: recover deleted and lost files from FAT12/FAT16/FAT32 disks and images.\n"
      "Sources are only ever read."};
  app.set_version_flag("--version", std::string("tolvane-cli ") + TOLVANE_VERSION);
  app.require_subcommand(1);
  TCliOptions& options = CliOptions();
  app.add_flag("--debug", options.Debug, "Write the diagnostic log to stderr");
  app.add_flag("--json", options.Json, "Print one JSON document on stdout");
  app.add_flag("--no-progress", options.NoProgress, "No progress bar on stderr");
  app.add_option("--on-read-error", options.OnReadError,
                 "What an unreadable sector does: ask (on a terminal, else skip), skip (zero-fill, "
                 "record, go on), ignore (as skip) or abort (cancel the run)")
      ->check(CLI::IsMember({"ask", "skip", "abort", "ignore"}));
  app.add_option("--scan-drives", options.ScanDrives,
                 "Search sectors FIRST-LAST (or all) of the device for lost drives first");
  AddReadModeOptions(
      app, options.ReadMode,
      "for folder walks and file data: the drive's FAT choice, as the drive dialog sets it");
  app.add_option("--codepage", options.CodePage,
                 "DOS code page of short names (default: the setting, 850)")
      ->check(CLI::IsMember(SupportedCodePages()));
  app.add_flag("--udisks", options.UDisks,
               "Open block devices through UDisks2 when permission is lacking (read-only; "
               "polkit may ask for a password)");

  app.add_option("--map", options.ImageMap,
                 "The rescue map of an image source: what it lists unreadable reads as a read "
                 "error (default: IMAGE.map beside the image, when there is one)");

  std::function<int()> run;
  for (auto& entry : Registry()) {
    CLI::App* command = app.add_subcommand(entry.Name, entry.Description);
    // Global options may follow the command too, e.g. `ls IMG --fat 2`.
    command->fallthrough();
    auto runner = entry.SetupFn(*command);
    command->callback([&run, runner] { run = runner; });
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? ExitDone : ExitUsage;
  }

  // A stop asked for by the system or a closed terminal ends the run as Ctrl-C does:
  // the file being saved is removed, and the summary says the run was interrupted.
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) std::signal(stop, OnInterrupt);
  static TMimeTypeNames typeNames;
  SetTypeNames(&typeNames);
  static TStderrLog stderrLog;
  // Lines are only wanted on stderr; without --debug none is kept either.
  DebugLog().MaxLines = options.Debug ? TDebugLog::DefaultMaxLines : 0;
  if (options.Debug) DebugLog().AddSink(&stderrLog);
  static TUDisksOpener udisks;
  if (options.UDisks) SetDeviceOpener(&udisks);
  SetImageMapPath(options.ImageMap);

  try {
    int code = run ? run() : ExitUsage;
    if (Interrupted()) return ExitInterrupted;
    return code;
  } catch (const std::exception& e) {
    std::cerr << "tolvane-cli: " << e.what() << "\n";
    return ExitSomeFailed;
  }
}
