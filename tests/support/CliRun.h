// Running the built tolvane-cli from tests and reading what it left behind.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Files.h"

struct TCliRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

/// Runs $TOLVANE_CLI with `args`, stdin from /dev/null, stdout and stderr kept
/// apart in files under `folder`. Code -1 when TOLVANE_CLI is not set.
TCliRun RunCli(const std::string& folder, const std::vector<std::string>& args);
/// The same with NAME=VALUE strings added to the program's environment.
TCliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
               const std::vector<std::string>& env);

/// `tolvane-cli --no-progress --json ARGS` through a pipe, its stdout parsed and
/// stderr dropped; test failures when it exits with another status than 0 or
/// prints no JSON.
nlohmann::json RunCliJson(const std::vector<std::string>& args);

/// The run's stdout as one JSON document; a test failure (with both outputs)
/// when it is no JSON.
nlohmann::json CliJson(const TCliRun& run);

/// Everything below `root` as `TreeSnapshot` gives it, each file as its `Digest`.
std::map<std::string, std::string> TreeDigest(const std::string& root);

/// Everything below `root`: relative path -> bytes, or "<dir>" for folders.
std::map<std::string, std::string> TreeSnapshot(const std::string& root);

/// Lines of `text` (its newlines).
size_t CountLines(const std::string& text);
/// Places where `part` starts in `text`, overlapping ones included.
size_t CountOf(const std::string& text, const std::string& part);
/// `text` as one word of a shell command line, in single quotes.
std::string ShellQuote(const std::string& text);
