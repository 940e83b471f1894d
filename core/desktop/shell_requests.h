// Requests to the desktop: open a file or an address with its associated program,
// or a file in a text editor. A request is a program and its argument list; it is
// started without a shell and not waited for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace knappwerk {

struct ProgramRequest {
  std::string program;
  std::vector<std::string> arguments;
  // The folder it starts in: the one that holds the file it is given. Empty: the
  // folder the program itself was started in.
  std::string folder = {};
  bool operator==(const ProgramRequest&) const = default;
};

// xdg-open with a file of the request's folder as its one argument.
ProgramRequest OpenRequest(const std::string& file);
// xdg-open with a "mailto:" or web address as its one argument.
ProgramRequest OpenAddressRequest(const std::string& address);
// Where the user's text editor is found, read from the desktop and the environment.
struct EditorSources {
  // The Exec line of the desktop's program for text/plain (xdg-mime's default),
  // empty when it has none, and whether that program runs in a terminal.
  std::string text_exec;
  bool text_in_terminal = false;
  std::string visual = {}, editor = {};  // $VISUAL and $EDITOR
  std::function<bool(const std::string&)> on_path = {};
};
// What the desktop and the environment say now (runs xdg-mime).
EditorSources SystemEditorSources();

// The user's text editor with the file: the desktop's program for text/plain, else
// $VISUAL or $EDITOR in a terminal emulator, else the first common desktop editor
// on PATH; nothing when there is none. No shell parses any of it.
std::optional<ProgramRequest> EditorRequest(const std::string& file, const EditorSources& sources);
bool ProgramOnPath(const std::string& program);

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts the program detached; false when it could not be started.
  virtual bool Start(const ProgramRequest& request) = 0;
};

class SpawningStarter : public ProgramStarter {
 public:
  bool Start(const ProgramRequest& request) override;
};

}  // namespace knappwerk
