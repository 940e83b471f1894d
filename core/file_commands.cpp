#include "core/file_commands.h"

#include <optional>
#include <string>

#include "core/file_names.h"

namespace knappwerk {
namespace {

// Restores one backup; false when it stays a backup.
bool RestoreItem(Disk& disk, const Folder& folder, FolderListing& listing, SettingsFile& settings,
                 const std::string& item) {
  const std::string base(BaseNameOf(item));
  const std::string key = JoinPath(folder.Path(), item);
  const std::string target = base + settings.ReadText("Extension", key, ".html");
  // The base name is matched literally: "*", "?" and "[" are ordinary characters
  // in file names here, and a backup named "*.bak" must not clear the folder.
  NamePattern make_room = NamePattern::Literal(base);
  make_room.Append(NamePattern::Wildcards(".htm*"));
  // A target that making room leaves in place would block the rename anyway; the
  // compacted documents are then kept rather than deleted for nothing.
  if (!make_room.Matches(target) && disk.NameExists(folder, target)) return false;
  listing.DeleteHtmlDocuments(base);
  if (!listing.Move(item, target)) return false;
  settings.RemoveKey("Extension", key);
  return true;
}

}  // namespace

std::string RestoredText(int restored) {
  return std::to_string(restored) + (restored < 2 ? " Datei wurde erfolgreich de-bakt."
                                                  : " Dateien wurden erfolgreich de-bakt.");
}

RestoreResult RestoreSelected(Host& host, Disk& disk, const Folder& folder,
                              const std::vector<std::string>& names, SettingsFile& settings) {
  RestoreResult result;
  {
    BusyCursor busy(host);
    std::optional<FolderListing> listing;
    const int total = static_cast<int>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (host.StopRequested()) break;
      const std::string& item = names[i];
      host.ItemStarted(static_cast<int>(i), total, item);
      // One listing for the whole command, taken when the first backup needs it.
      if (!listing) listing.emplace(disk, folder);
      if (RestoreItem(disk, folder, *listing, settings, item)) {
        result.restored.push_back(item);
      } else {
        result.not_restored.push_back(item);
      }
    }
  }
  host.ShowMessage(RestoredText(static_cast<int>(result.restored.size())));
  return result;
}

bool DeleteSelected(Host& host, Disk& disk, const Folder& folder,
                    const std::vector<std::string>& names) {
  if (!host.Confirm("Wollen Sie die ausgewählte(n) Datei(en) wirklich löschen?")) return false;
  bool success = true;
  for (size_t i = 0; i < names.size() && success; ++i) success = disk.Delete(folder, names[i]);
  host.ShowMessage(success ? "Datei(en) wurde(n) gelöscht."
                           : "Datei(en) konnte(n) nicht gelöscht werden.");
  return true;
}

}  // namespace knappwerk
