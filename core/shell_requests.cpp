#include "core/shell_requests.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

extern char** environ;

namespace knappwerk {
namespace {

constexpr const char* kEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite",
                                    "mousepad",          "pluma", "xed",  "featherpad"};

// A started program would take a file name beginning with "-" for an option, and
// xdg-open one holding ":" for an address ("mailto:x.html"); as a path beginning
// with "./" it can only be the file.
std::string AsFileArgument(const std::string& file) {
  return file.starts_with('-') || file.find(':') != std::string::npos ? "./" + file : file;
}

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

ProgramRequest OpenAddressRequest(const std::string& address) { return {"xdg-open", {address}}; }

ProgramRequest EditorRequest(const std::string& file,
                             const std::function<bool(const std::string&)>& on_path) {
  for (const char* editor : kEditors) {
    if (on_path(editor)) return {editor, {AsFileArgument(file)}};
  }
  return OpenRequest(file);
}

bool ProgramOnPath(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return IsExecutableFile(program);
  const char* path = std::getenv("PATH");
  // posix_spawnp searches this when PATH is not set.
  std::string_view rest = path ? path : "/bin:/usr/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    if (folder.empty()) folder = ".";
    if (IsExecutableFile(std::filesystem::path(folder) / program)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

void SpawningStarter::Start(const ProgramRequest& request) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& argument : request.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The started program must never wait for input from our terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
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
  const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return;
  // Nobody waits for the program; a thread of its own collects it when it ends,
  // so that it leaves no zombie behind.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace knappwerk
