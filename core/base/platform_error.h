// The one exception type of the program: a failure of the platform or of stored
// data, carrying what went wrong as a value. The front ends word it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace knappwerk {

// What went wrong, for the front ends to word.
struct Problem {
  enum class Kind : uint8_t {
    kSystem,              // the system refused with errno `error`
    kCannotOpen,          // the file `subject` cannot be opened
    kCannotCreate,        // the file `subject` cannot be created (`error`, when known)
    kSettingsUnwritable,  // the settings file `subject` cannot be written
    kSettingsNoFile,      // the settings file `subject` is no regular file
    kNotADecimal,         // the stored text `subject` is no decimal number
    kListIndex,           // the list has no item `error`
  };
  Kind kind = Kind::kSystem;
  int error = 0;
  std::string subject;
  // The file it was met on, where its wording does not name it: the command line
  // puts it in front, the window leaves it out.
  std::string file;
  bool operator==(const Problem&) const = default;
};

// The system's errno value `error`, met on `file` where it is known.
inline Problem SystemProblem(int error, std::string file = {}) {
  return Problem{Problem::Kind::kSystem, error, {}, std::move(file)};
}

class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(Problem problem)
      : std::runtime_error(Technical(problem)), problem_(std::move(problem)) {}
  const Problem& What() const { return problem_; }
  // The errno value behind the failure; 0 when it came from stored data.
  int Errno() const { return problem_.error; }

 private:
  // For a log or a debugger; never shown to a user.
  static std::string Technical(const Problem& problem) {
    return "problem " + std::to_string(static_cast<int>(problem.kind)) + " (" +
           std::to_string(problem.error) + ") " + problem.subject +
           (problem.file.empty() ? "" : " at " + problem.file);
  }

  Problem problem_;
};

// The settings file could not be written: every page of a run needs it.
class SettingsWriteError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// The errno value of a failed system call, as an exception.
[[noreturn]] inline void ThrowSystemError(int error, std::string file = {}) {
  throw PlatformError(SystemProblem(error, std::move(file)));
}

}  // namespace knappwerk
