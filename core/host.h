// What the core needs from a window: the file list, the folder, the option flags,
// the settings file, the refresh, the busy cursor and the boxes. The main window,
// the command line and the tests each provide one.
#pragma once

#include <string>

#include "core/settings_file.h"

namespace knappwerk {

struct OptionFlags {
  bool Hints = true;   // show tooltips
  bool DelBak = false;  // replace an existing backup without asking
  bool Bak = true;      // create backups
  bool Space = true;    // run the second pass
};

class Host {
 public:
  virtual ~Host() = default;

  // The file list: bare names in the list's folder.
  virtual int ItemCount() const = 0;
  virtual std::string ItemText(int index) const = 0;
  virtual bool ItemSelected(int index) const = 0;
  // The list's current item, -1 when there is none.
  virtual int ItemIndex() const = 0;
  // Moves the list's current item; leaves every selected flag as it is.
  virtual void SetItemIndex(int index) = 0;
  virtual std::string ListFolder() const = 0;
  // The directory list's folder; in normal operation the same as ListFolder().
  virtual std::string DirFolder() const = 0;

  virtual const OptionFlags& Options() const = 0;
  virtual SettingsFile& Settings() = 0;

  // Re-reads the lists from the disk; afterwards no item is selected.
  virtual void Refresh() = 0;
  virtual void ShowBusyCursor() = 0;
  virtual void ShowDefaultCursor() = 0;
  // The confirmation box ("Bestätigen", "&Ja", "&Nein"); true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // The plain message box with the application's title and "OK".
  virtual void ShowMessage(const std::string& text) = 0;
  // Told before each selected item is compacted or restored, for a progress line.
  virtual void ItemStarted(int /*done*/, int /*total*/, const std::string& /*name*/) {}
};

inline int SelectedCount(const Host& host) {
  int selected = 0;
  for (int i = 0; i < host.ItemCount(); ++i) selected += host.ItemSelected(i) ? 1 : 0;
  return selected;
}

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
