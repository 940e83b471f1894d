#include "core/file_commands.h"

#include <string>

#include "core/file_names.h"
#include "core/file_system.h"

namespace knappwerk {
namespace {

// Restores one backup; false when it stays a backup.
bool RestoreItem(Host& host, const std::string& item) {
  const std::string base(BaseNameOf(item));
  const std::string key = JoinPath(host.ListFolder(), item);
  const std::string target = base + host.Settings().ReadText("Extension", key, ".html");
  // The base name is matched literally: "*", "?" and "[" are ordinary characters
  // in file names here, and a backup named "*.bak" must not clear the folder.
  NamePattern make_room = NamePattern::Literal(base);
  make_room.Append(NamePattern::Wildcards(".htm*"));
  // A target that making room leaves in place would block the rename anyway; the
  // compacted documents are then kept rather than deleted for nothing.
  if (!make_room.Matches(target) && NameExists(target)) return false;
  DeleteMatching(host.DirFolder(), make_room);
  if (!MoveFile(item, target)) return false;
  host.Settings().RemoveKey("Extension", key);
  return true;
}

}  // namespace

int RestoreSelected(Host& host) {
  int restored = 0;
  {
    BusyCursor busy(host);
    const int count = host.ItemCount();
    const int total = SelectedCount(host);
    int done = 0;
    for (int i = 0; i < count; ++i) {
      host.SetItemIndex(i);
      if (!host.ItemSelected(i)) continue;
      const std::string item = host.ItemText(i);
      host.ItemStarted(done++, total, item);
      if (RestoreItem(host, item)) ++restored;
    }
  }
  host.Refresh();
  host.ShowMessage(std::to_string(restored) + (restored < 2
                                                   ? " Datei wurde erfolgreich de-bakt."
                                                   : " Dateien wurden erfolgreich de-bakt."));
  return restored;
}

void DeleteSelected(Host& host) {
  if (!host.Confirm("Wollen Sie die ausgewählte(n) Datei(en) wirklich löschen?")) return;
  bool success = true;
  for (int i = 0; i < host.ItemCount() && success; ++i) {
    if (host.ItemSelected(i)) success = DeleteFile(host.ItemText(i));
  }
  host.ShowMessage(success ? "Datei(en) wurde(n) gelöscht."
                           : "Datei(en) konnte(n) nicht gelöscht werden.");
  host.Refresh();
}

}  // namespace knappwerk
