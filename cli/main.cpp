// knappwerk-cli: the compaction filter, the compaction run, the restore of backups and
// the settings file's statistics and clean-up from the command line, on the window's
// core, settings file and backup records.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal_host.h"
#include "core/compaction_filter.h"
#include "core/compaction_run.h"
#include "core/file_commands.h"
#include "core/file_names.h"
#include "core/file_system.h"
#include "core/number_format.h"
#include "core/platform_error.h"
#include "core/settings_file.h"
#include "core/thorough_pass.h"

namespace knappwerk {
namespace {

constexpr char kUsage[] =
    "Aufruf: knappwerk-cli BEFEHL [OPTIONEN]\n"
    "\n"
    "  filter [--no-space] [--thorough] [DATEI]\n"
    "                                  DATEI oder die Standardeingabe optimiert auf die\n"
    "                                  Standardausgabe schreiben; --thorough liest die\n"
    "                                  Stylesheets neben DATEI\n"
    "  compact [OPTIONEN] DATEI...     die Dateien optimieren, Ordner für Ordner\n"
    "  compact [OPTIONEN] --folder ORDNER [--recursive]\n"
    "                                  alle HTML-Dateien des Ordners optimieren, mit\n"
    "                                  --recursive auch die seiner Unterordner\n"
    "  restore DATEI.bak...            Bak-Dateien zurückholen (De-Bak)\n"
    "  clean                           nicht referenzierte Einträge aus der Ini-Datei löschen\n"
    "  stats                           die Statistik zeigen\n"
    "\n"
    "Optionen von compact, nur für diesen Lauf (sonst gilt die Ini-Datei):\n"
    "  --backup, --no-backup           Bak-Dateien anlegen oder nicht\n"
    "  --space, --no-space             Leerzeichen zwischen Tags entfernen oder nicht\n"
    "  --overwrite-backups             vorhandene Bak-Dateien ohne Frage ersetzen\n"
    "  --thorough, --no-thorough       gründlich optimieren (nach den Stylesheets) oder nicht\n"
    "\n"
    "Für jeden Befehl:\n"
    "  --settings DATEI                diese Ini-Datei statt knappwerk.ini neben dem Programm\n"
    "  --help                          diesen Text zeigen\n";

constexpr char kHtmlMask[] = "*.htm*;*.shtm*";
constexpr char kBackupMask[] = "*.bak";
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kPageSize = 4096;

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
  bool help = false;
  // The options given, to check them against the command.
  std::set<std::string> given;
};

// Wrong arguments: the caller prints the reason and the usage and exits with 2.
struct UsageError {
  std::string reason;
};

Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      if (args.command.empty() && !options_ended) {
        args.command = arg;
      } else {
        args.operands.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      if (args.command.empty()) throw UsageError{"kein Befehl angegeben"};
      continue;
    }
    std::optional<std::string> value;
    if (auto equals = arg.find('='); equals != std::string::npos && arg.starts_with("--")) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const bool takes_value = arg == "--settings" || arg == "--folder";
    if (takes_value && !value) {
      if (i + 1 >= argc) throw UsageError{arg + " verlangt einen Wert"};
      value = argv[++i];
    }
    if (!takes_value && value) throw UsageError{arg + " nimmt keinen Wert"};
    args.given.insert(arg);
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--settings") {
      args.settings = *value;
    } else if (arg == "--folder") {
      args.folder = *value;
    } else if (arg == "--recursive") {
      args.recursive = true;
    } else if (arg == "--backup" || arg == "--no-backup") {
      args.backup = arg == "--backup";
    } else if (arg == "--space" || arg == "--no-space") {
      args.space = arg == "--space";
    } else if (arg == "--thorough" || arg == "--no-thorough") {
      args.thorough = arg == "--thorough";
    } else if (arg == "--overwrite-backups") {
      args.overwrite_backups = true;
    } else {
      throw UsageError{"unbekannte Option " + arg};
    }
  }
  return args;
}

