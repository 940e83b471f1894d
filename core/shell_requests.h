// Requests to the desktop: open a file or an address with its associated program,
// or a file in a text editor. A request is a program and its argument list; it is
// started without a shell and not waited for.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace knappwerk {

struct ProgramRequest {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const ProgramRequest&) const = default;
};

// xdg-open with a file of the current folder as its one argument.
ProgramRequest OpenRequest(const std::string& file);
// xdg-open with a "mailto:" or web address as its one argument.
ProgramRequest OpenAddressRequest(const std::string& address);
// The first common text editor that `on_path` finds, else xdg-open, with the file
// as its one argument.
ProgramRequest EditorRequest(const std::string& file,
                             const std::function<bool(const std::string&)>& on_path);
bool ProgramOnPath(const std::string& program);

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts the program detached; a program that cannot be started is silently nothing.
  virtual void Start(const ProgramRequest& request) = 0;
};

class SpawningStarter : public ProgramStarter {
 public:
  void Start(const ProgramRequest& request) override;
};

}  // namespace knappwerk
