/*
 * Turns the command line into an Arguments value in two steps. ParseArguments reads the words from
 * left to right and stores values without asking whether an option suits the command;
 * CheckArguments then tests the whole against the command, using the option names collected in
 * `given`. Both report a mistake by throwing a UsageError that holds an untranslated German text
 * and its arguments, which Say can translate and fill in. "--help" belongs to no command's allowed
 * options, so CheckArguments throws when it was given, and a caller has to deal with `help`
 * between the two steps.
 */
#include "cli/arguments.h"

#include <map>

#include "core/disk/file_names.h"

namespace knappwerk {

// The German text is also the key under which Qt finds the translation, so any change to it needs
// the translations changed too. A new option has to be added here, in ParseArguments and in the
// table of CheckArguments.
const char kUsage[] = QT_TRANSLATE_NOOP(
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
    "  --dry-run                       nichts schreiben, nur zeigen, was der Lauf spart:\n"
    "                                  Byte vorher und nachher, auch nach gzip und brotli\n"
    "  --check                         nichts schreiben, nur die Dateien nennen, die sich\n"
    "                                  ändern würden; Status 1, wenn es welche gibt\n"
    "  --json                          das Ergebnis als JSON auf die Standardausgabe\n"
    "  --levels gzip=N,brotli=N        die Stufen der Kompression (sonst gzip 6, brotli 5)\n"
    "\n"
    "Mit --folder:\n"
    "  --include MUSTER                nur die Dateien, deren Pfad unter dem Ordner passt\n"
    "                                  (wiederholbar; sonst die HTML-Dateien)\n"
    "  --exclude MUSTER                die Dateien und Ordner auslassen, die passen\n"
    "                                  (wiederholbar); * und ? in einem Namen, ** über\n"
    "                                  Ordner hinweg\n"
    "  --hidden                        auch versteckte Dateien und Ordner\n"
    "  --follow-links                  auch symbolische Verknüpfungen auf Ordner im Ordner\n"
    "\n"
    "Für jeden Befehl:\n"
    "  --settings DATEI                diese Ini-Datei statt knappwerk.ini neben dem Programm\n"
    "  --help                          diesen Text zeigen\n");

namespace {

// A whole number from `low` to `high`; nullopt for anything else.
std::optional<int> WholeNumber(const std::string& text, int low, int high) {
  // Six digits at most keep the number at or below 999999, so the sum below cannot overflow an
  // int. Leading zeros count as digits: "0000001" is refused.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "42" the number goes from 0 to 4 and then to 42. Signs and spaces have already been
    // turned away as non-digits.
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return std::nullopt;
  return number;
}

// The number of files compacted at once: a whole number from 1 on.
int ParseJobs(const std::string& text) {
  const std::optional<int> jobs = WholeNumber(text, 1, 10000);
  if (!jobs) throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--jobs verlangt eine Zahl ab 1")}};
  return *jobs;
}

// "gzip=9,brotli=11", either or both; the other keeps its level.
CompressionLevels ParseLevels(const std::string& text) {
  CompressionLevels levels;
  const UsageError wrong{{QT_TRANSLATE_NOOP(
      "Cli",
      "--levels verlangt gzip=N (1 bis 9) und/oder brotli=N (0 bis 11), etwa gzip=9,brotli=11")}};
  size_t at = 0;
  std::set<std::string> named;
  // The "<=" lets an empty last part be seen. "gzip=9," has 7 characters, so after the comma `at`
  // is 7, the part is empty, has no "=" and is refused. Empty text fails the same way. For
  // "gzip=9" `at` becomes 7 with a size of 6, and the loop ends.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    const size_t equals = part.find('=');
    if (equals == std::string::npos) throw wrong;
    const std::string name = part.substr(0, equals);
    const std::string value = part.substr(equals + 1);
    // A name given twice, as in "gzip=1,gzip=9", is an error; neither value wins.
    if (!named.insert(name).second) throw wrong;
    // Stays empty for an unknown name as well as for a level out of range, so the one test below
    // catches both.
    std::optional<int> level;
    if (name == "gzip") {
      level = WholeNumber(value, 1, 9);
      if (level) levels.gzip = *level;
    } else if (name == "brotli") {
      level = WholeNumber(value, 0, 11);
      if (level) levels.brotli = *level;
    }
    if (!level) throw wrong;
    at = comma + 1;
  }
  return levels;
}

PathGlob ParseGlob(const std::string& option, const std::string& text) {
  PathGlob::Error error{};
  if (std::optional<PathGlob> glob = PathGlob::Parse(text, &error)) return *glob;
  // The switch has no default, so a new PathGlob::Error needs a case here; without one, `why`
  // would reach the UsageError as null.
  const char* why = nullptr;
  switch (error) {
    case PathGlob::Error::kEmpty:
      why = QT_TRANSLATE_NOOP("Cli", "%1: leeres Muster");
      break;
    case PathGlob::Error::kUnclosedSet:
      why = QT_TRANSLATE_NOOP("Cli", "%1 %2: „[“ ohne „]“");
      break;
    case PathGlob::Error::kStarsInName:
      why = QT_TRANSLATE_NOOP("Cli", "%1 %2: „**“ nur als ganzer Name zwischen „/“");
      break;
    case PathGlob::Error::kTrailingEscape:
      why = QT_TRANSLATE_NOOP("Cli", "%1 %2: „\\“ am Ende");
      break;
  }
  // %1 is the option and %2 the pattern. The text for an empty pattern has no %2, as there would
  // be nothing to show.
  throw UsageError{{why, {option, text}}};
}

}  // namespace

