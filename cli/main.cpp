// knappwerk-cli: the compaction filter, the compaction run, the restore of backups and
// the settings file's statistics and clean-up from the command line, on the window's
// core, settings file and backup records.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/terminal_host.h"
#include "core/backup_records.h"
#include "core/compaction_filter.h"
#include "core/compaction_run.h"
#include "core/disk.h"
#include "core/file_commands.h"
#include "core/file_names.h"
#include "core/file_system.h"
#include "core/html/thorough_pass.h"
#include "core/number_format.h"
#include "core/platform_error.h"
#include "core/settings_file.h"
#include "words/translator.h"
#include "words/words.h"

namespace knappwerk {
namespace {

constexpr char kUsage[] = QT_TRANSLATE_NOOP(
    "Cli",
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
    "  restore --folder ORDNER         alle Bak-Dateien des Ordners zurückholen\n"
    "  clean                           nicht referenzierte Einträge aus der Ini-Datei löschen\n"
    "  stats                           die Statistik zeigen\n"
    "\n"
    "Optionen von compact, nur für diesen Lauf (sonst gilt die Ini-Datei):\n"
    "  --backup, --no-backup           Bak-Dateien anlegen oder nicht\n"
    "  --space, --no-space             Leerzeichen zwischen Tags entfernen oder nicht\n"
    "  --overwrite-backups             vorhandene Bak-Dateien ohne Frage ersetzen\n"
    "  --thorough, --no-thorough       gründlich optimieren (nach den Stylesheets) oder nicht\n"
    "  --jobs N                        N Dateien zugleich optimieren (sonst eine je Kern)\n"
    "\n"
    "Für jeden Befehl:\n"
    "  --settings DATEI                diese Ini-Datei statt knappwerk.ini neben dem Programm\n"
    "  --help                          diesen Text zeigen\n");

constexpr char kHtmlMask[] = "*.htm*;*.shtm*";
constexpr char kBackupMask[] = "*.bak";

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
  int jobs = DefaultJobs();
  bool help = false;
  // The options given, to check them against the command.
  std::set<std::string> given;
};

// A text of the command line, worded where it is shown: its German source, marked
// for the translation file, and what fills its "%1", "%2".
struct Text {
  const char* source = nullptr;
  std::vector<std::string> arguments = {};
};

std::string Say(const Words& words, const Text& text) {
  std::string said = words.Tr("Cli", text.source);
  for (size_t i = 0; i < text.arguments.size(); ++i) {
    const std::string mark = "%" + std::to_string(i + 1);
    if (size_t at = said.find(mark); at != std::string::npos)
      said.replace(at, mark.size(), text.arguments[i]);
  }
  return said;
}

// Wrong arguments: the caller prints the reason and where the usage is told, and
// exits with 2.
struct UsageError {
  Text reason;
};

// A named file or folder that is missing or of the wrong kind: the caller prints
// the message, and the way out where there is one, and exits with 1.
struct NamedPathError {
  Text message;
  std::optional<Text> way_out = {};
  int error = 0;  // what the system said, for the last "%" of the message
};

// `text` as one word of a command line that a user can paste into a shell.
std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:=@%", c);
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The number of files compacted at once: a whole number from 1 on.
int ParseJobs(const std::string& text) {
  int jobs = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || jobs > 10000)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--jobs verlangt eine Zahl ab 1")}};
    jobs = jobs * 10 + (c - '0');
  }
  if (jobs < 1) throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--jobs verlangt eine Zahl ab 1")}};
  return jobs;
}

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
      if (args.command.empty())
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "kein Befehl angegeben")}};
      continue;
    }
    std::optional<std::string> value;
    if (auto equals = arg.find('='); equals != std::string::npos && arg.starts_with("--")) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const bool takes_value = arg == "--settings" || arg == "--folder" || arg == "--jobs";
    if (takes_value && !value) {
      if (i + 1 >= argc)
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 verlangt einen Wert"), {arg}}};
      value = argv[++i];
    }
    if (!takes_value && value)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 nimmt keinen Wert"), {arg}}};
    args.given.insert(arg);
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--settings") {
      args.settings = *value;
    } else if (arg == "--folder") {
      args.folder = *value;
    } else if (arg == "--jobs") {
      args.jobs = ParseJobs(*value);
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
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "unbekannte Option %1"), {arg}}};
    }
  }
  return args;
}

