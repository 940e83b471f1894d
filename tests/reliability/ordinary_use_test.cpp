// Ordinary use at full speed: an editor saves pages while compactions and restores
// of their folder go on in other processes, and swaps pages for symbolic links to
// private files elsewhere. Afterwards the last version saved of every page is in
// its page (as it was saved, or compacted); a page that the editor left as a link is
// still that link; no file outside the folder changed; and the settings file holds
// exactly the records of the backups that exist.
// Bounded in time: a few seconds by default, KNAPPWERK_STRESS_SECONDS for longer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings/settings_file.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

std::chrono::seconds StressSeconds(int fallback) {
  const char* text = std::getenv("KNAPPWERK_STRESS_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : fallback);
}

std::string PageName(int page) { return "p" + std::to_string(page) + ".html"; }

// The bytes of version `version` of page `page`: something to compact, of a size of
// its own.
std::string Version(int page, int version) {
  std::string text = "<ul>\r\n\t<li>Seite " + std::to_string(page) + "</li>\r\n\t<li>Fassung " +
                     std::to_string(version) + "</li>\r\n</ul>\r\n";
  text.append(static_cast<size_t>((page * 131 + (version + 2) * 17) % 400), 'x');
  return text;
}

// What the editor did last to each page, as its journal tells: a version saved, or
// the page made a link (version -1); `actions` counts all it did.
std::map<int, int> LastActions(const std::string& journal, int* actions) {
  std::map<int, int> last;
  std::istringstream lines(ReadFile(journal));
  int page = 0, version = 0;
  *actions = 0;
  while (lines >> page >> version) {
    last[page] = version;
    *actions += version >= 0;
  }
  return last;
}

// The editor, in a process of its own: saves pages in the two ways editors do (a
// new file renamed over the page, or the page rewritten by name), and, with
// `links`, now and then swaps a page for a link to a private file outside the
// folder. Each action is in the journal once it is done.
[[noreturn]] void Edit(const std::string& folder, const std::string& outside, int pages, int saves,
                       bool links, std::chrono::steady_clock::time_point deadline,
                       const std::string& journal, unsigned seed) {
  std::mt19937 random(seed);
  std::ofstream log(journal, std::ios::app);
  int saved_count = 0;
  for (int action = 0; saved_count < saves && std::chrono::steady_clock::now() < deadline;
       ++action) {
    const int page = static_cast<int>(random() % pages);
    const std::string path = folder + "/" + PageName(page);
    const int choice = static_cast<int>(random() % 20);
    if (links && choice == 0) {
      const std::string temp = folder + "/.link" + std::to_string(action);
      std::filesystem::create_symlink(outside + "/private" + std::to_string(page % 3) + ".html",
                                      temp);
      std::filesystem::rename(temp, path);
      log << page << " -1" << std::endl;
      continue;
    }
    const std::string text = Version(page, action);
    bool saved = false;
    if (choice < 12) {
      const std::string temp = folder + "/.save" + std::to_string(action);
      WriteFile(temp, text);
      std::filesystem::rename(temp, path);
      saved = true;
    } else {
      // By name, never through a link: an editor writes the page it shows.
      const int fd =
          open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        saved = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
      }
    }
    if (saved) {
      log << page << " " << action << std::endl;
      ++saved_count;
    }
  }
  _exit(0);
}

// Runs `commands` one after the other, again and again, until the deadline.
[[noreturn]] void Commands(const std::vector<std::vector<std::string>>& commands,
                           const std::string& where, const std::string& output,
                           std::chrono::steady_clock::time_point deadline) {
  int bad = 0;
  for (size_t i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
    const int status = WaitFor(StartCli(commands[i % commands.size()], where, output + ".run"));
    // 0, or 1 for pages left and named; never a crash or a hang.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      ++bad;
      std::ofstream(output, std::ios::app)
          << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status)))
          << " from " << commands[i % commands.size()][0] << ":\n"
          << ReadFile(output + ".run") << "\n";
    }
  }
  _exit(bad == 0 ? 0 : 1);
}

// Everything of a folder tree: each entry's kind and bytes, for a look that nothing
// in it changed.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    tree[path] = entry.is_symlink() ? "link to " + std::filesystem::read_symlink(path).string()
                 : entry.is_regular_file() ? ReadFile(path)
                                           : "<folder>";
  }
  return tree;
}

struct Stress {
  int pages;
  int saves;
  int jobs;
  bool links;                                           // the editor also swaps pages for links
  std::vector<std::vector<std::string>> first, second;  // the two processes' commands
};

