/*
 * Builds the command lines that open a file, an address or a text editor, and starts them as
 * separate processes. SystemEditorSources gathers what the desktop and the environment say into a
 * plain struct; EditorRequest chooses from that struct alone and asks its `on_path` function which
 * programs exist. The requests built here leave `folder` empty, so a caller that passes a file
 * name relative to another folder has to set it before SpawningStarter::Start. Arguments stay
 * separate words from the request to the spawned process.
 */
#include "core/desktop/shell_requests.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace knappwerk {
namespace {

// In order of preference: EditorRequest takes the first one that is on PATH.
constexpr const char* kEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite",
                                    "mousepad",          "pluma", "xed",  "featherpad"};

// A started program would take a file name beginning with "-" for an option, and
// xdg-open one holding ":" for an address ("mailto:x.html"); as a path beginning
// with "./" it can only be the file.
std::string AsFileArgument(const std::string& file) {
  return file.starts_with('-') || file.find(':') != std::string::npos ? "./" + file : file;
}

// Links are followed. The regular-file test matters because folders usually carry execute bits
// too.
bool IsExecutableFile(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  constexpr fs::perms kAnyExec =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & kAnyExec) != fs::perms::none;
}

}  // namespace

ProgramRequest OpenRequest(const std::string& file) { return {"xdg-open", {AsFileArgument(file)}}; }

// The address goes in unchanged: AsFileArgument would put "./" before it because of its ":".
ProgramRequest OpenAddressRequest(const std::string& address) { return {"xdg-open", {address}}; }

namespace {

// The words of a desktop entry's Exec line, its field codes for files replaced by
// `file` (appended when it has none) and the others dropped.
std::vector<std::string> ExecWords(const std::string& exec, const std::string& file) {
  // With the file a.txt, `"my app" --new %U` gives {my app, --new, a.txt}, and `kate -b %i` gives
  // {kate, -b, a.txt}: %i is dropped and the file appended. An empty line gives no words, which
  // EditorRequest takes as no program.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false, file_given = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    // A backslash escapes only inside quotes; elsewhere it is an ordinary character.
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      word += exec[++i];
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '%' && i + 1 < exec.size()) {
      // Codes are replaced inside quotes as well. The file's name goes into the current word
      // without being split, so blanks in it do no harm.
      const char code = exec[++i];
      if (code == '%') {
        word += '%';
      } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
        word += file;
        file_given = true;
      }
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  // Empty words come from `""` or from a dropped code that stood alone; passed on, they would
  // reach the program as empty arguments.
  std::erase(words, std::string());
  if (!file_given && !words.empty()) words.push_back(file);
  return words;
}

// Splits at blanks and tabs only; quotes and backslashes have no special meaning here, unlike in
// ExecWords.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    const size_t end = text.find_first_of(" \t", at);
    // For the last word `end` is npos: substr stops at the end of the text, and the next search
    // from npos ends the loop.
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Nothing is returned when neither terminal is on PATH, so that EditorRequest can go on to its
// next choice.
std::optional<ProgramRequest> InTerminal(const std::vector<std::string>& command,
                                         const EditorSources& sources) {
  // Debian's x-terminal-emulator takes "-e" and the command's words, as xterm does.
  for (const char* terminal : {"x-terminal-emulator", "xterm"}) {
    if (!sources.on_path(terminal)) continue;
    ProgramRequest request{terminal, {"-e"}};
    request.arguments.insert(request.arguments.end(), command.begin(), command.end());
    return request;
  }
  return std::nullopt;
}

// The output of a program, run without a shell; empty when it fails.
std::string OutputOf(const std::vector<std::string>& command) {
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes as its
  // standard output stays open.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end has to go before reading, or read would never report the end of the
  // output.
  close(pipe_ends[1]);
  std::string output;
  if (result == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) output.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    // Waits only after the pipe is drained: a program blocked on a full pipe would never exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output.clear();
  }
  close(pipe_ends[0]);
  return output;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