void CheckArguments(const Arguments& args) {
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      {"filter", {"--no-space", "--thorough", "--no-thorough"}},
      {"compact",
       {"--backup", "--no-backup", "--space", "--no-space", "--thorough", "--no-thorough",
        "--overwrite-backups", "--folder", "--recursive"}},
      {"restore", {}},
      {"clean", {}},
      {"stats", {}},
  };
  if (args.command.empty()) throw UsageError{"kein Befehl angegeben"};
  auto allowed = kAllowed.find(args.command);
  if (allowed == kAllowed.end()) throw UsageError{"unbekannter Befehl " + args.command};
  for (const std::string& option : args.given) {
    if (option != "--settings" && !allowed->second.contains(option))
      throw UsageError{option + " gilt nicht für " + args.command};
  }
  const size_t operands = args.operands.size();
  for (const std::string& operand : args.operands) {
    if (operand.empty()) throw UsageError{"leerer Dateiname"};
  }
  if (args.command == "filter" && operands > 1)
    throw UsageError{"filter nimmt höchstens eine Datei"};
  if (args.command == "compact") {
    if (args.folder && operands > 0) throw UsageError{"--folder und Dateien zugleich angegeben"};
    if (!args.folder && operands == 0) throw UsageError{"keine Datei angegeben"};
    if (args.recursive && !args.folder) throw UsageError{"--recursive nur mit --folder"};
    for (const std::string& operand : args.operands) {
      if (operand.back() == '/') throw UsageError{operand + " ist keine Datei"};
    }
  }
  if (args.command == "restore") {
    if (operands == 0) throw UsageError{"keine Bak-Datei angegeben"};
    // The restore first deletes the documents of the backup's base name: given any
    // other file, it would delete that very file.
    for (const std::string& operand : args.operands) {
      const size_t slash = operand.rfind('/');
      const std::string name = slash == std::string::npos ? operand : operand.substr(slash + 1);
      if (!MatchesMask(name, kBackupMask)) throw UsageError{operand + " ist keine Bak-Datei"};
    }
  }
  if ((args.command == "clean" || args.command == "stats") && operands > 0)
    throw UsageError{args.command + " nimmt keine Dateien"};
}

std::string AbsolutePath(const std::string& start, const std::string& path) {
  return path.starts_with('/') ? path : JoinPath(start, path);
}

std::string DefaultSettingsPath() {
  const std::string executable = ExecutablePath();
  const size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : executable.substr(0, slash);
  return (folder.empty() ? "" : folder) + "/knappwerk.ini";
}

struct PageAlignedFree {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char[], PageAlignedFree>;

// Page-aligned, which makes read() markedly faster than at malloc's offset.
Buffer NewBuffer(size_t size) {
  const size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
  char* data = static_cast<char*>(std::aligned_alloc(kPageSize, rounded));
  if (data == nullptr) throw std::bad_alloc();
  return Buffer(data);
}

// A File over one of the process's standard descriptors, which it never closes.
class StandardStream {
 public:
  explicit StandardStream(int fd) : file_(fd) {}
  ~StandardStream() { file_.Release(); }
  File& Get() { return file_; }

