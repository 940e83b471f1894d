// Awkward names and contents through knappwerk-cli: each one is compacted and then
// restored from its backup, or refused with a clear message, and nothing is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/disk/disk.h"
#include "core/disk/file_system.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

const std::string kDocument = "<ul>\r\n\t<li>eins</li>\r\n\t<li>zwei</li>\r\n</ul>\r\n";
const std::string kCompacted = "<ul><li>eins</li><li>zwei</li></ul>";

std::string BackupName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".bak";
}

struct NameCase {
  const char* what;
  std::string name;
};

TEST(HostileNamesTest, EachNameIsCompactedAndRestored) {
  const std::vector<NameCase> cases = {
      {"blanks", "mit  Leer zeichen .html"},
      {"quotes", "\"zitat\" und 'so'.htm"},
      {"a star", "*.html"},
      {"a question mark", "?.html"},
      {"a bracket", "[a-z].shtml"},
      {"a leading dash", "-rf.html"},
      {"a leading double dash", "--backup.html"},
      {"invalid UTF-8", "\xff\xfe\xc3(.html"},
      {"a backslash and a colon", "a\\b:c.html"},
      {"255 bytes", std::string(250, 'n') + ".html"},
  };
  TempFolder temp;
  const std::string settings = temp.Path() + "/knappwerk.ini";
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = temp.Path() + "/" + std::to_string(&c - cases.data());
    std::filesystem::create_directory(folder);
    // A bystander that a wildcard reading of the name would hit.
    WriteFile(folder + "/bystander.html", kDocument);
    WriteFile(folder + "/bystander.bak", "alt");
    WriteFile(folder + "/" + c.name, kDocument);

    CliResult compact =
        RunCli({"compact", "--settings", settings, "--backup", "--overwrite-backups", "--", c.name},
               folder);
    ASSERT_EQ(compact.exit_code, 0) << compact.output;
    EXPECT_EQ(ReadFile(folder + "/" + c.name), kCompacted);
    EXPECT_EQ(ReadFile(folder + "/" + BackupName(c.name)), kDocument);
    EXPECT_EQ(ReadFile(folder + "/bystander.html"), kDocument);
    EXPECT_EQ(ReadFile(folder + "/bystander.bak"), "alt");

    // Only the compacted file can be in the way of the restore.
    LinuxDisk disk;
    ASSERT_TRUE(disk.Delete(disk.OpenFolder(folder), c.name));
    CliResult restore =
        RunCli({"restore", "--settings", settings, "--", BackupName(c.name)}, folder);
    EXPECT_EQ(restore.exit_code, 0) << restore.output;
    EXPECT_EQ(ReadFile(folder + "/" + c.name), kDocument) << restore.output;
    EXPECT_EQ(Snapshot(folder).size(), 3u);
  }
}

// Names that cannot be handled as asked are refused, and the file stays.
TEST(HostileNamesTest, ANameThatCannotTakeARecordOrABackupLosesNothing) {
  struct Refused {
    const char* what;
    std::string name;
    bool record_written;  // the record comes before the backup, whatever follows
  };
  const std::vector<Refused> cases = {
      // A line end in the backup record would add a line of its own to the settings.
      {"a newline", "zeile\neins.html", false},
      {"a carriage return", "zeile\reins.html", false},
      // 255 bytes without an extension: the backup name would be too long.
      {"255 bytes and no extension", std::string(255, 'n'), true},
  };
  TempFolder temp;
  const std::string settings = temp.Path() + "/knappwerk.ini";
  WriteFile(settings, "[Options]\r\nBak=1\r\n");
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    temp.Write(c.name, kDocument);
    CliResult result =
        RunCli({"compact", "--settings", settings, "--backup", "--overwrite-backups", "--", c.name},
               temp.Path());
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("knappwerk-cli: "), std::string::npos) << result.output;
    EXPECT_EQ(temp.Read(c.name), kDocument) << result.output;
    EXPECT_EQ(ReadFile(settings).starts_with("[Options]\r\nBak=1\r\n[Extension]\r\n"),
              c.record_written)
        << ReadFile(settings);
    WriteFile(settings, "[Options]\r\nBak=1\r\n");
    std::filesystem::remove(temp.Path(c.name));
    std::filesystem::remove(temp.Path("~~~~~~~2.html"));
  }
}