void CheckArguments(const Arguments& args) {
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      {"filter", {"--no-space", "--thorough", "--no-thorough"}},
      {"compact",
       {"--backup", "--no-backup", "--space", "--no-space", "--thorough", "--no-thorough",
        "--overwrite-backups", "--folder", "--recursive", "--jobs"}},
      {"restore", {"--folder"}},
      {"clean", {}},
      {"stats", {}},
  };
  if (args.command.empty()) throw UsageError{{QT_TRANSLATE_NOOP("Cli", "kein Befehl angegeben")}};
  auto allowed = kAllowed.find(args.command);
  if (allowed == kAllowed.end())
    throw UsageError{{QT_TRANSLATE_NOOP("Cli", "unbekannter Befehl %1"), {args.command}}};
  for (const std::string& option : args.given) {
    if (option != "--settings" && !allowed->second.contains(option))
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 gilt nicht für %2"), {option, args.command}}};
  }
  const size_t operands = args.operands.size();
  for (const std::string& operand : args.operands) {
    if (operand.empty()) throw UsageError{{QT_TRANSLATE_NOOP("Cli", "leerer Dateiname")}};
  }
  if (args.command == "filter" && operands > 1)
    throw UsageError{{QT_TRANSLATE_NOOP("Cli", "filter nimmt höchstens eine Datei")}};
  if (args.command == "compact") {
    if (args.folder && operands > 0)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--folder und Dateien zugleich angegeben")}};
    if (!args.folder && operands == 0)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "keine Datei angegeben")}};
    if (args.recursive && !args.folder)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--recursive nur mit --folder")}};
    for (const std::string& operand : args.operands) {
      if (operand.back() == '/')
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 ist keine Datei"), {operand}}};
    }
  }
  if (args.command == "restore") {
    if (args.folder && operands > 0)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--folder und Dateien zugleich angegeben")}};
    if (!args.folder && operands == 0)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "keine Bak-Datei angegeben")}};
    // The restore first deletes the documents of the backup's base name: given any
    // other file, it would delete that very file.
    for (const std::string& operand : args.operands) {
      const size_t slash = operand.rfind('/');
      const std::string name = slash == std::string::npos ? operand : operand.substr(slash + 1);
      if (!MatchesMask(name, kBackupMask))
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 ist keine Bak-Datei"), {operand}}};
    }
  }
  if ((args.command == "clean" || args.command == "stats") && operands > 0)
    throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 nimmt keine Dateien"), {args.command}}};
  if (args.settings && args.settings->empty())
    throw UsageError{{QT_TRANSLATE_NOOP("Cli", "leerer Dateiname")}};
}

// What the named file or folder is on the disk, or the errno value that stat gave.
struct OnDisk {
  int error = 0;
  bool is_folder = false;
};

OnDisk Look(Disk& disk, const Folder& start, const std::string& path) {
  const std::optional<EntryStatus> status = disk.Status(start, path, Links::kFollow);
  if (!status) return {errno, false};
  return {0, status->kind == EntryStatus::Kind::kFolder};
}

// Checks that each file and folder named on the command line is there and is what
// the command expects, before anything is done: a message naming it as it was
// given, as a PlatformError, which ends the command with status 1.
void CheckNamedFilesAndFolders(Disk& disk, const Folder& start, const Arguments& args) {
  if (args.folder) {
    const OnDisk folder = Look(disk, start, *args.folder);
    if (folder.error == ENOENT || folder.error == ENOTDIR)
      throw NamedPathError{
          {QT_TRANSLATE_NOOP("Cli", "%1: Ordner nicht gefunden."), {*args.folder}}};
    if (folder.error != 0) throw NamedPathError{{"%1: %2", {*args.folder}}, {}, folder.error};
    if (!folder.is_folder)
      throw NamedPathError{
          {QT_TRANSLATE_NOOP("Cli", "%1 ist eine Datei, kein Ordner."), {*args.folder}}};
  }
  for (const std::string& operand : args.operands) {
    if (args.command == "filter" && operand == "-") continue;  // the standard input
    const OnDisk file = Look(disk, start, operand);
    if (file.error != 0) throw NamedPathError{{"%1: %2", {operand}}, {}, file.error};
    if (file.is_folder) {
      // compact and restore take a whole folder with --folder; filter reads one file.
      std::optional<Text> way_out;
      if (args.command == "compact") {
        way_out = Text{QT_TRANSLATE_NOOP("Cli",
                                         "Für alle HTML-Dateien des Ordners: "
                                         "knappwerk-cli compact --folder %1"),
                       {ShellWord(operand)}};
      } else if (args.command == "restore") {
        way_out = Text{QT_TRANSLATE_NOOP("Cli",
                                         "Für alle Bak-Dateien des Ordners: "
                                         "knappwerk-cli restore --folder %1"),
                       {ShellWord(operand)}};
      }
      throw NamedPathError{{QT_TRANSLATE_NOOP("Cli", "%1 ist ein Ordner, keine Datei."), {operand}},
                           way_out};
    }
  }
}

