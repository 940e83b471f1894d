/*
 * Checks how a file, a web address or a text file for the editor becomes a program name with an
 * argument list, and how such a request is started. The request tests compare plain values and
 * start nothing. The later tests use a real PATH and real child processes, so they work in a
 * TempFolder, put PATH back through ScopedPath and poll with WaitFor until a file has appeared or
 * no child is left.
 */
#include "core/desktop/shell_requests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/disk/file_system.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

struct ArgumentCase {
  const char* target;
  const char* argument;
};
// A name that starts with a dash gets "./" in front, so "--help" arrives as the file "./--help"
// and not as an option. The same happens where the name would read as an address, as in
// "mailto:x.html". Quotes, blanks, "$" and the lone byte 0xE9 pass through unchanged.
constexpr ArgumentCase kArguments[] = {
    {"index.html", "index.html"},
    {"mit Leerzeichen.html", "mit Leerzeichen.html"},
    {"a\"b'c;d$e`f|g&h.html", "a\"b'c;d$e`f|g&h.html"},
    {"-rf.html", "./-rf.html"},
    {"--help", "./--help"},
    {"a-b.html", "a-b.html"},
    {"caf\xe9.html", "caf\xe9.html"},
    {"mailto:x.html", "./mailto:x.html"},
    {"https:seite.html", "./https:seite.html"},
};

TEST(ShellRequests, OpenHandsTheTargetToXdgOpenAsOneArgument) {
  for (const ArgumentCase& c : kArguments) {
    EXPECT_EQ(OpenRequest(c.target), (ProgramRequest{"xdg-open", {c.argument}})) << c.target;
  }
  // Real addresses must keep their scheme at the very front, so no "./" is added here, and the
  // blanks in the subject do not split the argument.
  for (const char* address :
       {"mailto:info@example.org?subject=Knappwerk Version 1.0", "https://www.example.org/"}) {
    EXPECT_EQ(OpenAddressRequest(address), (ProgramRequest{"xdg-open", {address}})) << address;
  }
}

// The desktop's program for text/plain first, then $VISUAL and $EDITOR in a
// terminal, then a common editor; nothing when none is there.
TEST(ShellRequests, EditorIsTheUsersChoice) {
  struct Case {
    const char* name;
    EditorSources sources;
    // The programs this case pretends are installed; the machine's real PATH plays no part in the
    // result.
    std::set<std::string> on_path;
    std::optional<ProgramRequest> request;
  } cases[] = {
      {"desktop entry with a field code",
       {"kwrite --new %U", false, "vim", "nano"},
       {"kwrite", "xterm", "vim"},
       ProgramRequest{"kwrite", {"--new", "a.txt"}}},
      {"desktop entry without one, quoted",
       {"\"my editor\" -x", false},
       {"my editor"},
       ProgramRequest{"my editor", {"-x", "a.txt"}}},
      {"desktop entry for a terminal",
       {"vim %f", true},
       {"vim", "x-terminal-emulator"},
       ProgramRequest{"x-terminal-emulator", {"-e", "vim", "a.txt"}}},
      {"desktop program missing: $VISUAL",
       {"gone %F", false, "emacs -nw", "nano"},
       {"emacs", "nano", "xterm"},
       ProgramRequest{"xterm", {"-e", "emacs", "-nw", "a.txt"}}},
      {"$EDITOR when $VISUAL is missing",
       {"", false, "nosuch", "nano"},
       {"nano", "x-terminal-emulator", "gedit"},
       ProgramRequest{"x-terminal-emulator", {"-e", "nano", "a.txt"}}},
      {"no terminal: a common editor",
       {"", false, "", "nano"},
       {"nano", "mousepad"},
       ProgramRequest{"mousepad", {"a.txt"}}},
      {"nothing", {"", false, "", "vi"}, {"xdg-open"}, std::nullopt},
  };
  for (Case& c : cases) {
    // The loop variable is a non-const reference because the lookup is put into the case itself,
    // and the lambda reads that same case's set.
    c.sources.on_path = [&](const std::string& program) { return c.on_path.contains(program); };
    EXPECT_EQ(EditorRequest("a.txt", c.sources), c.request) << c.name;
  }
  // A name the program would take for an option stays a file.
  EditorSources sources{"kwrite %f", false};
  sources.on_path = [](const std::string&) { return true; };
  EXPECT_EQ(EditorRequest("-n.txt", sources), (ProgramRequest{"kwrite", {"./-n.txt"}}));
}

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // The value is copied before setenv runs, since the pointer from getenv may no longer be valid
    // once the variable has been changed.
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    // An unset PATH and an empty one are different states, so the variable is removed again if it
    // was not there before.
    if (old_)
      setenv("PATH", old_->c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

TEST(ShellRequests, ProgramOnPathFindsOnlyExecutableFiles) {
  TempFolder folder;
  folder.MakeFolder("bin");
  folder.MakeFolder("bin/folder-tool");
  folder.Write("bin/tool", "#!/bin/true\n");
  folder.Write("bin/plain", "text\n");
  chmod(folder.Path("bin/tool").c_str(), 0755);
  chmod(folder.Path("bin/plain").c_str(), 0644);
  // The first entry does not exist, so the search has to go on past it to reach bin.
  ScopedPath path("/nonexistent-knappwerk:" + folder.Path() + "/bin");
  EXPECT_TRUE(ProgramOnPath("tool"));
  EXPECT_FALSE(ProgramOnPath("plain"));  // root may run it, but it is no program
  EXPECT_FALSE(ProgramOnPath("folder-tool"));
  EXPECT_FALSE(ProgramOnPath("missing"));
  EXPECT_FALSE(ProgramOnPath(""));
}

// Polls up to 1000 times with 10 ms between, so it gives up after about ten seconds at the
// earliest. The last check covers a condition that came true during the final sleep.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// True once no child of this process is left, exited or running.
bool NoChildLeft() {
  // WNOWAIT leaves an exited child uncollected, so this probe cannot do the collecting that the
  // starter is tested for. WNOHANG keeps it from blocking; while a child is still running the call
  // returns 0 and the answer is false.
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// The program starts in the request's folder, where the file it is given lies.
TEST(ShellRequests, StarterPassesArgumentsWithoutAShellAndLeavesNoZombie) {
  TempFolder folder;
  const std::string name = "a b;c$d`e'f\"g*";
  EXPECT_TRUE(SpawningStarter().Start({"touch", {name}, folder.Path()}));
  ASSERT_TRUE(WaitFor([&] { return folder.Exists(name); })) << "touch never created the file";
  EXPECT_TRUE(WaitFor(NoChildLeft)) << "the started program was never collected";
  std::set<std::string> created;
  // Exactly one entry with the whole name shows that nothing split it at the blank or the ";" and
  // nothing expanded the "*".
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    created.insert(entry.path().filename().string());
  EXPECT_EQ(created, std::set<std::string>{name});
}

TEST(ShellRequests, StarterIgnoresAMissingProgram) {
  SpawningStarter().Start({"knappwerk-no-such-program", {"index.html"}});
  SpawningStarter().Start({"/nonexistent-knappwerk/xdg-open", {}});
  // Here the program exists but the folder to start in does not, and Start has to report that. The
  // two calls before it are checked just for leaving no child behind.
  EXPECT_FALSE(SpawningStarter().Start({"touch", {"index.html"}, "/nonexistent-knappwerk"}));
  EXPECT_TRUE(WaitFor(NoChildLeft));
}

}  // namespace
}  // namespace knappwerk