TEST(HostileFilesTest, FoldersLinksAndOddContentsLoseNothing) {
  TempFolder temp;
  const std::string settings = temp.Path() + "/knappwerk.ini";
  std::mt19937 random(5);
  std::string binary(65536, '\0');
  for (char& byte : binary) byte = static_cast<char>(random());

  // A folder whose name ends in ".bak", compacted as a folder.
  temp.MakeFolder("site.bak");
  temp.Write("site.bak/index.html", kDocument);
  CliResult folder_run =
      RunCli({"compact", "--settings", settings, "--backup", "--folder", "site.bak"}, temp.Path());
  EXPECT_EQ(folder_run.exit_code, 0) << folder_run.output;
  EXPECT_EQ(temp.Read("site.bak/index.html"), kCompacted);
  EXPECT_EQ(temp.Read("site.bak/index.bak"), kDocument);

  // A folder in the place of the backup: the item is left alone and reported.
  temp.MakeFolder("page.bak");
  temp.Write("page.html", kDocument);
  temp.Write("binary.html", binary);
  temp.Write("empty.html", "");
  temp.Write("outside.txt", kDocument);
  std::filesystem::create_symlink("outside.txt", temp.Path("link.html"));
  std::filesystem::create_symlink("binary.html", temp.Path("twin.html"));
  CliResult run = RunCli({"compact", "--settings", settings, "--backup", "--overwrite-backups",
                          "binary.html", "empty.html", "link.html", "page.html", "twin.html"},
                         temp.Path());
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("page.html konnte nicht ersetzt werden"), std::string::npos)
      << run.output;
  EXPECT_EQ(temp.Read("page.html"), kDocument);
  LinuxDisk disk;
  EXPECT_TRUE(FolderExists(disk, disk.OpenFolder(temp.Path()), "page.bak"));
  EXPECT_EQ(temp.Read("binary.html"), Compacted(binary, true));
  EXPECT_EQ(temp.Read("binary.bak"), binary);
  EXPECT_EQ(temp.Read("empty.html"), "");
  EXPECT_FALSE(temp.Exists("empty.bak"));  // compact already: not written, no backup
  // A link is never followed: it is left as it is and named, and what it points to
  // stays as it was.
  for (const char* link : {"link.html", "twin.html"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(temp.Path(link))) << link;
    EXPECT_NE(run.output.find(std::string("Datei ") + link +
                              " wurde nicht optimiert: eine symbolische Verknüpfung"),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(temp.Read("outside.txt"), kDocument);
  EXPECT_FALSE(temp.Exists("link.bak"));
  EXPECT_FALSE(temp.Exists("twin.bak"));

  // A dangling link stops the run before anything changes.
  std::filesystem::create_symlink("nowhere.html", temp.Path("dangling.html"));
  const auto before = Snapshot(temp.Path());
  CliResult dangling = RunCli(
      {"compact", "--settings", settings, "--backup", "dangling.html", "page.html"}, temp.Path());
  EXPECT_EQ(dangling.exit_code, 1) << dangling.output;
  EXPECT_NE(dangling.output.find("Datei nicht gefunden"), std::string::npos) << dangling.output;
  EXPECT_EQ(Differences(before, Snapshot(temp.Path())), "");
}

// A file beyond the signed 32-bit range: mostly a hole, so it costs little room
// until the compacted copy is written.
TEST(HostileFilesTest, AFileOfTwoGibibytesIsCompactedWhole) {
  TempFolder temp;
  const std::string head = "<p>\r\n\tgross</p> <p>x</p>";
  const uintmax_t size = (uintmax_t{1} << 31) + 4096;
  temp.Write("big.html", head);
  std::filesystem::resize_file(temp.Path("big.html"), size);
  CliResult run =
      RunCli({"compact", "--settings", "knappwerk.ini", "--backup", "big.html"}, temp.Path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string compacted_head = Compacted(head, true);
  const uintmax_t expected = size - head.size() + compacted_head.size();
  EXPECT_NE(run.output.find("Vorher:\t\t" + std::to_string(size) + " Byte"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Nachher:\t" + std::to_string(expected) + " Byte"), std::string::npos)
      << run.output;
  EXPECT_EQ(std::filesystem::file_size(temp.Path("big.bak")), size);
  ASSERT_EQ(std::filesystem::file_size(temp.Path("big.html")), expected);
  std::ifstream in(temp.Path("big.html"), std::ios::binary);
  std::string start(compacted_head.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, compacted_head);
  // The rest is the hole, zero bytes copied one for one.
  std::vector<char> block(1 << 20);
  uintmax_t zeros = 0;
  bool only_zeros = true;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) only_zeros = only_zeros && block[i] == 0;
    zeros += static_cast<uintmax_t>(in.gcount());
  }
  EXPECT_TRUE(only_zeros);
  EXPECT_EQ(zeros, size - head.size());
}

}  // namespace
}  // namespace knappwerk::reliability

namespace knappwerk::reliability {
namespace {

// Pages to compact, with something to compact in each.
void WritePages(const TempFolder& folder, int count) {
  for (int i = 0; i < count; ++i)
    folder.Write("p" + std::to_string(i) + ".html",
                 "<p>\r\n\tSeite " + std::to_string(i) + "</p>\r\n");
}

void ExpectPagesCompacted(const TempFolder& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(i) + ".html";
    EXPECT_EQ(folder.Read(name), "<p> Seite " + std::to_string(i) + "</p>") << name;
  }
}

// A window of items smaller than the jobs, where the process may open few files: the
// run ends, on whatever the number of workers, and compacts every page.
TEST(ProcessLimitsTest, FewDescriptorsAndManyJobs) {
  TempFolder temp;
  WritePages(temp, 200);
  const CliResult run = RunCli(
      {"compact", "--settings", "k.ini", "--no-backup", "--jobs", "32", "--folder", temp.Path()},
      temp.Path(), RLIM_INFINITY, {{RLIMIT_NOFILE, 150}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  ExpectPagesCompacted(temp, 200);
}

// Threads and their buffers that cannot be had: the run goes on with fewer workers,
// down to none, never an abort.
TEST(ProcessLimitsTest, ThreadsThatCannotBeHad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#else
  for (rlim_t megabytes : {60, 120, 400}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB of address space");
    TempFolder temp;
    WritePages(temp, 300);
    const CliResult run = RunCli(
        {"compact", "--settings", "k.ini", "--backup", "--jobs", "64", "--folder", temp.Path()},
        temp.Path(), RLIM_INFINITY, {{RLIMIT_AS, megabytes << 20}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ExpectPagesCompacted(temp, 300);
  }
#endif
}

}  // namespace
}  // namespace knappwerk::reliability