// The settings file named with --settings, else knappwerk.ini beside the program,
// which the window shares.
SettingsFile SettingsFor(const Arguments& args, Disk& disk, const Folder& start) {
  if (args.settings) return SettingsFile(disk, start, *args.settings);
  return SettingsFile(disk, disk.OpenFolder(SplitPath(ExecutablePath()).folder), "knappwerk.ini");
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

// Both reads of the thorough pass over the file `path` (taken from `start`), whose
// style sheets are read relative to its folder, or over standard input (`path`
// empty), which is first copied to a scratch file to be read twice and lies in no
// folder: no style sheets are beside it.
void FilterThoroughly(Disk& disk, const Folder& start, const std::string& path, ByteSource& input,
                      ByteSink& sink) {
  const FilterKernel kernel = BestFilterKernel();
  int error = 0;
  if (!path.empty()) {
    std::optional<File> page = disk.OpenExclusive(start, path, &error);
    if (!page) throw PlatformError(Problem{Problem::Kind::kCannotOpen, error, path, {}});
    const Folder beside = disk.OpenFolder(start, SplitPath(path).folder);
    CompactThoroughly(disk, *page, SheetsOnDisk(disk, beside), sink, kernel);
    return;
  }
  const Folder temp = disk.OpenFolder(start, std::filesystem::temp_directory_path().string());
  std::optional<ScratchFile> copy = disk.CreateScratch(temp, &error);
  if (!copy) ThrowSystemError(error);
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<char> block(kBlock);
  while (size_t got = input.Read(block.data(), kBlock))
    disk.Write(copy->Contents(), block.data(), got);
  disk.Rewind(copy->Contents());
  const SheetReader none = [](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  };
  CompactThoroughly(disk, copy->Contents(), none, sink, kernel);
}

int RunFilter(const Arguments& args, Disk& disk, const Folder& start) {
  const bool space = !args.space.has_value() || *args.space;
  const bool from_file = !args.operands.empty() && args.operands[0] != "-";
  StandardStream standard_input(0);
  StandardStream standard_output(1);
  DiskSource input(disk, standard_input.Get());
  DiskSink output(disk, standard_output.Get());
  if (args.thorough.value_or(false)) {
    FilterThoroughly(disk, start, from_file ? args.operands[0] : std::string(), input, output);
    return 0;
  }
  std::optional<File> opened;
  std::optional<DiskSource> from;
  if (from_file) {
    int error = 0;
    opened = disk.OpenExclusive(start, args.operands[0], &error);
    if (!opened) {
      throw PlatformError(Problem{Problem::Kind::kCannotOpen, error, args.operands[0], {}});
    }
    from.emplace(disk, *opened);
  }
  FilterStream().Compact(from ? static_cast<ByteSource&>(*from) : input, output,
                         {.Space = space, .kernel = BestFilterKernel()});
  return 0;
}

// The named files of one folder, as one compaction run or restore gets them, with
// each name as the user gave it.
struct FolderGroup {
  Folder folder;
  std::vector<std::string> names;
  std::unordered_map<std::string, std::string> given;  // each name as the user gave it
};

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Groups the named files (taken from `start`) by their folder in order of first
// appearance; each folder is opened once and shown as the system reports it.
std::vector<FolderGroup> GroupByFolder(Disk& disk, const Folder& start,
                                       const std::vector<std::string>& paths) {
  std::vector<FolderGroup> groups;
  std::map<std::string, std::string> resolved;
  std::map<std::string, size_t> group_of;
  for (const std::string& path : paths) {
    auto [folder_text, name] = SplitPath(path);
    auto known = resolved.find(folder_text);
    std::optional<Folder> opened;
    if (known == resolved.end()) {
      opened = disk.OpenFolder(start, folder_text);
      known = resolved.emplace(folder_text, opened->Path()).first;
    }
    auto [at, added] = group_of.emplace(known->second, groups.size());
    if (added) groups.push_back({std::move(*opened), {}, {}});
    FolderGroup& group = groups[at->second];
    // The file list never holds a name twice; neither does a run.
    if (group.given.emplace(name, path).second) group.names.push_back(name);
  }
  return groups;
}

// The folder's HTML files as the file list shows them under "HTML-Dateien", then,
// with `recursive`, each subfolder the same way, depth first, hidden ones skipped.
// `given` is the folder as the user named it.
void CollectFolder(Disk& disk, const Folder& folder, const std::string& given, bool recursive,
                   std::set<std::string>& visited, std::vector<FolderGroup>& groups) {
  // A symbolic link back up the tree would otherwise lead round in circles.
  if (!visited.insert(folder.Path()).second) return;
  FolderGroup group{folder, {}, {}};
  group.names = ListFiles(disk, folder, kHtmlMask);
  for (const std::string& name : group.names) group.given.emplace(name, JoinPath(given, name));
  const std::vector<std::string> subfolders =
      recursive ? ListSubfolders(disk, folder) : std::vector<std::string>{};
  groups.push_back(std::move(group));
  for (const std::string& subfolder : subfolders) {
    CollectFolder(disk, disk.OpenFolder(folder, subfolder), JoinPath(given, subfolder), recursive,
                  visited, groups);
  }
}

OptionFlags RunOptions(const Arguments& args, const SettingsFile& settings) {
  OptionFlags options;
  options.Bak = args.backup.value_or(settings.ReadFlag("Options", "Bak", true));
  options.DelBak = args.overwrite_backups || settings.ReadFlag("Options", "DelBak", false);
  options.Space = args.space.value_or(settings.ReadFlag("Options", "Space", true));
  options.Thorough = args.thorough.value_or(settings.ReadFlag("Options", "Thorough", false));
  return options;
}

int TotalFiles(const std::vector<FolderGroup>& groups) {
  int total = 0;
  for (const FolderGroup& group : groups) total += static_cast<int>(group.names.size());
  return total;
}

int RunCompact(const Arguments& args, Disk& disk, const Folder& start, SettingsFile& settings,
               const Words& words) {
  std::vector<FolderGroup> groups;
  if (args.folder) {
    std::set<std::string> visited;
    CollectFolder(disk, disk.OpenFolder(start, *args.folder), WithoutTrailingSlashes(*args.folder),
                  args.recursive, visited, groups);
    // Folders without HTML files are passed over quietly, unless none has any.
    std::erase_if(groups, [](const FolderGroup& group) { return group.names.empty(); });
    if (groups.empty()) {
      std::cout << words.NoHtmlFiles() << '\n';
      return 0;
    }
  } else {
    groups = GroupByFolder(disk, start, args.operands);
  }

  const OptionFlags options = RunOptions(args, settings);
  const NumberLocale locale = NumberLocale::FromEnvironment();
  ProgressLine progress(disk, TotalFiles(groups), words);
  TerminalHost host(&progress, words);
  bool first = true;
  for (FolderGroup& group : groups) {
    host.SetFolder(&group.folder, &group.given);
    if (!first) std::cout << '\n';
    first = false;
    RunResult result;
    try {
      result = CompactSelected(host, disk, group.folder, group.names, options, settings, locale,
                               args.jobs);
    } catch (const PlatformError& error) {
      // Named as the user gave it, like every message of the command line.
      Problem problem = error.What();
      if (auto given = group.given.find(problem.file); given != group.given.end())
        problem.file = given->second;
      throw PlatformError(problem);
    }
    // Stopped on the answer Stop: the folders after it are not begun, and the
    // status says that not everything was done.
    if (result.end == CommandEnd::kStopped) return 1;
  }
  return host.AnyLeft() ? 1 : 0;
}

// Every backup of the folder, as the file list shows them under "Bak-Dateien".
std::vector<FolderGroup> FolderBackups(Disk& disk, const Folder& folder, const std::string& given) {
  FolderGroup group{folder, {}, {}};
  group.names = ListFiles(disk, group.folder, kBackupMask);
  for (const std::string& name : group.names) group.given.emplace(name, JoinPath(given, name));
  std::vector<FolderGroup> groups;
  groups.push_back(std::move(group));
  return groups;
}

int RunRestore(const Arguments& args, Disk& disk, const Folder& start, SettingsFile& settings,
               const Words& words) {
  std::vector<FolderGroup> groups = args.folder
                                        ? FolderBackups(disk, disk.OpenFolder(start, *args.folder),
                                                        WithoutTrailingSlashes(*args.folder))
                                        : GroupByFolder(disk, start, args.operands);
  if (args.folder && groups.front().names.empty()) {
    std::cout << words.Tr("Cli", "Dieser Ordner enthält keine Bak-Dateien.") << '\n';
    return 0;
  }
  ProgressLine progress(disk, TotalFiles(groups), words);
  TerminalHost host(&progress, words);
  bool first = true;
  for (FolderGroup& group : groups) {
    host.SetFolder(&group.folder, &group.given);
    if (!first) std::cout << '\n';
    first = false;
    const RestoreResult result = RestoreSelected(host, disk, group.folder, group.names, settings);
    // Stopped on the answer Stop: the folders after it are not begun, and the
    // status says that not everything was done.
    if (result.end == CommandEnd::kStopped) return 1;
  }
  return host.AnyLeft() ? 1 : 0;
}

int RunClean(SettingsFile& settings, Disk& disk, const Words& words) {
  std::cout << words.RecordsRemoved(RemoveStaleBackupRecords(settings, disk)) << '\n';
  return 0;
}

int RunStats(const SettingsFile& settings, const Words& words) {
  const Statistics statistics = ReadStatistics(settings, words.Locale());
  std::cout << words.FilesCompacted(statistics.files) << '\n'
            << words.KilobytesSaved(statistics.kilobytes) << '\n';
  return 0;
}

int Run(int argc, char** argv, const Words& words) {
  Arguments args;
  try {
    args = ParseArguments(argc, argv);
    if (args.help) {
      std::cout << words.Tr("Cli", kUsage);
      return 0;
    }
    CheckArguments(args);
  } catch (const UsageError& error) {
    // The reason, and where to read more, as the usual command-line tools do.
    std::cerr << "knappwerk-cli: " << Say(words, error.reason) << "\n"
              << words.Tr("Cli", "„knappwerk-cli --help“ liefert weitere Informationen.") << "\n";
    return 2;
  }
  // The system's disk, and the folder the command was started in, from which every
  // relative path of the command line is taken.
  LinuxDisk disk;
  const Folder start = disk.OpenStartFolder();
  try {
    CheckNamedFilesAndFolders(disk, start, args);
  } catch (NamedPathError& error) {
    if (error.error != 0) error.message.arguments.push_back(words.System(error.error));
    std::cerr << "knappwerk-cli: " << ErrorBoxText(Say(words, error.message)) << "\n";
    if (error.way_out) std::cerr << Say(words, *error.way_out) << "\n";
    return 1;
  }
  if (args.command == "filter") return RunFilter(args, disk, start);

  SettingsFile settings = SettingsFor(args, disk, start);
  if (args.command == "compact") return RunCompact(args, disk, start, settings, words);
  if (args.command == "restore") return RunRestore(args, disk, start, settings, words);
  if (args.command == "clean") return RunClean(settings, disk, words);
  return RunStats(settings, words);
}

}  // namespace
}  // namespace knappwerk

