// Runs the built knappwerk-cli as a user would: in a temporary folder, with a
// temporary settings file, without a terminal or on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/number_format.h"
#include "core/commands/compaction_run.h"
#include "core/commands/restore.h"
#include "core/disk/file_names.h"
#include "core/disk/file_system.h"
#include "core/passes/compaction_filter.h"
#include "core/settings/settings_file.h"
#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"
#include "tests/core/fake_host.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

// The two commands run as separate processes, so everything the restore knows comes from the
// backups and the settings file that the first one left behind.
TEST_F(CliTest, CompactThenRestoreGivesBackEveryByte) {
  // The fixed seed gives the same 3000 bytes in every run. The cast keeps the low eight bits of
  // each number, so zero bytes, line ends and bytes above 0x7F can all occur.
  std::mt19937 random(7);
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(random());
  const std::map<std::string, std::string> originals = {
      {"page.html", kPage},
      {"old.htm", "<p>\t\t</p>\n\n<br> <br>\n"},
      {"server.HTM", "<!--#include virtual=\"x\" -->\n\t<b> </b>"},
      {"empty.html", ""},
      {"bytes.html", binary},
      {"web/deep/index.html", std::string(kPage) + "\xC3\xA4\xFF\n"},
      {"web/deep/notes.htm", "a\tb\r\nc"},
  };
  temp_.MakeFolder("web/deep");
  std::vector<std::string> compact = {"compact", settings_arg_, "--backup"};
  std::vector<std::string> restore = {"restore", settings_arg_};
  // The map hands out its names sorted, so the five pages at the top come before the two in
  // web/deep. Both argument lists are therefore grouped by folder, which the two summaries
  // expected below rely on.
  for (const auto& [name, text] : originals) {
    temp_.Write(name, text);
    compact.push_back(name);
    // An empty page is compact already: it is not written, and gets no backup.
    if (!text.empty()) restore.push_back(ChangeExtension(name, ".bak"));
  }
  // Taken before the first command and compared after the second, so a stray file left anywhere
  // under web would show as well as a changed byte.
  const auto before = Snapshot(temp_.Path("web"));

  Outcome compacted = RunCli(compact);
  ASSERT_EQ(compacted.status, 0) << compacted.err;
  EXPECT_EQ(compacted.err, "");
  for (const auto& [name, text] : originals) {
    // The expected text comes from the core's own passes called in this process. The test thus
    // holds the program to those functions, not to a text written out here.
    EXPECT_EQ(temp_.Read(name), Compacted(text)) << name;
    if (!text.empty()) {
      EXPECT_EQ(temp_.Read(ChangeExtension(name, ".bak")), text) << name;
    }
  }
  // One run per folder, each with the window's summary, one line per line.
  // The empty page is compact already and counts among them.
  EXPECT_NE(compacted.out.find("5 HTML-Dateien wurden optimiert.\n"
                               "1 davon war schon optimiert und blieb unberührt.\n\nVorher:\t\t"),
            std::string::npos)
      << compacted.out;
  // The second run covers web/deep with its two pages. An empty line separates its summary from
  // the one before.
  EXPECT_NE(compacted.out.find("\n\n2 HTML-Dateien wurden optimiert.\n"), std::string::npos)
      << compacted.out;
  EXPECT_NE(compacted.out.find("\nBak-Datei(n) wurde(n) erstellt.\n"), std::string::npos);
  // The statistics count the six pages compacted, not the one already compact.
  EXPECT_EQ(ReadSettings(settings_, "Statistics", "HTML"), "6");

  Outcome restored = RunCli(restore);
  ASSERT_EQ(restored.status, 0) << restored.err;
  // Four is the five pages at the top less the empty one, which has no backup; two are in
  // web/deep. Each folder again gets its own run and its own line.
  EXPECT_EQ(restored.out,
            "4 Dateien wurden erfolgreich de-bakt.\n\n2 Dateien wurden erfolgreich de-bakt.\n");
  for (const auto& [name, text] : originals) {
    // Reading by the original name checks the extension too: server.bak returns as server.HTM, in
    // capitals, only if the record kept that spelling.
    EXPECT_EQ(temp_.Read(name), text) << name;
    EXPECT_FALSE(temp_.Exists(ChangeExtension(name, ".bak"))) << name;
  }
  EXPECT_EQ(Snapshot(temp_.Path("web")), before);
  // A restored backup takes its record with it, so after a full round trip the section has to be
  // empty.
  EXPECT_TRUE(Settings().ReadRecords("Extension").empty());
}

