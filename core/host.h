// What a front end answers for the core's commands: the questions, the messages,
// the progress and the busy state. The window, the command line and the tests each
// provide one; the options, the settings file, the folder and the selection are
// handed to the commands as values.
#pragma once

#include <string>

namespace knappwerk {

struct OptionFlags {
  bool Hints = true;      // show tooltips
  bool DelBak = false;    // replace an existing backup without asking
  bool Bak = true;        // create backups
  bool Space = true;      // run the second pass
  bool Thorough = false;  // the thorough pass in place of the two
};

class Host {
 public:
  virtual ~Host() = default;

  virtual void ShowBusyCursor() = 0;
  virtual void ShowDefaultCursor() = 0;
  // The confirmation box ("Bestätigen", "&Ja", "&Nein"); true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // The same box with "&Nein" as its default, for a question whose Yes loses
  // something. A front end whose questions are No by default asks as Confirm does.
  virtual bool ConfirmDefaultNo(const std::string& text) { return Confirm(text); }
  // The plain message box with the application's title and "OK".
  virtual void ShowMessage(const std::string& text) = 0;
  // Told before each selected item is compacted or restored, for a progress line.
  virtual void ItemStarted(int /*done*/, int /*total*/, const std::string& /*name*/) {}
  // True once the user asked to stop: the command ends after the current item,
  // with everything consistent and its summary counting what was done.
  virtual bool StopRequested() const { return false; }
  // Told once a command has changed the folder's files, before its closing
  // message, so that the message stands over the folder as it now is.
  virtual void FilesChanged() {}
};

// Shows the busy cursor for its lifetime and the default cursor afterwards, on
// every way out.
class BusyCursor {
 public:
  explicit BusyCursor(Host& host) : host_(host) { host_.ShowBusyCursor(); }
  ~BusyCursor() { host_.ShowDefaultCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  Host& host_;
};

}  // namespace knappwerk
