// The one exception type of the program: a failure of the platform or of stored
// data, carrying the exact German message that the error box shows.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace knappwerk {

class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& message, int error = 0)
      : std::runtime_error(message), error_(error) {}
  // The errno value behind the failure; 0 when it came from stored data.
  int Errno() const { return error_; }

 private:
  int error_;
};

// The settings file could not be written: every page of a run needs it.
class SettingsWriteError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// A platform error met on one file of a command whose message does not name it:
// the window shows the message alone, the command line puts the file in front.
class FileError : public PlatformError {
 public:
  FileError(std::string file, const std::string& message, int error = 0)
      : PlatformError(message, error), file_(std::move(file)) {}
  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

// The text of the error box: the message with a full stop appended when its
// last character sorts above ".".
inline std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

// Replaces the first "%s" of a message with `argument`.
inline std::string FormatMessage(std::string_view message, std::string_view argument) {
  std::string text(message);
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

}  // namespace knappwerk
