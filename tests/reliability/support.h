// What the reliability tests share: running knappwerk-cli as a child process that
// can be killed at any moment, random HTML-like documents, what the run should
// make of them, and a strict look at the settings file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/passes/compaction_filter.h"
#include "tests/core/fake_host.h"
#include "tests/core/temp_folder.h"

namespace knappwerk::reliability {

// Starts knappwerk-cli with `args` in `folder`, standard input from /dev/null (so a
// question is answered No) and both outputs into `output_path`.
// With `file_size_limit`, every write beyond that many bytes of a file fails with
// EFBIG, as a full disk fails with ENOSPC; the program is started as a shell's
// `ulimit -f` starts it, with the signal of that limit as it comes.
// A limit of the child process: a resource of setrlimit and its value.
struct Limit {
  int resource;
  rlim_t value;
};

inline pid_t StartCli(const std::vector<std::string>& args, const std::string& folder,
                      const std::string& output_path, rlim_t file_size_limit = RLIM_INFINITY,
                      const std::vector<Limit>& limits = {}) {
  std::vector<std::string> all = {KNAPPWERK_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (in < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    for (const Limit& limit : limits) {
      const rlimit value{limit.value, limit.value};
      if (setrlimit(limit.resource, &value) != 0) _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child; kills it when it takes longer than `limit`. Returns the
// wait status.
inline int WaitFor(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return status;
}

struct CliResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string output;
};

inline CliResult RunCli(const std::vector<std::string>& args, const std::string& folder,
                        rlim_t file_size_limit = RLIM_INFINITY,
                        const std::vector<Limit>& limits = {}) {
  const std::string output_path =
      (std::filesystem::temp_directory_path() / ("knappwerk-cli-" + std::to_string(getpid())))
          .string();
  int status = WaitFor(StartCli(args, folder, output_path, file_size_limit, limits));
  CliResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFile(output_path);
  unlink(output_path.c_str());
  return result;
}

// Every file of a folder with its content, to see that nothing changed.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return files;
}

// The names whose content differs between two snapshots, or that only one has.
inline std::string Differences(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [name, contents] : before) {
    auto at = after.find(name);
    if (at == after.end())
      text += " " + name + " is gone;";
    else if (at->second != contents)
      text += " " + name + " changed;";
  }
  for (const auto& [name, contents] : after) {
    if (!before.count(name)) text += " " + name + " is new;";
  }
  return text;
}

// A document of `size` bytes made of the bytes the passes look at: line breaks,
// tabs, spaces, tags, words and a few bytes from 0x80 up.
inline std::string RandomDocument(std::mt19937& random, size_t size) {
  static const std::vector<std::string> pieces = {
      "\r\n", "\n",   "\r",       "\t",   "\t\t", " ", "  ", "<p>", "</p>",      "> <",     "<li>",
      "wort", "Text", "\xc4rger", "\xa7", "_",    "x", "1",  "=",   "\r\n\t<b>", "</b> <i>"};
  std::string text;
  while (text.size() < size) text += pieces[random() % pieces.size()];
  text.resize(size);
  return text;
}

inline std::string Compacted(const std::string& original, bool space) {
  std::string first = WhitespacePass(original);
  return space ? TagGapPass(first) : first;
}

// The file's lines when it has the settings file's form: CR LF after every line,
// each line a section line, an entry or empty. Empty when it has not; `problem`
// then says why.
inline std::vector<std::string> StrictSettingsLines(const std::string& contents,
                                                    std::string* problem) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find("\r\n", start);
    if (end == std::string::npos) {
      *problem = "no CR LF after the last line: \"" + contents.substr(start) + "\"";
      return {};
    }
    std::string line = contents.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos ||
        !(line.empty() || (line.front() == '[' && line.back() == ']') ||
          line.find('=') != std::string::npos)) {
      *problem = "malformed line \"" + line + "\"";
      return {};
    }
    lines.push_back(std::move(line));
    start = end + 2;
  }
  return lines;
}

}  // namespace knappwerk::reliability