namespace {

// Writes the message without allocating: after an out-of-memory there may be no
// room left for a stream's buffer.
int Failed(const char* message) {
  std::fputs("knappwerk-cli: ", stderr);
  std::fputs(message, stderr);
  std::fputs("\n", stderr);
  return 1;
}

}  // namespace

// Whatever ends the command ends it with a message and status 1, never an abort.
int main(int argc, char** argv) {
  using namespace knappwerk;
  // A write beyond the file size limit then fails with EFBIG, which the command
  // reports, instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  const Catalogue catalogue(LanguageFromEnvironment());
  try {
    const Words words(catalogue, NumberLocale::FromEnvironment());
    try {
      return Run(argc, argv, words);
    } catch (const PlatformError& error) {
      const Problem& problem = error.What();
      std::cerr << "knappwerk-cli: " << (problem.file.empty() ? "" : problem.file + ": ")
                << ErrorBoxText(words.Say(problem)) << '\n';
      return 1;
    }
  } catch (const std::bad_alloc&) {
    return Failed(catalogue.Find("Cli", QT_TRANSLATE_NOOP("Cli", "Zu wenig Arbeitsspeicher.")));
  } catch (...) {
    return Failed(catalogue.Find("Cli", QT_TRANSLATE_NOOP("Cli", "Unbekannter Fehler.")));
  }
}