// Levels given explicitly win. Otherwise a dry run or JSON output measures at the default levels,
// and nullopt means that no compressed sizes are wanted: "--check" alone gives nullopt, "--check
// --levels gzip=9" gives levels.
std::optional<CompressionLevels> Arguments::Measure() const {
  if (levels) return levels;
  if (dry_run || json) return CompressionLevels{};
  return std::nullopt;
}

std::string Say(const Words& words, const Text& text) {
  return Fill(words.Tr("Cli", text.source), text.arguments);
}

Arguments ParseArguments(int argc, char** argv, int jobs) {
  // Each option whose branch below reads *value must be listed here. The listing ensures that
  // `value` is set by then; without it the branch would read an empty optional.
  static const std::set<std::string> kTakesValue = {"--settings", "--folder",  "--jobs",
                                                    "--levels",   "--include", "--exclude"};
  Arguments args;
  // The caller's number is the default and stands unless --jobs replaces it.
  args.jobs = jobs;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" counts as an operand, not as an option, and after "--" so does everything else:
    // "compact -- -x.html" names the file "-x.html".
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      if (args.command.empty() && !options_ended) {
        args.command = arg;
      } else {
        args.operands.push_back(arg);
      }
      continue;
    }
    // Words after "--" are never taken as the command, so it must have been named before.
    if (arg == "--") {
      options_ended = true;
      if (args.command.empty())
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "kein Befehl angegeben")}};
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first "=" only, so "--levels=gzip=9" gives the option "--levels" and the value
    // "gzip=9". The name is then shortened, as the comparisons below and the entries in `given`
    // use it without a value.
    if (auto equals = arg.find('='); equals != std::string::npos && arg.starts_with("--")) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const bool takes_value = kTakesValue.contains(arg);
    if (takes_value && !value) {
      if (i + 1 >= argc)
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 verlangt einen Wert"), {arg}}};
      // Takes the next word as it stands, even one that starts with "-", and steps over it so that
      // it is not read again as an operand.
      value = argv[++i];
    }
    if (!takes_value && value)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 nimmt keinen Wert"), {arg}}};
    // Records the name as well as the value, because the later check needs to know which options
    // were written, not only what they set.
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
      // Of two opposite options the later one wins: "--backup --no-backup" leaves false. The space
      // and thorough pairs work the same way.
      args.backup = arg == "--backup";
    } else if (arg == "--space" || arg == "--no-space") {
      args.space = arg == "--space";
    } else if (arg == "--thorough" || arg == "--no-thorough") {
      args.thorough = arg == "--thorough";
    } else if (arg == "--overwrite-backups") {
      args.overwrite_backups = true;
    } else if (arg == "--dry-run") {
      args.dry_run = true;
    } else if (arg == "--check") {
      args.check = true;
    } else if (arg == "--json") {
      args.json = true;
    } else if (arg == "--levels") {
      args.levels = ParseLevels(*value);
    } else if (arg == "--include") {
      // Include and exclude patterns add up over repeated options, whereas for the options with a
      // single value the last one replaces the earlier ones.
      args.include.push_back(ParseGlob(arg, *value));
    } else if (arg == "--exclude") {
      args.exclude.push_back(ParseGlob(arg, *value));
    } else if (arg == "--hidden") {
      args.hidden = true;
    } else if (arg == "--follow-links") {
      args.follow_links = true;
    } else {
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "unbekannte Option %1"), {arg}}};
    }
  }
  return args;
}