// Runs the editor and the two command processes over one folder, then checks it.
void RunStress(const Stress& stress, std::chrono::seconds length) {
  TempFolder temp;
  const std::string folder = temp.Path() + "/site", outside = temp.Path() + "/outside";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(outside);
  for (int i = 0; i < 3; ++i) {
    WriteFile(outside + "/private" + std::to_string(i) + ".html", "<p>\r\n\tprivat</p>\r\n");
    chmod((outside + "/private" + std::to_string(i) + ".html").c_str(), 0600);
  }
  const std::string journal = temp.Path() + "/journal";
  for (int page = 0; page < stress.pages; ++page) {
    WriteFile(folder + "/" + PageName(page), Version(page, -2));
    std::ofstream(journal, std::ios::app) << page << " -2" << std::endl;
  }
  const auto outside_before = Tree(outside);
  const auto deadline = std::chrono::steady_clock::now() + length;
  auto expand = [&](std::vector<std::vector<std::string>> commands) {
    for (auto& command : commands) {
      for (std::string& arg : command) {
        if (arg == "FOLDER") arg = folder;
        if (arg == "SETTINGS") arg = temp.Path() + "/knappwerk.ini";
        if (arg == "JOBS") arg = std::to_string(stress.jobs);
      }
    }
    return commands;
  };
  const auto first = expand(stress.first), second = expand(stress.second);
  std::vector<pid_t> children;
  children.push_back(fork());
  if (children.back() == 0)
    Edit(folder, outside, stress.pages, stress.saves, stress.links, deadline, journal, 29);
  children.push_back(fork());
  if (children.back() == 0) Commands(first, temp.Path(), temp.Path() + "/first.txt", deadline);
  if (!second.empty()) {
    children.push_back(fork());
    if (children.back() == 0) Commands(second, temp.Path(), temp.Path() + "/second.txt", deadline);
  }
  for (pid_t child : children) {
    const int status = WaitFor(child, length + std::chrono::seconds(120));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a command crashed or hung:\n"
        << ReadFile(temp.Path() + "/first.txt") << ReadFile(temp.Path() + "/second.txt");
  }

  int saves = 0;
  for (const auto& [page, version] : LastActions(journal, &saves)) {
    const std::string path = folder + "/" + PageName(page);
    const std::string at = PageName(page) + ", last action " + std::to_string(version);
    if (version == -1) {
      EXPECT_TRUE(std::filesystem::is_symlink(path)) << at << ": the link was replaced";
      continue;
    }
    ASSERT_FALSE(std::filesystem::is_symlink(path)) << at;
    const std::string saved = Version(page, version), now = ReadFile(path);
    const std::string backup =
        folder + "/" + PageName(page).substr(0, PageName(page).size() - 5) + ".bak";
    EXPECT_TRUE(now == saved || now == Compacted(saved, true))
        << at << ": the save is lost; the page holds \"" << now.substr(0, 60) << "\""
        << (Exists(backup) ? ", its backup \"" + ReadFile(backup).substr(0, 60) + "\"" : "");
  }
  EXPECT_EQ(Tree(outside), outside_before) << "a file outside the folder changed";

  LinuxDisk system_disk;
  SettingsFile settings = SettingsAt(system_disk, temp.Path() + "/knappwerk.ini");
  const std::string shown = std::filesystem::canonical(folder).string();
  std::map<std::string, bool> backups;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".~knappwerk-")) << "left behind: " << name;
    if (name.ends_with(".bak")) backups[name] = false;
  }
  for (const auto& [key, value] : settings.ReadSection("Extension")) {
    const std::string name = key.substr(key.rfind('/') + 1);
    EXPECT_TRUE(key == shown + "/" + name && backups.count(name))
        << "a record without backup: " << key;
    backups[name] = true;
  }
  for (const auto& [name, recorded] : backups) EXPECT_TRUE(recorded) << name << " has no record";
  std::printf("[ stress ] %d saves, the last of each page kept; %zu backups\n", saves,
              backups.size());
}

// The target: no save lost while runs go on, on one job and on eight, with backups
// and without.
TEST(OrdinaryUseTest, SavesWhileRunsGoOnAreNeverLost) {
  for (int jobs : {1, 8}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    RunStress({.pages = 40,
               .saves = 1000,
               .jobs = jobs,
               .links = false,
               .first = {{"compact", "--settings", "SETTINGS", "--no-backup", "--jobs", "JOBS",
                          "--folder", "FOLDER"},
                         {"compact", "--settings", "SETTINGS", "--backup", "--overwrite-backups",
                          "--jobs", "JOBS", "--folder", "FOLDER"}},
               .second = {}},
              StressSeconds(4));
  }
}

// Two processes compact, restore and clean one folder while the editor saves and
// swaps pages for links.
TEST(OrdinaryUseTest, TwoProcessesAndAnEditorOnOneFolder) {
  RunStress({.pages = 60,
             .saves = 1 << 30,
             .jobs = 4,
             .links = true,
             .first = {{"compact", "--settings", "SETTINGS", "--backup", "--jobs", "JOBS",
                        "--folder", "FOLDER"},
                       {"restore", "--settings", "SETTINGS", "--folder", "FOLDER"},
                       {"compact", "--settings", "SETTINGS", "--no-backup", "--folder", "FOLDER"}},
             .second = {{"restore", "--settings", "SETTINGS", "--folder", "FOLDER"},
                        {"compact", "--settings", "SETTINGS", "--backup", "--overwrite-backups",
                         "--jobs", "8", "--folder", "FOLDER"},
                        {"clean", "--settings", "SETTINGS"}}},
            StressSeconds(6));
}

}  // namespace
}  // namespace knappwerk::reliability
