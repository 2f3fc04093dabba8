// Runs the command-line program for end-to-end tests.
#include "support/CliRun.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

// Starts the program named by TOLVANE_CLI and turns what it leaves behind into values a test can
// compare. RunCli goes through a shell that redirects output to two files, which are read back
// after the program ends, while RunCliJson reads a pipe. The remaining helpers parse output, map
// directory trees, count text and quote shell words. RunCli uses the same two file names for each
// run in a folder, so a later run replaces the earlier output there.
TCliRun RunCli(const std::string& folder, const std::vector<std::string>& args) {
  return RunCli(folder, args, {});
}

TCliRun RunCli(const std::string& folder, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
  const char* cli = std::getenv("TOLVANE_CLI");
  TCliRun run;
  if (!cli) return run;
  const std::string out = folder + "/cli.out", err = folder + "/cli.err";
  // The shell takes the word after the script as $0, so it executes `env NAME=VALUE... cli
  // args...`. Arguments arrive as separate words and need no quoting.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" </dev/null >\"$OUT\" 2>\"$ERR\"",
                                   "env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(cli);
  argv.insert(argv.end(), args.begin(), args.end());
  // Must come before RunProgram, since the script finds its output paths in these variables. They
  // stay set in the test process.
  setenv("OUT", out.c_str(), 1);
  setenv("ERR", err.c_str(), 1);
  run.Code = RunProgram(argv);
  run.Out = ReadWholeFile(out);
  run.Err = ReadWholeFile(err);
  return run;
}

nlohmann::json RunCliJson(const std::vector<std::string>& args) {
  const char* cli = std::getenv("TOLVANE_CLI");
  std::string command = ShellQuote(cli != nullptr ? cli : "") + " --no-progress --json";
  for (const std::string& arg : args) command += ' ' + ShellQuote(arg);
  command += " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives a wait status, not the exit code, so it is unpacked first. EXPECT lets the
    // function go on to parse.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  }
  // The false turns off exceptions: bad JSON yields a discarded value, reported on the next line.
  nlohmann::json document = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << out;
  return document;
}

nlohmann::json CliJson(const TCliRun& run) {
  nlohmann::json document = nlohmann::json::parse(run.Out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << run.Out << run.Err;
  return document;
}

// The map orders paths, so the order in which the directory is walked does not affect a
// comparison.
std::map<std::string, std::string> TreeSnapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    tree[entry.path().lexically_relative(root).string()] =
        entry.is_directory() ? "<dir>" : ReadWholeFile(entry.path().string());
  return tree;
}

std::map<std::string, std::string> TreeDigest(const std::string& root) {
  std::map<std::string, std::string> tree = TreeSnapshot(root);
  for (auto& [path, content] : tree)
    if (content != "<dir>") content = Digest(content);
  return tree;
}

size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Advancing by one character finds overlaps: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A single quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
