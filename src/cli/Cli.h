// Shared state of the command-line front end and the registry of its subcommands.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/ReadMode.h"

enum ExitCode {
  ExitDone = 0,
  ExitSomeFailed = 1,
  ExitUsage = 2,
  ExitNoSource = 3,
  ExitInterrupted = 130,
};

/// Global options, filled by CLI11 before a subcommand runs.
struct TCliOptions {
  bool Debug = false;
  bool Json = false;
  bool NoProgress = false;
  std::string OnReadError = "ask";  // ask | skip | abort | ignore
  std::string ScanDrives;           // "" (none), "all" or "FIRST-LAST"
  TReadModeArgs ReadMode;           // the drive's FAT choice, when given
  int CodePage = 0;                 // DOS code page of short names; 0: the setting
  bool UDisks = false;              // --udisks: unreadable block devices through UDisks2
  std::string ImageMap;             // --map: the rescue map of an image source
};

TCliOptions& CliOptions();

/// A subcommand registers itself at start-up: `setup` adds its options to the
/// given subcommand and returns the function that runs it (returning the exit code).
struct TCommandRegistration {
  using Setup = std::function<std::function<int()>(CLI::App& command)>;
  TCommandRegistration(const char* name, const char* description, Setup setup);
};

/// True once Ctrl-C was pressed; long operations cancel at their next refresh.
bool Interrupted();