TEST_F(CliTest, RestoresEveryBackupOfAFolderInOneCommand) {
  const std::map<std::string, std::string> originals = {
      {"web/index.html", kPage}, {"web/old.htm", "<p>\t\t</p>\n"}, {"web/deep/page.html", kPage}};
  temp_.MakeFolder("web/deep");
  for (const auto& [name, text] : originals) temp_.Write(name, text);
  ASSERT_EQ(RunCli({"compact", settings_arg_, "--backup", "--folder", "web", "--recursive"}).status,
            0);
  temp_.Write("web/lonely.bak", "lonely");  // no record: it becomes an .html file

  // The folder was given as "web" when the records were written and is "web/" here. The trailing
  // slash must not change the key under which a record is looked up, or old.htm would come back as
  // old.html.
  Outcome restored = RunCli({"restore", settings_arg_, "--folder", "web/"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  // The three are index, old and lonely; the page in web/deep is not counted.
  EXPECT_EQ(restored.out, "3 Dateien wurden erfolgreich de-bakt.\n");
  EXPECT_EQ(temp_.Read("web/index.html"), kPage);
  EXPECT_EQ(temp_.Read("web/old.htm"), "<p>\t\t</p>\n");
  EXPECT_EQ(temp_.Read("web/lonely.html"), "lonely");
  EXPECT_FALSE(temp_.Exists("web/index.bak"));
  // Only the folder itself: the subfolder keeps its backup and its record.
  EXPECT_EQ(temp_.Read("web/deep/page.bak"), kPage);
  EXPECT_EQ(Settings().ReadRecords("Extension").size(), 1u);

  // The folder now holds no backup directly, though web/deep still has one. Having nothing to
  // restore is told on standard output and is not an error.
  Outcome none = RunCli({"restore", settings_arg_, "--folder", "web"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "Dieser Ordner enthält keine Bak-Dateien.\n");
}

TEST_F(CliTest, WritesAndReadsTheWindowsBackupRecords) {
  temp_.Write("page.htm", kPage);
  temp_.MakeFolder("sub");
  temp_.Write("sub/start.html", kPage);
  // No backup option is given and the settings file does not exist yet, so the records checked
  // next also show that backups are on by default.
  ASSERT_EQ(RunCli({"compact", settings_arg_, "page.htm", "sub/start.html"}).status, 0);
  // The key the window forms: the shown folder, "/" and the backup's name.
  EXPECT_EQ(ReadSettings(settings_, "Extension", JoinPath(folder_, "page.bak")), ".htm");
  EXPECT_EQ(ReadSettings(settings_, "Extension", JoinPath(folder_ + "/sub", "start.bak")), ".html");

  // Records as the window writes them: the restore must follow them, and a backup
  // without a record becomes ".html".
  SettingsFile window = Settings();
  // This replaces the ".htm" that the compaction recorded. The backup's own name says nothing
  // about the extension, so page.shtm can only come from this entry.
  window.WriteText("Extension", JoinPath(folder_, "page.bak"), ".shtm");
  temp_.Write("lonely.bak", "lonely");
  Outcome restored = RunCli({"restore", settings_arg_, "page.bak", "sub/start.bak", "lonely.bak"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(temp_.Read("page.shtm"), kPage);
  // The backup takes the place of the document its record names, and nothing else's.
  EXPECT_EQ(temp_.Read("page.htm"), Compacted(kPage));
  EXPECT_EQ(temp_.Read("sub/start.html"), kPage);
  EXPECT_EQ(temp_.Read("lonely.html"), "lonely");
  // The record is dropped even though the backup went to another name than the page it was made
  // from.
  EXPECT_EQ(ReadSettings(settings_, "Extension", JoinPath(folder_, "page.bak")), "<missing>");
}

TEST_F(CliTest, RestoresWhatTheWindowsRunBackedUpAndTheOtherWayRound) {
  // The window runs the same core calls over its file list in the shown folder.
  temp_.Write("window.htm", kPage);
  temp_.Write("cli.html", kPage);
  FakeHost window(disk_, temp_, settings_);
  window.ListFiles("*.htm");
  window.SelectAll();
  window.Compact(NumberLocale::English());
  ASSERT_EQ(temp_.Read("window.bak"), kPage);
  Outcome restored = RunCli({"restore", settings_arg_, "window.bak"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(temp_.Read("window.htm"), kPage);
  // Without the window's record the backup would have become window.html, so its absence shows
  // that the record was found.
  EXPECT_FALSE(temp_.Exists("window.html"));

  ASSERT_EQ(RunCli({"compact", settings_arg_, "--backup", "cli.html"}).status, 0);
  // The list has to be filled again, because cli.bak was made after the first listing. It is the
  // only backup left, as window.bak has been restored, hence the count of 1.
  window.ListFiles("*.bak");
  window.SelectAll();
  EXPECT_EQ(window.RestoreCount(), 1);
  EXPECT_EQ(temp_.Read("cli.html"), kPage);
  EXPECT_TRUE(Settings().ReadRecords("Extension").empty());
  // Both sides added to the one set of statistics.
  EXPECT_EQ(ReadSettings(settings_, "Statistics", "HTML"), "2");
}

// Replacing an older backup loses it for good, so without a terminal it is kept unless the option
// says otherwise. With a terminal, only an explicit yes replaces it.
TEST_F(CliTest, AsksBeforeReplacingABackupOnlyOnATerminal) {
  struct Case {
    const char* how;
    bool terminal;
    const char* answer;
    std::vector<std::string> options;
    bool replaced;
  };
  const Case cases[] = {
      {"terminal, answer j", true, "j", {}, true},
      {"terminal, answer n", true, "n", {}, false},
      {"terminal, empty answer", true, "", {}, false},
      {"no terminal", false, "", {}, false},
      {"no terminal, --overwrite-backups", false, "", {"--overwrite-backups"}, true},
  };
  // Both files are written anew for each case. The previous case left page.html compact, and a
  // page that is already compact gets no backup, so no question would come up.
  for (const Case& c : cases) {
    temp_.Write("page.html", kPage);
    temp_.Write("page.bak", "older backup");
    std::vector<std::string> args = {"compact", settings_arg_, "--backup"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("page.html");
    // An empty answer still sends the Return, which picks the default No. In the cases without a
    // terminal the answer is not used.
    Outcome outcome = c.terminal ? RunOnTerminal(args, c.answer) : RunCli(args);
    EXPECT_EQ(outcome.status, 0) << c.how << ": " << outcome.err;
    const bool asked = outcome.err.find(
                           "Soll die bereits vorhandene Bak-Datei von »page.html« überschrieben "
                           "werden? [j/N/a/k/s]") != std::string::npos;
    // The question must be absent without a terminal, also when the backup is kept: nobody could
    // answer it there.
    EXPECT_EQ(asked, c.terminal) << c.how << ": " << outcome.err;
    EXPECT_EQ(temp_.Read("page.bak"), c.replaced ? kPage : "older backup") << c.how;
    // Declining the new backup does not spare the page: it is compacted in every case, and the
    // status stays 0.
    EXPECT_EQ(temp_.Read("page.html"), Compacted(kPage)) << c.how;
    // A pseudo-terminal carries both outputs in one stream, which the runner collects in err. It
    // also turns "\n" into "\r\n", so the texts searched for here stay within one line.
    const std::string& summary = c.terminal ? outcome.err : outcome.out;
    EXPECT_NE(summary.find("1 HTML-Datei wurde optimiert."), std::string::npos)
        << c.how << ": " << summary;
    if (!c.terminal) {
      EXPECT_EQ(outcome.err, "") << c.how;
    }
  }
}

TEST_F(CliTest, FolderRunsOverTheTreeSkippingHiddenNames) {
  // The names cover an extension in capitals, two levels of subfolders and a second branch, z,
  // that is reached after the first.
  const std::vector<std::string> compacted = {"tree/a.html", "tree/b.SHTML", "tree/sub/c.htm",
                                              "tree/sub/deeper/d.html", "tree/z/e.html"};
  // One name has another extension, one lies in a hidden folder and one is hidden itself. The last
  // has a visible name in a visible folder, but a hidden folder above it must keep the walk out.
  const std::vector<std::string> untouched = {"tree/notes.txt", "tree/.hidden/f.html",
                                              "tree/sub/.g.html", "tree/sub/.deep/deeper/h.html"};
  for (const std::string& name : compacted) {
    temp_.MakeFolder(SplitPath(name).folder);
    temp_.Write(name, kPage);
  }
  for (const std::string& name : untouched) {
    temp_.MakeFolder(SplitPath(name).folder);
    temp_.Write(name, kPage);
  }
  temp_.MakeFolder("tree/empty");

  Outcome flat = RunCli({"compact", settings_arg_, "--folder", "tree"});
  ASSERT_EQ(flat.status, 0) << flat.err;
  EXPECT_EQ(temp_.Read("tree/a.html"), Compacted(kPage));
  EXPECT_EQ(temp_.Read("tree/sub/c.htm"), kPage) << "a subfolder without --recursive";

  // This also tries the "--folder=" spelling. Backups are off here, so that the missing
  // tree/sub/c.bak below shows the option at work in a subfolder.
  Outcome deep = RunCli({"compact", settings_arg_, "--no-backup", "--folder=tree", "--recursive"});
  ASSERT_EQ(deep.status, 0) << deep.err;
  for (const std::string& name : compacted) EXPECT_EQ(temp_.Read(name), Compacted(kPage)) << name;
  for (const std::string& name : untouched) EXPECT_EQ(temp_.Read(name), kPage) << name;
  EXPECT_FALSE(temp_.Exists("tree/sub/c.bak"));
  // Depth first: tree, tree/sub, tree/sub/deeper, tree/z; folders without HTML files
  // get no run of their own.
  EXPECT_EQ(deep.out.find("2 HTML-Dateien wurden optimiert."), 0u) << deep.out;
  size_t runs = 0;
  // Only the singular form is counted: "wurden optimiert." of the two pages in tree does not
  // match. The three hits are tree/sub, tree/sub/deeper and tree/z with one page each. The step of
  // one after a hit keeps the search from finding it again.
  for (size_t at = 0; (at = deep.out.find("wurde optimiert.", at)) != std::string::npos; ++at)
    ++runs;
  EXPECT_EQ(runs, 3u) << deep.out;

  // An empty tree is answered once for the whole command, with status 0.
  Outcome none = RunCli({"compact", settings_arg_, "--folder", "tree/empty", "--recursive"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "Dieser Ordner enthält keine HTML-Dateien.\n");
}

TEST_F(CliTest, ReadOnlyFileEndsTheRunWithNothingChanged) {
  temp_.Write("a.html", kPage);
  temp_.Write("b.html", kPage);
  chmod(temp_.Path("b.html").c_str(), 0444);
  // The snapshot spans the whole test folder, with the settings folder in it. A backup, a record
  // or a changed statistic would make it differ.
  const auto before = Snapshot(temp_.Path());
  // The writable page comes first, so it stays unchanged only if all the files are checked before
  // the first is written.
  Outcome outcome = RunCli({"compact", settings_arg_, "a.html", "./b.html"});
  EXPECT_EQ(outcome.status, 1);
  // Named as it was given.
  EXPECT_EQ(outcome.err, "knappwerk-cli: ./b.html: Dateizugriff verweigert.\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(Snapshot(temp_.Path()), before);
}

TEST_F(CliTest, ItemThatCannotBeReplacedGivesStatusOne) {
  // The backup of ".page.html" is hidden, so it is never deleted to make room, and
  // the compacted file cannot take the item's place.
  temp_.Write(".page.html", kPage);
  temp_.Write(".page.bak", "older backup");
  // Told with the name as it was given.
  Outcome outcome = RunCli({"compact", settings_arg_, "--overwrite-backups", "./.page.html"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "knappwerk-cli: Datei ./.page.html konnte nicht ersetzt werden.\n");
  // Only the first line is compared. The failed page is not counted, and the count of 0 takes the
  // singular form.
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), "0 HTML-Datei wurde optimiert.");
  // No working file may stay behind when the replacement fails.
  EXPECT_FALSE(temp_.Exists("~~~~~~~2.html"));
  EXPECT_EQ(temp_.Read(".page.html"), kPage);
  EXPECT_EQ(temp_.Read(".page.bak"), "older backup");

  // Only that item: one compacted after it is not reported.
  temp_.Write("ok.html", kPage);
  // The failing page is named first, so ok.html is compacted only if the run goes on after the
  // failure. The status of the whole command remains 1.
  outcome = RunCli({"compact", settings_arg_, "--overwrite-backups", ".page.html", "ok.html"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.find("ok.html"), std::string::npos) << outcome.err;
  EXPECT_EQ(temp_.Read("ok.html"), Compacted(kPage));
}

TEST_F(CliTest, BackupThatCannotBeRestoredGivesStatusOne) {
  // A folder took the document's name: the backup cannot take it back.
  temp_.Write("page.shtml", kPage);
  ASSERT_EQ(RunCli({"compact", settings_arg_, "--backup", "page.shtml"}).status, 0);
  // The compacted page makes way for a folder of the same name, which a file cannot replace.
  std::filesystem::remove(temp_.Path("page.shtml"));
  temp_.MakeFolder("page.shtml");
  Outcome outcome = RunCli({"restore", settings_arg_, "page.bak"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "0 Datei wurde erfolgreich de-bakt.\n");
  EXPECT_EQ(outcome.err, "knappwerk-cli: page.bak wurde nicht zurückgeholt.\n");
  // The backup and its record both stay after a failure, so the same command can succeed once the
  // folder is out of the way.
  EXPECT_EQ(temp_.Read("page.bak"), kPage);
  EXPECT_EQ(ReadSettings(settings_, "Extension", JoinPath(folder_, "page.bak")), ".shtml");
}

TEST_F(CliTest, RestoreOfAMissingBackupDeletesNothing) {
  temp_.Write("page.html", kPage);
  temp_.Write("page.htm", kPage);
  temp_.Write("other.bak", "backup");
  // The backup that exists is named first and must still be there afterwards: all names are
  // checked before any is restored. Since restoring puts the backup in the document's place, a
  // missing page.bak must cost neither page.html nor page.htm.
  Outcome outcome = RunCli({"restore", settings_arg_, "other.bak", "page.bak"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "knappwerk-cli: page.bak: Datei nicht gefunden.\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(temp_.Read("page.html"), kPage);
  EXPECT_EQ(temp_.Read("page.htm"), kPage);
  EXPECT_EQ(temp_.Read("other.bak"), "backup");
}

TEST_F(CliTest, OptionsComeFromTheSettingsFileAndOverridesAreNotStored) {
  SettingsFile settings = Settings();
  // Both options are stored as off, the opposite of what the program does with no settings, so the
  // first run shows that they are read.
  settings.WriteFlag("Options", "Bak", false);
  settings.WriteFlag("Options", "Space", false);
  const std::string page = "<p>\n</p> <p></p>";
  temp_.Write("a.html", page);
  ASSERT_EQ(RunCli({"compact", settings_arg_, "a.html"}).status, 0);
  EXPECT_EQ(temp_.Read("a.html"), Compacted(page, false));
  EXPECT_FALSE(temp_.Exists("a.bak"));

  temp_.Write("b.html", page);
  // Both switches contradict the stored options, and the command line wins for this run.
  Outcome outcome = RunCli({"compact", settings_arg_, "--backup", "--space", "b.html"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(temp_.Read("b.html"), Compacted(page, true));
  EXPECT_EQ(temp_.Read("b.bak"), page);
  EXPECT_NE(outcome.out.find("\nBak-Datei(n) wurde(n) erstellt.\n"), std::string::npos);
  // The stored flags still read "0", so the switches held for that one run only.
  EXPECT_EQ(ReadSettings(settings_, "Options", "Bak"), "0");
  EXPECT_EQ(ReadSettings(settings_, "Options", "Space"), "0");
  // An option that was never set is not written with its default either.
  EXPECT_EQ(ReadSettings(settings_, "Options", "DelBak"), "<missing>");
}

TEST_F(CliTest, StatsAndCleanShowTheOptionsDialogsTexts) {
  SettingsFile settings = Settings();
  // A count in hexadecimal is accepted: 0x10 is shown as 16.
  settings.WriteText("Statistics", "HTML", "0x10");
  settings.WriteText("Statistics", "kBytes", "1234.125");
  Outcome stats = RunCli({"stats", settings_arg_});
  EXPECT_EQ(stats.status, 0);
  // 1234.125 lies exactly halfway between two results and goes up to 1234.13, where rounding half
  // to even would give 1234.12. The C locale brings no thousands separator.
  EXPECT_EQ(stats.out, "16 Dateien optimiert\n1234.13 kBytes eingespart.\n");

  // An entry that is present but empty differs from a missing one: it is read as a number, fails,
  // and is quoted in the message as ''.
  settings.WriteText("Statistics", "kBytes", "");
  stats = RunCli({"stats", settings_arg_});
  EXPECT_EQ(stats.status, 1);
  EXPECT_EQ(stats.err, "knappwerk-cli: '' ist kein gültiger Fließkommawert.\n");

  temp_.Write("kept.bak", "x");
  // Of the two records only this one names a backup that exists. Cleaning drops the other, hence
  // the count of 1, and must leave this one as it is.
  settings.WriteText("Extension", JoinPath(folder_, "kept.bak"), ".html");
  settings.WriteText("Extension", JoinPath(folder_, "gone.bak"), ".htm");
  Outcome clean = RunCli({"clean", settings_arg_});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "1 Einträge wurden aus der Ini-Datei entfernt.\n");
  EXPECT_EQ(ReadSettings(settings_, "Extension", JoinPath(folder_, "kept.bak")), ".html");
}

TEST_F(CliTest, DefaultSettingsFileIsKnappwerkIniBesideTheProgram) {
  temp_.MakeFolder("bin");
  // The copy keeps the default settings file inside the test's folder; the built program would put
  // it beside itself in the build.
  std::filesystem::copy_file(KNAPPWERK_CLI, temp_.Path("bin/knappwerk-cli"));
  temp_.Write("page.html", kPage);
  // This starts the copy without a settings option and from the folder above it, so a file beside
  // the program differs from one in the current folder.
  Outcome outcome = RunProgram(folder_ + "/bin/knappwerk-cli", {"compact", "page.html"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(
      ReadSettings(folder_ + "/bin/knappwerk.ini", "Extension", JoinPath(folder_, "page.bak")),
      ".html");
  // The name is fixed and not formed from the program's own name.
  EXPECT_FALSE(temp_.Exists("bin/knappwerk-cli.ini"));
}

TEST_F(CliTest, ProgressLineOnlyOnATerminal) {
  std::vector<std::string> args = {"compact", settings_arg_, "--no-backup"};
  for (int i = 0; i < 6; ++i) {
    temp_.Write("p" + std::to_string(i) + ".html", kPage);
    args.push_back("p" + std::to_string(i) + ".html");
  }
  // With backups off no question is expected, so the answer is never typed.
  Outcome terminal = RunOnTerminal(args, "");
  EXPECT_EQ(terminal.status, 0);
  EXPECT_NE(terminal.err.find("0 von 6 Dateien, 0 kB: p0.html"), std::string::npos) << terminal.err;
  // Cleared before the summary, which starts on a clean line.
  EXPECT_NE(terminal.err.find("\r\x1b[K6 HTML-Dateien wurden optimiert."), std::string::npos)
      << terminal.err;

  // The pages are already compact from the run before and still count as six. The summary has to
  // start at the very first byte, with nothing of the progress line before it.
  Outcome plain = RunCli(args);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out.find("6 HTML-Dateien wurden optimiert.\n"), 0u) << plain.out;
}

TEST_F(CliTest, FilterStreamsBothPasses) {
  // Inputs around the 1 MiB block, with the bytes the passes act on spread through.
  std::mt19937 random(11);
  // The array ends in a zero byte that the string literal adds. Taking one off its size, 10 - 1 =
  // 9, limits the index to 0 to 8, so that byte is never drawn.
  const char alphabet[] = "\t\r\n <>ab\x80";
  // The sizes are nothing, one byte, exactly one block of 1048576 bytes, one byte more, and one
  // byte short of three blocks. Tabs, line ends and tag gaps thus also fall on the edges between
  // blocks.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{3} << 20) - 1}) {
    std::string input(size, ' ');
    for (char& c : input) c = alphabet[random() % (sizeof alphabet - 1)];
    temp_.Write("in.html", input);
    Outcome from_file = RunCli({"filter", "in.html"});
    EXPECT_EQ(from_file.status, 0) << size;
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of both texts, as
    // EXPECT_EQ would.
    EXPECT_TRUE(from_file.out == Compacted(input, true)) << "size " << size;
    // Without a file name the filter reads standard input. "--no-space" leaves out the second
    // pass, so each input size is checked both ways.
    Outcome from_input = RunCli({"filter", "--no-space"}, input);
    EXPECT_EQ(from_input.status, 0) << size;
    EXPECT_TRUE(from_input.out == Compacted(input, false)) << "size " << size;
  }
}

// A page whose list items a linked sheet shows inline, beside paragraphs no rule
// touches; its <style> keeps the whitespace of class "code".
constexpr char kStyledPage[] =
    "<link rel=\"stylesheet\" href=\"css/site.css\">\n<style>.code{white-space:pre}</style>\n"
    "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>x</p>\n<p>y</p>\n<div class=\"code\">  k  </div>\n";

TEST_F(CliTest, FilterThoroughReadsTheStyleSheetsBesideTheFile) {
  temp_.MakeFolder("site/css");
  temp_.Write("site/css/site.css", "li { display: inline }");
  temp_.Write("site/page.html", kStyledPage);
  // The command runs one level above site, so "css/site.css" is found only when the link is taken
  // relative to the page's folder, not to the current one.
  Outcome beside = RunCli({"filter", "--thorough", "site/page.html"});
  ASSERT_EQ(beside.status, 0) << beside.err;
  // The line breaks around the list items stay, because the sheet makes them inline. Those between
  // the paragraphs go, and the spaces around "k" stay because of white-space:pre.
  EXPECT_EQ(beside.out,
            "<link rel=\"stylesheet\" href=\"css/site.css\">\n<style>.code{white-space:pre}</style>"
            "<ul>\n<li>a</li>\n<li>b</li>\n</ul><p>x</p><p>y</p><div class=\"code\">  k  </div>");
  // Standard input lies in no folder: the linked sheet is unknown, so whitespace at
  // blocks stays; its own <style> still counts.
  Outcome piped = RunCli({"filter", "--thorough"}, kStyledPage);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, kStyledPage);
  // Of two contradicting switches the last one counts, which leaves the result of the two ordinary
  // passes.
  EXPECT_EQ(RunCli({"filter", "--thorough", "--no-thorough"}, kStyledPage).out,
            Compacted(kStyledPage, true));
}

TEST_F(CliTest, CompactThoroughFromTheOptionOrTheCommandLine) {
  temp_.MakeFolder("css");
  temp_.Write("css/site.css", "li { display: inline }");
  temp_.Write("a.html", kStyledPage);
  // This has to come before the compaction, which overwrites a.html. The filter only writes to its
  // output.
  const std::string expected = RunCli({"filter", "--thorough", "a.html"}).out;
  // If the thorough filter changed nothing, the comparisons below would hold without proving
  // anything.
  ASSERT_NE(expected, kStyledPage);
  Outcome outcome = RunCli({"compact", settings_arg_, "--thorough", "a.html"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(temp_.Read("a.html"), expected);
  EXPECT_EQ(temp_.Read("a.bak"), kStyledPage);
  EXPECT_EQ(ReadSettings(settings_, "Options", "Thorough"), "<missing>");

  // From here on the option is stored as on: b.html follows it without a switch, and c.html shows
  // that "--no-thorough" overrides it.
  Settings().WriteFlag("Options", "Thorough", true);
  temp_.Write("b.html", kStyledPage);
  ASSERT_EQ(RunCli({"compact", settings_arg_, "b.html"}).status, 0);
  EXPECT_EQ(temp_.Read("b.html"), expected);
  temp_.Write("c.html", kStyledPage);
  ASSERT_EQ(RunCli({"compact", settings_arg_, "--no-thorough", "c.html"}).status, 0);
  EXPECT_EQ(temp_.Read("c.html"), Compacted(kStyledPage, true));
}

TEST_F(CliTest, FilterReportsUnreadableInputAndUnwritableOutput) {
  Outcome missing = RunCli({"filter", "missing.html"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "knappwerk-cli: missing.html: Datei nicht gefunden.\n");

  temp_.Write("in.html", kPage);
  // Every write to /dev/full fails with "no space left", which is error 28 on Linux. With exec the
  // program replaces the shell, so the status seen is its own.
  const std::string shell = "exec " + std::string(KNAPPWERK_CLI) + " filter in.html >/dev/full";
  Outcome full = RunProgram("/bin/sh", {"-c", shell});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "knappwerk-cli: I/O-Fehler 28 (kein Platz mehr auf dem Datenträger)\n");
}

TEST_F(CliTest, AMissingFileOrFolderOrOneOfTheWrongKindIsNamedAndNothingIsDone) {
  temp_.Write("page.html", kPage);
  temp_.Write("page.bak", "backup");
  temp_.MakeFolder("library/sub");
  temp_.MakeFolder("folder.bak");
  temp_.MakeFolder("my pages");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Filled only where a folder was given in place of a file to compact or restore, as those
    // commands can take a folder with "--folder".
    std::string way_out = "";  // the line after the message, if any
  };
  // Several cases name a good file first, which must stay untouched because of the bad one after
  // it. A path that leads through a file, such as page.html/x.html, counts as not found. "my
  // pages" is quoted in the advice, so the command shown works in a shell.
  const Case cases[] = {
      {{"compact", "nosuch.html"}, "nosuch.html: Datei nicht gefunden."},
      {{"compact", "page.html", "nodir/page.html"}, "nodir/page.html: Datei nicht gefunden."},
      {{"compact", "page.html/x.html"}, "page.html/x.html: Datei nicht gefunden."},
      {{"compact", "page.html", "library"},
       "library ist ein Ordner, keine Datei.",
       "Für alle HTML-Dateien des Ordners: knappwerk-cli compact --folder library"},
      {{"compact", "my pages"},
       "my pages ist ein Ordner, keine Datei.",
       "Für alle HTML-Dateien des Ordners: knappwerk-cli compact --folder 'my pages'"},
      {{"compact", "--folder", "nosuch"}, "nosuch: Ordner nicht gefunden."},
      {{"compact", "--folder", "library/nosuch", "--recursive"},
       "library/nosuch: Ordner nicht gefunden."},
      {{"compact", "--folder", "page.html"}, "page.html ist eine Datei, kein Ordner."},
      {{"restore", "page.bak", "nosuch.bak"}, "nosuch.bak: Datei nicht gefunden."},
      {{"restore", "folder.bak"},
       "folder.bak ist ein Ordner, keine Datei.",
       "Für alle Bak-Dateien des Ordners: knappwerk-cli restore --folder folder.bak"},
      {{"restore", "--folder", "nosuch"}, "nosuch: Ordner nicht gefunden."},
      {{"filter", "library"}, "library ist ein Ordner, keine Datei."},
  };
  // One snapshot serves all the cases: a change made by any of them would still show after the
  // last.
  const auto before = Snapshot(temp_.Path());
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The settings option goes to the end, so it is also accepted after the file names, and by
    // filter as well.
    args.push_back(settings_arg_);
    Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.status, 1) << c.message;
    EXPECT_EQ(outcome.err,
              "knappwerk-cli: " + c.message + "\n" + (c.way_out.empty() ? "" : c.way_out + "\n"));
    EXPECT_EQ(outcome.out, "") << c.message;
  }
  EXPECT_EQ(Snapshot(temp_.Path()), before);
  EXPECT_FALSE(Exists(settings_));
}

TEST_F(CliTest, RunningOutOfMemoryEndsWithAMessageNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  // With 256 MiB of address space, reading a settings file of 1 GiB cannot get its
  // memory.
  const int fd = open(settings_.c_str(), O_WRONLY | O_CREAT, 0644);
  // Extending the empty file takes up almost no disk space, since its 1 GiB is a hole that reads
  // as zeros.
  ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
  close(fd);
  // prlimit sets the limit on itself and then becomes the program, which inherits it: 268435456
  // bytes are 256 MiB, a quarter of the file's size.
  Outcome outcome = RunProgram("/usr/bin/prlimit",
                               {"--as=268435456", "--", KNAPPWERK_CLI, "stats", settings_arg_});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "knappwerk-cli: Zu wenig Arbeitsspeicher.\n");
  EXPECT_EQ(outcome.out, "");
#endif
}

TEST_F(CliTest, JobsChangeNothingButTheSpeed) {
  std::map<std::string, std::string> outcome;
  // The value serves as the number of jobs, the name of the folder and the name of the settings
  // file, so the two runs share nothing on disk.
  for (const char* jobs : {"1", "3"}) {
    temp_.MakeFolder(jobs);
    // Each page ends in its own number. A result or backup written to the wrong page by parallel
    // work would therefore be noticed.
    for (int i = 0; i < 12; ++i)
      temp_.Write(std::string(jobs) + "/p" + std::to_string(i) + ".html",
                  std::string(kPage) + std::to_string(i));
    Outcome run = RunCli({"compact", "--settings=" + std::string(jobs) + ".ini", "--jobs", jobs,
                          "--backup", "--folder", jobs});
    ASSERT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < 12; ++i) {
      const std::string name = "/p" + std::to_string(i);
      EXPECT_EQ(temp_.Read(jobs + name + ".html"), Compacted(kPage + std::to_string(i)));
      EXPECT_EQ(temp_.Read(jobs + name + ".bak"), kPage + std::to_string(i));
    }
    outcome[jobs] = run.out;
  }
  // The output has to match byte for byte, so it may not depend on the order in which the parallel
  // jobs finish.
  EXPECT_EQ(outcome["1"], outcome["3"]);
}

TEST_F(CliTest, WrongArgumentsGiveStatusTwoTheReasonAndWhereHelpIs) {
  temp_.Write("page.html", kPage);
  // The cases cover a missing or unknown command, missing or surplus names, switches given a
  // value, options without theirs, and options that the command does not take, such as
  // "--recursive" for restore.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"optimise", "page.html"},
      {"compact"},
      {"compact", "--frobnicate", "page.html"},
      {"compact", "--folder"},
      {"compact", "--folder", ".", "page.html"},
      {"compact", "--recursive", "page.html"},
      {"compact", "--backup=1", "page.html"},
      {"filter", "a.html", "b.html"},
      {"filter", "--backup", "page.html"},
      {"restore"},
      {"restore", "page.html"},  // would delete the document to make room
      {"clean", "page.html"},
      {"stats", "--recursive"},
      {"compact", "--settings"},
      {"compact", "--jobs", "0", "page.html"},
      {"compact", "--jobs=x", "page.html"},
      {"compact", "--jobs"},
      {"restore", "--jobs", "2", "page.bak"},
      {"restore", "--folder", ".", "page.bak"},
      {"restore", "--folder", ".", "--recursive"},
  };
  for (const auto& args : cases) {
    // The arguments joined into one text tell which case failed.
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.status, 2) << shown;
    // One line with the reason, one that points at the help; not the help itself.
    const size_t reason_end = outcome.err.find('\n');
    // Stops the test here, as the position is used below to split the two lines.
    ASSERT_NE(reason_end, std::string::npos) << shown;
    EXPECT_TRUE(outcome.err.starts_with("knappwerk-cli: ")) << shown;
    // The first line has to be longer than its prefix of 15 characters, so an empty reason fails.
    EXPECT_GT(reason_end, std::string("knappwerk-cli: ").size()) << shown;
    // Comparing everything after the first line end also rules out a third line.
    EXPECT_EQ(outcome.err.substr(reason_end + 1),
              "„knappwerk-cli --help“ liefert weitere Informationen.\n")
        << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
  EXPECT_EQ(temp_.Read("page.html"), kPage);
  EXPECT_EQ(RunCli({"compact", "--frobnicate", "page.html"}).err,
            "knappwerk-cli: unbekannte Option --frobnicate\n"
            "„knappwerk-cli --help“ liefert weitere Informationen.\n");

  Outcome help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("Aufruf: knappwerk-cli"), 0u);
  // Asking for help wins over the error that compact without a file would otherwise give.
  EXPECT_EQ(RunCli({"compact", "--help"}).out, help.out);
}

}  // namespace
}  // namespace knappwerk

namespace knappwerk {
namespace {

// "a" answers Yes for the rest of the run, "k" No for the rest, "s" stops it there.
TEST_F(CliTest, AnswersForTheRestOfTheRunOnTheTerminal) {
  struct Case {
    const char* answer;
    size_t questions;
    bool replaced;
    // A run stopped by the user is not a success, unlike one where every question was declined.
    int status;
  } cases[] = {{"a", 1, true, 0}, {"k", 1, false, 0}, {"s", 1, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    for (const char* base : {"a", "b", "c"}) {
      temp_.Write(std::string(base) + ".html", kPage);
      temp_.Write(std::string(base) + ".bak", "older backup");
    }
    // The runner types the answer at every question it sees. A single question therefore means
    // that the program itself remembered the answer for the other two pages.
    Outcome outcome = RunOnTerminal(
        {"compact", settings_arg_, "--backup", "a.html", "b.html", "c.html"}, c.answer);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    size_t questions = 0;
    for (size_t at = 0; (at = outcome.err.find("[j/N/a/k/s]", at)) != std::string::npos; ++at)
      ++questions;
    EXPECT_EQ(questions, c.questions) << outcome.err;
    for (const char* base : {"a", "b", "c"}) {
      // After "s" all three backups are still the older ones, that of the page asked about
      // included.
      EXPECT_EQ(temp_.Read(std::string(base) + ".bak"), c.replaced ? kPage : "older backup");
    }
  }
}

// A settings file that cannot be written is an error with status 1 and the message
// naming it, also where the command has done its work on the files; one that is no
// regular file is an error as well, never a wait.
TEST_F(CliTest, ASettingsFileThatCannotBeWrittenOrReadIsAnError) {
  temp_.Write("page.html", kPage);
  ASSERT_EQ(RunCli({"compact", settings_arg_, "--backup", "page.html"}).status, 0);
  ASSERT_EQ(chmod(settings_.c_str(), 0444), 0);
  const std::string message = "nach " + settings_ + " kann nicht geschrieben werden.";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"restore", settings_arg_, "page.bak"},
        std::vector<std::string>{"clean", settings_arg_}}) {
    if (command[0] == "clean")
      std::filesystem::remove(temp_.Path("page.bak"));  // its record is stale
    Outcome outcome = RunCli(command);
    EXPECT_EQ(outcome.status, 1) << command[0];
    // The message is searched for, not compared as a whole, since the command may report other
    // things beside it.
    EXPECT_NE(outcome.err.find(message), std::string::npos) << command[0] << ": " << outcome.err;
    // Cleaning must not announce removed entries when the file could not be written.
    EXPECT_EQ(outcome.out.find("Einträge wurden aus der Ini-Datei entfernt"), std::string::npos);
  }
  ASSERT_EQ(chmod(settings_.c_str(), 0644), 0);
  std::filesystem::remove(settings_);
  // Opening a named pipe for reading waits until someone writes to it, and nobody does here. The
  // program has to look at the kind of file first; otherwise this test would hang, as the runner
  // waits without a time limit.
  ASSERT_EQ(mkfifo(settings_.c_str(), 0644), 0);
  for (const char* command : {"stats", "clean"}) {
    Outcome outcome = RunCli({command, settings_arg_});
    EXPECT_EQ(outcome.status, 1) << command;
    EXPECT_EQ(outcome.err,
              "knappwerk-cli: Die Ini-Datei " + settings_ + " ist keine gewöhnliche Datei.\n")
        << command;
  }
}

// An English-speaking user gets the usage errors, the summary, the questions with
// their letters and the statistics in English; German letters answer as well.
TEST_F(CliTest, SpeaksEnglishToAnEnglishUser) {
  temp_.Write("page.html", kPage);
  EXPECT_EQ(RunCli({"compact"}, "", English()).err,
            "knappwerk-cli: no file given\n\"knappwerk-cli --help\" tells more.\n");
  EXPECT_EQ(RunCli({"--help"}, "", English()).out.find("Usage: knappwerk-cli COMMAND"), 0u);

  Outcome compacted = RunCli({"compact", settings_arg_, "--backup", "page.html"}, "", English());
  ASSERT_EQ(compacted.status, 0) << compacted.err;
  EXPECT_NE(compacted.out.find("1 HTML file was compacted.\n"), std::string::npos) << compacted.out;
  EXPECT_NE(compacted.out.find("Backup file(s) made."), std::string::npos) << compacted.out;
  // The expected saving is worked out from the page itself: sizeof counts the closing zero byte,
  // so 58 - 1 = 57 bytes less the compacted size, divided by 1024.
  EXPECT_EQ(RunCli({"stats", settings_arg_}, "", English()).out,
            "1 files compacted\n" +
                FormatGrouped2(double(sizeof kPage - 1 - Compacted(kPage).size()) / 1024,
                               NumberLocale::English()) +
                " kBytes saved.\n");

  // "l" and "k" both mean No to all, in English and in German, and "y" and "j" both mean Yes.
  struct Case {
    const char* answer;
    bool replaced;
  } cases[] = {{"l", false}, {"k", false}, {"y", true}, {"j", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The pages and the older backups are put back for each letter, since the previous case has
    // compacted the pages and may have replaced the backups.
    for (const char* base : {"a", "b"}) {
      temp_.Write(std::string(base) + ".html", kPage);
      temp_.Write(std::string(base) + ".bak", "older backup");
    }
    Outcome outcome = RunOnTerminal({"compact", settings_arg_, "--backup", "a.html", "b.html"},
                                    c.answer, English());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The legend explains the letters of the English question; the German ones are accepted
    // without being listed.
    EXPECT_NE(outcome.err.find("Answers: y = Yes, n = No (the default), a = Yes to all, "
                               "l = No to all, s = Stop"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("Shall the existing backup file of \"a.html\" be overwritten? "
                               "[y/N/a/l/s]"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(temp_.Read("a.bak"), c.replaced ? kPage : "older backup");
  }
}

}  // namespace
}  // namespace knappwerk
