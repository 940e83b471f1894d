// knappwerk-cli's arguments: the command, its files and options, read and checked
// against each other before anything is done.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/disk/path_glob.h"
#include "core/passes/compressed_size.h"
#include "words/words.h"

namespace knappwerk {

// The usage, as --help shows it.
extern const char kUsage[];

struct Arguments {
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::string> settings;
  std::optional<bool> backup;
  std::optional<bool> space;
  std::optional<bool> thorough;
  bool overwrite_backups = false;
  std::optional<std::string> folder;
  bool recursive = false;
  int jobs = 1;
  bool help = false;
  // compact without writing: the dry run's table, or the check's list and status.
  bool dry_run = false;
  bool check = false;
  bool json = false;
  std::optional<CompressionLevels> levels;
  // The files that --folder takes.
  std::vector<PathGlob> include, exclude;
  bool hidden = false;
  bool follow_links = false;
  // The options given, to check them against the command.
  std::set<std::string> given;

  // The compressed sizes are measured: for the dry run, and for the JSON document,
  // which always holds them.
  std::optional<CompressionLevels> Measure() const;
};

// A text of the command line, worded where it is shown: its German source, marked
// for the translation file, and what fills its "%1", "%2".
struct Text {
  const char* source = nullptr;
  std::vector<std::string> arguments = {};
};
std::string Say(const Words& words, const Text& text);

// Wrong arguments: the caller prints the reason and where the usage is told, and
// exits with 2.
struct UsageError {
  Text reason;
};

// Reads the arguments; `jobs` is the number of files compacted at once where
// --jobs does not say. Throws UsageError.
Arguments ParseArguments(int argc, char** argv, int jobs);
// Checks the command's files and options against each other. Throws UsageError.
void CheckArguments(const Arguments& args);

}  // namespace knappwerk