 private:
  File file_;
};

File OpenForFilter(const std::string& path) {
  std::optional<File> opened = OpenExclusiveForReading(path);
  if (!opened) throw PlatformError(FormatMessage("Datei %s kann nicht geöffnet werden", path));
  return std::move(*opened);
}

// Style sheets named relative to the page are read relative to its folder.
SheetReader ReaderBeside(const std::string& page) {
  const size_t slash = page.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : page.substr(0, slash + 1);
  return [folder](const std::string& path) -> std::optional<std::string> {
    std::string contents;
    if (!ReadFileContents(folder + path, &contents)) return std::nullopt;
    return contents;
  };
}

int RunFilter(const Arguments& args) {
  const bool space = !args.space.has_value() || *args.space;
  const bool from_file = !args.operands.empty() && args.operands[0] != "-";
  std::optional<File> opened;
  StandardStream standard_input(0);
  File* source = &standard_input.Get();
  StandardStream standard_output(1);
  File& sink = standard_output.Get();
  if (args.thorough.value_or(false)) {
    // Standard input has no folder, so no style sheets beside it.
    StyleRules rules = UnknownStyleSheets();
    if (from_file) {
      {
        // Closed before the second read: the file is locked while open.
        File first_read = OpenForFilter(args.operands[0]);
        rules = ScanStyleSheets(first_read, ReaderBeside(args.operands[0]));
      }
      opened = OpenForFilter(args.operands[0]);
      source = &*opened;
    }
    RunThoroughPass(rules, *source, sink);
    return 0;
  }
  if (from_file) {
    opened = OpenForFilter(args.operands[0]);
    source = &*opened;
  }

  // Each filter writes at most two bytes more than it was given.
  Buffer in = NewBuffer(kBlockSize);
  Buffer middle = NewBuffer(kBlockSize + 2);
  Buffer out = NewBuffer(kBlockSize + 4);
  WhitespaceFilter whitespace;
  TagGapFilter tag_gap;
  auto pass_on = [&](size_t size) {
    if (!space) {
      sink.Write(middle.get(), size);
      return;
    }
    sink.Write(out.get(), tag_gap.Process({middle.get(), size}, out.get()));
  };
  while (size_t got = source->Read(in.get(), kBlockSize)) {
    pass_on(whitespace.Process({in.get(), got}, middle.get()));
  }
  pass_on(whitespace.Finish(middle.get()));
  if (space) sink.Write(out.get(), tag_gap.Finish(out.get()));
  return 0;
}

// The named files of one folder, as one compaction run or restore gets them.
struct FolderGroup {
  std::string folder;
  std::vector<std::string> names;
};

// Groups the named files by their folder in order of first appearance, each folder
// in the form the current directory reports it.
std::vector<FolderGroup> GroupByFolder(const std::string& start,
                                       const std::vector<std::string>& paths) {
  std::vector<FolderGroup> groups;
  std::map<std::string, std::string> resolved;
  std::map<std::string, size_t> group_of;
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    const std::string folder_text =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto known = resolved.find(folder_text);
    if (known == resolved.end()) {
      ChangeFolder(AbsolutePath(start, folder_text));
      known = resolved.emplace(folder_text, CurrentFolder()).first;
    }
    auto [at, added] = group_of.emplace(known->second, groups.size());
    if (added) groups.push_back({known->second, {}});
    std::vector<std::string>& names = groups[at->second].names;
    // The file list never holds a name twice; neither does a run.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  ChangeFolder(start);
  return groups;
}

// The folder's HTML files as the file list shows them under "HTML-Dateien", then,
// with `recursive`, each subfolder the same way, depth first, hidden ones skipped.
void CollectFolder(const std::string& folder, bool recursive, std::set<std::string>& visited,
                   std::vector<FolderGroup>& groups) {
  ChangeFolder(folder);
  const std::string shown = CurrentFolder();
  // A symbolic link back up the tree would otherwise lead round in circles.
  if (!visited.insert(shown).second) return;
  groups.push_back({shown, ListFiles(shown, kHtmlMask)});
  if (!recursive) return;
  for (const std::string& subfolder : ListSubfolders(shown)) {
    CollectFolder(JoinPath(shown, subfolder), recursive, visited, groups);
  }
}

OptionFlags RunOptions(const Arguments& args, const SettingsFile& settings) {
  OptionFlags options;
  options.Bak = args.backup.value_or(settings.ReadFlag("Options", "Bak", true));
  options.DelBak = args.overwrite_backups || settings.ReadFlag("Options", "DelBak", false);
  options.Space = args.space.value_or(settings.ReadFlag("Options", "Space", true));
  return options;
}

int TotalFiles(const std::vector<FolderGroup>& groups) {
  int total = 0;
  for (const FolderGroup& group : groups) total += static_cast<int>(group.names.size());
  return total;
}

int RunCompact(const Arguments& args, const std::string& start, SettingsFile& settings) {
  std::vector<FolderGroup> groups;
  if (args.folder) {
    std::set<std::string> visited;
    CollectFolder(AbsolutePath(start, *args.folder), args.recursive, visited, groups);
    ChangeFolder(start);
    // Folders without HTML files are passed over quietly, unless none has any.
    std::erase_if(groups, [](const FolderGroup& group) { return group.names.empty(); });
    if (groups.empty()) {
      std::cout << "Dieser Ordner enthält keine HTML-Dateien.\n";
      return 0;
    }
  } else {
    groups = GroupByFolder(start, args.operands);
  }

  const OptionFlags options = RunOptions(args, settings);
  const NumberLocale locale = NumberLocale::FromEnvironment();
  ProgressLine progress(TotalFiles(groups));
  int status = 0;
  bool first = true;
  for (FolderGroup& group : groups) {
    ChangeFolder(group.folder);
    TerminalHost host(std::move(group.names), options, settings, &progress);
    if (!first) std::cout << '\n';
    first = false;
    for (const std::string& name : CompactSelected(host, locale)) {
      progress.Clear();
      std::cerr << "knappwerk-cli: " << JoinPath(group.folder, name)
                << " konnte nicht ersetzt werden.\n";
      status = 1;
    }
    ChangeFolder(start);
  }
  return status;
}

int RunRestore(const Arguments& args, const std::string& start, SettingsFile& settings) {
  std::vector<FolderGroup> groups = GroupByFolder(start, args.operands);
  // The restore deletes the backup's documents before it renames the backup: for a
  // backup that is not there, that would throw the documents away for nothing.
  for (const FolderGroup& group : groups) {
    for (const std::string& name : group.names) {
      const std::string path = JoinPath(group.folder, name);
      if (!FileExists(path)) {
        std::cerr << "knappwerk-cli: " << path << ": " << ErrorBoxText(PosixErrorMessage(ENOENT))
                  << '\n';
        return 1;
      }
    }
  }
  ProgressLine progress(TotalFiles(groups));
  int status = 0;
  bool first = true;
  for (FolderGroup& group : groups) {
    ChangeFolder(group.folder);
    const std::vector<std::string> names = group.names;
    TerminalHost host(std::move(group.names), OptionFlags{}, settings, &progress);
    if (!first) std::cout << '\n';
    first = false;
    RestoreSelected(host);
    for (const std::string& name : names) {
      if (!FileExists(name)) continue;
      progress.Clear();
      std::cerr << "knappwerk-cli: " << JoinPath(group.folder, name)
                << " wurde nicht zurückgeholt.\n";
      status = 1;
    }
    ChangeFolder(start);
  }
  return status;
}

int RunClean(const SettingsFile& settings) {
  std::cout << RemovedRecordsText(RemoveStaleBackupRecords(settings.Path())) << '\n';
  return 0;
}

int RunStats(const SettingsFile& settings) {
  const NumberLocale locale = NumberLocale::FromEnvironment();
  const Statistics statistics = ReadStatistics(settings, locale);
  std::cout << statistics.files << " Dateien optimiert\n"
            << FormatGrouped2(statistics.kilobytes, locale) << " kBytes eingespart.\n";
  return 0;
}

int Run(int argc, char** argv) {
  Arguments args;
  try {
    args = ParseArguments(argc, argv);
    if (args.help) {
      std::cout << kUsage;
      return 0;
    }
    CheckArguments(args);
  } catch (const UsageError& error) {
    std::cerr << "knappwerk-cli: " << error.reason << "\n\n" << kUsage;
    return 2;
  }
  if (args.command == "filter") return RunFilter(args);

  // Every path is made absolute now: the runs change the current folder.
  const std::string start = CurrentFolder();
  SettingsFile settings(args.settings ? AbsolutePath(start, *args.settings)
                                      : DefaultSettingsPath());
  if (args.command == "compact") return RunCompact(args, start, settings);
  if (args.command == "restore") return RunRestore(args, start, settings);
  if (args.command == "clean") return RunClean(settings);
  return RunStats(settings);
}

}  // namespace
}  // namespace knappwerk

int main(int argc, char** argv) {
  try {
    return knappwerk::Run(argc, argv);
  } catch (const knappwerk::PlatformError& error) {
    std::cerr << "knappwerk-cli: " << knappwerk::ErrorBoxText(error.what()) << '\n';
    return 1;
  }
}