void CheckArguments(const Arguments& args) {
  // The options each command accepts. "--settings" is missing on purpose, since the loop below
  // lets it pass for all commands.
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      {"filter", {"--no-space", "--thorough", "--no-thorough"}},
      {"compact",
       {"--backup", "--no-backup", "--space", "--no-space", "--thorough", "--no-thorough",
        "--overwrite-backups", "--folder", "--recursive", "--jobs", "--dry-run", "--check",
        "--json", "--levels", "--include", "--exclude", "--hidden", "--follow-links"}},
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
  // Has to run before the test for a trailing slash further down, which calls back() on each
  // operand and needs a non-empty string.
  for (const std::string& operand : args.operands) {
    if (operand.empty()) throw UsageError{{QT_TRANSLATE_NOOP("Cli", "leerer Dateiname")}};
  }
  // No operand at all is fine here, as filter then reads standard input.
  if (args.command == "filter" && operands > 1)
    throw UsageError{{QT_TRANSLATE_NOOP("Cli", "filter nimmt höchstens eine Datei")}};
  if (args.command == "compact") {
    // Files come either from a folder or from the operands: both together are refused, and so is
    // neither.
    if (args.folder && operands > 0)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--folder und Dateien zugleich angegeben")}};
    if (!args.folder && operands == 0)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "keine Datei angegeben")}};
    // These options choose files within a folder and would have no effect on files named one by
    // one.
    for (const char* option :
         {"--recursive", "--include", "--exclude", "--hidden", "--follow-links"}) {
      if (!args.folder && args.given.contains(option))
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 nur mit --folder"), {option}}};
    }
    if (args.dry_run && args.check)
      throw UsageError{{QT_TRANSLATE_NOOP("Cli", "--dry-run und --check schließen einander aus")}};
    // Levels matter only where sizes are measured or reported, so a plain compacting run refuses
    // them instead of ignoring them.
    if (args.levels && !args.dry_run && !args.check && !args.json)
      throw UsageError{
          {QT_TRANSLATE_NOOP("Cli", "--levels nur mit --dry-run, --check oder --json")}};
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
    // A restore gives a backup its document's place: any other file given would be
    // taken for a backup and put in the place of a page.
    for (const std::string& operand : args.operands) {
      if (!MatchesMask(SplitPath(operand).name, kBackupMask))
        throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 ist keine Bak-Datei"), {operand}}};
    }
  }
  if ((args.command == "clean" || args.command == "stats") && operands > 0)
    throw UsageError{{QT_TRANSLATE_NOOP("Cli", "%1 nimmt keine Dateien"), {args.command}}};
  // Catches "--settings=" and an empty word after "--settings", both of which count as a given
  // value in ParseArguments.
  if (args.settings && args.settings->empty())
    throw UsageError{{QT_TRANSLATE_NOOP("Cli", "leerer Dateiname")}};
}

}  // namespace knappwerk
