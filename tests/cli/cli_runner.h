// Runs the built knappwerk-cli as a user would: in a temporary folder, with a
// temporary settings file, without a terminal or on a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/disk/disk.h"
#include "core/passes/compaction_filter.h"
#include "core/settings/settings_file.h"
#include "gtest/gtest.h"
#include "tests/core/fake_host.h"
#include "tests/core/temp_folder.h"

extern char** environ;

namespace knappwerk {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;  // on a terminal: everything the program wrote there
};

// This process's environment with the language and locale variables replaced by
// `locale`: by default the C locale, so that neither the words nor the summary's and
// the statistics' numbers depend on the machine.
inline std::vector<std::string> Environment(const std::vector<std::string>& locale = {"LC_ALL=C"}) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (!variable.starts_with("LC_ALL=") && !variable.starts_with("LC_MESSAGES=") &&
        !variable.starts_with("LANG=") && !variable.starts_with("LANGUAGE="))
      env.emplace_back(*entry);
  }
  env.insert(env.end(), locale.begin(), locale.end());
  return env;
}

// An English-speaking user's environment; the locale itself need not be installed.
inline std::vector<std::string> English() {
  return Environment({"LANG=en_GB.UTF-8", "LANGUAGE=en"});
}

[[noreturn]] inline void Exec(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

inline int ExitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string TakeFile(const std::string& path) {
  std::string text = ReadFile(path);
  unlink(path.c_str());
  return text;
}

// Runs the program in `folder` with `input` as standard input and both outputs in
// files, so that none of the three is a terminal. The child enters the folder
// itself, as a shell does before it starts a program there.
inline Outcome RunProgramIn(const std::string& folder, const std::string& program,
                            const std::vector<std::string>& args, const std::string& input = "",
                            const std::vector<std::string>& env = Environment()) {
  const std::string base =
      (std::filesystem::temp_directory_path() / ("knappwerk-cli-" + std::to_string(getpid()) + "-"))
          .string();
  WriteFile(base + "in", input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((base + "in").c_str(), O_RDONLY);
    int out = open((base + "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((base + "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    Exec(program, args, env);
  }
  Outcome outcome;
  outcome.status = ExitStatus(pid);
  outcome.out = TakeFile(base + "out");
  outcome.err = TakeFile(base + "err");
  unlink((base + "in").c_str());
  return outcome;
}

// Runs the program in `folder` on a pseudo-terminal and types `answer` and Return at
// each question ("[j/N/a/k/s]", in English "[y/N/a/l/s]"). A program that never ends
// is killed after a minute.
inline Outcome RunOnTerminalIn(const std::string& folder, const std::vector<std::string>& args,
                               const std::string& answer,
                               const std::vector<std::string>& env = Environment()) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    Exec(KNAPPWERK_CLI, args, env);
  }
  Outcome outcome;
  size_t asked_up_to = 0;
  while (true) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has closed the terminal
    outcome.err.append(buffer, static_cast<size_t>(got));
    size_t question =
        std::min(outcome.err.find("[j/N", asked_up_to), outcome.err.find("[y/N", asked_up_to));
    if (question != std::string::npos) {
      asked_up_to = question + 1;
      std::string line = answer + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  close(master);
  outcome.status = ExitStatus(pid);
  return outcome;
}

inline std::string ReadSettings(const std::string& path, const std::string& section,
                                const std::string& key) {
  LinuxDisk disk;
  return SettingsAt(disk, path).ReadText(section, key, "<missing>");
}

inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
  }
  return files;
}

inline std::string Compacted(const std::string& text, bool space = true) {
  std::string once = WhitespacePass(text);
  return space ? TagGapPass(once) : once;
}

inline constexpr char kPage[] =
    "<html>\r\n\t<body>\r\n\t\t<p>Hallo\r\nWelt</p> <p>x</p>\r\n</body>\r\n";

// Every command runs in the test's folder, and names its files relative to it.
class CliTest : public ::testing::Test {
 protected:
  CliTest() { temp_.MakeFolder("settings"); }

  Outcome RunCli(const std::vector<std::string>& args, const std::string& input = "",
                 const std::vector<std::string>& env = Environment()) const {
    return RunProgramIn(temp_.Path(), KNAPPWERK_CLI, args, input, env);
  }
  Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) const {
    return RunProgramIn(temp_.Path(), program, args);
  }
  Outcome RunOnTerminal(const std::vector<std::string>& args, const std::string& answer,
                        const std::vector<std::string>& env = Environment()) const {
    return RunOnTerminalIn(temp_.Path(), args, answer, env);
  }
  // The settings file that the commands are given.
  SettingsFile Settings() { return SettingsAt(disk_, settings_); }

  TempFolder temp_;
  LinuxDisk disk_;
  // The folder as the system reports it, as the records name it.
  const std::string folder_ = disk_.OpenFolder(temp_.Path()).Path();
  const std::string settings_ = folder_ + "/settings/knappwerk.ini";
  const std::string settings_arg_ = "--settings=" + settings_;
};

}  // namespace knappwerk