EditorSources SystemEditorSources() {
  EditorSources sources;
  sources.visual = Environment("VISUAL");
  sources.editor = Environment("EDITOR");
  sources.on_path = ProgramOnPath;
  std::string id = OutputOf({"xdg-mime", "query", "default", "text/plain"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  // The id becomes part of a path below, and a slash in it could lead out of the applications
  // folder.
  if (id.empty() || id.find('/') != std::string::npos) return sources;
  // The desktop entry's folders, the user's first (the base directory rules).
  std::string home_data = Environment("XDG_DATA_HOME");
  if (home_data.empty()) home_data = Environment("HOME") + "/.local/share";
  std::string data_dirs = Environment("XDG_DATA_DIRS");
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::vector<std::string> folders = {home_data};
  // Empty parts are skipped: "/a::/b" gives /a and /b. The last part ends at the size, 6, which
  // sets `at` to 7 and ends the loop.
  for (size_t at = 0; at <= data_dirs.size();) {
    const size_t colon = std::min(data_dirs.find(':', at), data_dirs.size());
    if (colon > at) folders.push_back(data_dirs.substr(at, colon - at));
    at = colon + 1;
  }
  for (const std::string& folder : folders) {
    std::ifstream entry(folder + "/applications/" + id);
    if (!entry) continue;
    std::string line;
    bool in_entry = false;
    while (std::getline(entry, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Other groups, such as those of desktop actions, may have Exec lines of their own, which
      // must not replace the main one.
      if (line.starts_with('[')) in_entry = line == "[Desktop Entry]";
      if (!in_entry) continue;
      if (line.starts_with("Exec=")) sources.text_exec = line.substr(5);
      if (line.starts_with("Terminal=")) sources.text_in_terminal = line.substr(9) == "true";
    }
    // The first folder that has the entry decides, even if its entry names no Exec line; later
    // folders are not consulted.
    break;
  }
  return sources;
}

// `on_path` must be set, since calling an empty std::function throws. Each choice that cannot be
// used falls through to the next.
std::optional<ProgramRequest> EditorRequest(const std::string& file, const EditorSources& sources) {
  const std::string argument = AsFileArgument(file);
  const std::vector<std::string> text_program = ExecWords(sources.text_exec, argument);
  if (!text_program.empty() && sources.on_path(text_program[0])) {
    if (!sources.text_in_terminal)
      return ProgramRequest{text_program[0], {text_program.begin() + 1, text_program.end()}};
    // Without a terminal emulator this program is passed over, not started bare.
    if (auto request = InTerminal(text_program, sources)) return request;
  }
  // VISUAL comes before EDITOR, and both run in a terminal: "vim -p" with a.txt becomes xterm -e
  // vim -p a.txt when xterm is the one found.
  for (const std::string& variable : {sources.visual, sources.editor}) {
    std::vector<std::string> command = Words(variable);
    if (command.empty() || !sources.on_path(command[0])) continue;
    command.push_back(argument);
    if (auto request = InTerminal(command, sources)) return request;
  }
  for (const char* editor : kEditors) {
    if (sources.on_path(editor)) return ProgramRequest{editor, {argument}};
  }
  return std::nullopt;
}

bool ProgramOnPath(const std::string& program) {
  if (program.empty()) return false;
  // A name with a slash is a path already and is not looked up in PATH, as posix_spawnp treats it
  // too.
  if (program.find('/') != std::string::npos) return IsExecutableFile(program);
  const char* path = std::getenv("PATH");
  // posix_spawnp searches this when PATH is not set.
  std::string_view rest = path ? path : "/bin:/usr/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // An empty part of PATH means the current folder: "/bin:" searches /bin and then ".".
    if (folder.empty()) folder = ".";
    if (IsExecutableFile(std::filesystem::path(folder) / program)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

bool SpawningStarter::Start(const ProgramRequest& request) {
  // The pointers borrow the strings of `request`, which outlive the spawn call; the list must end
  // with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& argument : request.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The started program must never wait for input from our terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The file it is given is named in its folder, which the program starts in.
  if (!request.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals are inherited by a new program. The empty mask unblocks them, and
  // SIGPIPE returns to its default action even if this process ignores it.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  // Its own session: a Ctrl-C meant for the command line does not end the editor.
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  pid_t pid = 0;
  // posix_spawnp returns the error number itself and does not report through errno, hence the
  // comparison with 0.
  const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return false;
  // Nobody waits for the program; a thread of its own collects it when it ends,
  // so that it leaves no zombie behind.
  std::thread([pid] {
    // `pid` is captured by value because Start returns while this thread is still waiting. The
    // exit status is dropped: true from Start says that the program was started, not that it
    // succeeded.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace knappwerk
