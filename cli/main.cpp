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
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/folder_walk.h"
#include "cli/page_report.h"
#include "cli/terminal_host.h"
#include "core/base/number_format.h"
#include "core/base/platform_error.h"
#include "core/commands/compaction_run.h"
#include "core/commands/restore.h"
#include "core/disk/disk.h"
#include "core/disk/file_names.h"
#include "core/disk/file_system.h"
#include "core/html/thorough_pass.h"
#include "core/passes/compaction_filter.h"
#include "core/settings/backup_records.h"
#include "core/settings/settings_file.h"
#include "core/settings/statistics.h"
#include "words/translator.h"
#include "words/words.h"

namespace knappwerk {
namespace {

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

// The pages of the folders, compacted, or read as a dry run or a check, with what the
// command line prints of them; the status tells whether everything was done, or for
// the check whether every page is compact.
int RunCompact(const Arguments& args, Disk& disk, const Folder& start, SettingsFile& settings,
               const Words& words) {
  std::vector<FolderGroup> groups =
      args.folder
          ? WalkFolder(disk, disk.OpenFolder(start, *args.folder),
                       WithoutTrailingSlashes(*args.folder),
                       {args.include, args.exclude, args.recursive, args.hidden, args.follow_links})
          : GroupByFolder(disk, start, args.operands);
  const bool writes = !args.dry_run && !args.check;
  PageReport report;
  report.kind = args.check     ? PageReport::Kind::kCheck
                : args.dry_run ? PageReport::Kind::kDryRun
                               : PageReport::Kind::kCompact;
  report.options = RunOptions(args, settings);
  report.levels = args.Measure();
  if (groups.empty() && !args.json) {
    std::cout << words.NoHtmlFiles() << '\n';
    return 0;
  }

  ProgressLine progress(disk, TotalFiles(groups), words);
  TerminalHost host(&progress, words);
  // The run's own summary, unless the JSON document stands alone on standard output.
  host.ShowSummaries(writes && !args.json);
  bool first = true;
  for (FolderGroup& group : groups) {
    host.SetFolder(&group.folder, &group.given);
    if (writes && !args.json && !first) std::cout << '\n';
    first = false;
    RunResult result;
    const auto take_pages = [&](RunResult& run) {
      for (PageOutcome& page : run.pages)
        report.pages.push_back({group.given[page.name], std::move(page)});
    };
    try {
      result = writes ? CompactSelected(host, disk, group.folder, group.names, report.options,
                                        settings, words.Locale(), args.jobs, report.levels)
                      : DryRun(host, disk, group.folder, group.names, report.options, args.jobs,
                               report.levels);
    } catch (const PlatformError& error) {
      // The document tells what was done before the error, which follows on standard
      // error.
      if (args.json) {
        if (std::optional<RunResult> run = host.TakeLastRun()) take_pages(*run);
        report.end = CommandEnd::kFailed;
        progress.Clear();
        PrintJson(std::cout, report, words);
      }
      // Named as the user gave it, like every message of the command line.
      Problem problem = error.What();
      if (auto given = group.given.find(problem.file); given != group.given.end())
        problem.file = given->second;
      throw PlatformError(problem);
    }
    host.TakeLastRun();
    take_pages(result);
    // Stopped on the answer Stop: the folders after it are not begun, and the
    // status says that not everything was done.
    if (result.end != CommandEnd::kComplete) {
      report.end = result.end;
      break;
    }
  }
  progress.Clear();

  if (args.json) {
    PrintJson(std::cout, report, words);
  } else if (args.dry_run) {
    PrintTable(std::cout, report, words);
  } else if (args.check) {
    PrintWouldChange(std::cout, report, words);
  }
  if (writes) return report.end != CommandEnd::kComplete || host.AnyLeft() ? 1 : 0;
  // A page that could not be read fails the dry run and the check; links and what is
  // no regular file are left by every run, and are only told.
  bool unread = false;
  for (const ReportedPage& page : report.pages) {
    if (!page.outcome.left) continue;
    if (page.outcome.left->reason == LeftFile::Reason::kFailed) unread = true;
    if (args.check || args.json)
      std::cerr << "knappwerk-cli: " << page.path << ": "
                << words.Why(Command::kCompact, *page.outcome.left) << '\n';
  }
  if (args.check && report.Changed() > 0) return 1;
  return unread ? 1 : 0;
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
    args = ParseArguments(argc, argv, DefaultJobs());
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
