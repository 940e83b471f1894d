#include "core/file_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/file_names.h"

namespace knappwerk {
namespace {

// The backup records as one restore command sees them: read once, found by key
// without regard to letter case, and those of the restored backups removed in one
// rewrite at the end of the command.
class BackupRecords {
 public:
  explicit BackupRecords(SettingsFile& settings) : settings_(settings) {
    for (auto& [key, value] : settings_.ReadSection("Extension")) {
      values_.emplace(LowerAscii(key), std::move(value));  // the first entry counts
    }
  }
  ~BackupRecords() { Flush(); }

  std::string Extension(const std::string& key) const {
    auto found = values_.find(LowerAscii(key));
    return found == values_.end() ? ".html" : found->second;
  }
  // A restored backup's record goes when the command ends. Nothing depends on that
  // removal being on the disk: a record whose backup is gone, because a crash came
  // first, is stale and harmless, and the clean-up removes it.
  void Remove(const std::string& key) {
    values_.erase(LowerAscii(key));
    removed_.push_back(key);
  }
  void Flush() {
    settings_.RemoveKeys("Extension", removed_);
    removed_.clear();
  }

 private:
  SettingsFile& settings_;
  std::unordered_map<std::string, std::string> values_;
  std::vector<std::string> removed_;
};

// Restores one backup; false when it stays a backup.
bool RestoreItem(Disk& disk, const Folder& folder, FolderListing& listing, BackupRecords& records,
                 const std::string& item) {
  const std::string base(BaseNameOf(item));
  const std::string key = JoinPath(folder.Path(), item);
  const std::string target = base + records.Extension(key);
  // The base name is matched literally: "*", "?" and "[" are ordinary characters
  // in file names here, and a backup named "*.bak" must not clear the folder.
  NamePattern make_room = NamePattern::Literal(base);
  make_room.Append(NamePattern::Wildcards(".htm*"));
  // A target that making room leaves in place would block the rename anyway; the
  // compacted documents are then kept rather than deleted for nothing.
  if (!make_room.Matches(target) && disk.NameExists(folder, target)) return false;
  if (!listing.MakeRoomAndMove(base, item, target)) return false;
  records.Remove(key);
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
    std::optional<BackupRecords> records;
    const int total = static_cast<int>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (host.StopRequested()) break;
      const std::string& item = names[i];
      host.ItemStarted(static_cast<int>(i), total, item);
      // One listing for the whole command, taken when the first backup needs it.
      if (!listing) {
        listing.emplace(disk, folder);
        records.emplace(settings);
      }
      if (RestoreItem(disk, folder, *listing, *records, item)) {
        result.restored.push_back(item);
      } else {
        result.not_restored.push_back(item);
      }
    }
  }
  host.FilesChanged();
  host.ShowMessage(RestoredText(static_cast<int>(result.restored.size())));
  return result;
}

std::string DeleteQuestion(const std::vector<std::string>& names) {
  if (names.size() == 1)
    return "Wollen Sie die Datei „" + names[0] + "“ wirklich in den Papierkorb verschieben?";
  return "Wollen Sie die " + std::to_string(names.size()) +
         " ausgewählten Dateien wirklich in den Papierkorb verschieben?";
}

bool DeleteSelected(Host& host, Disk& disk, Trash& trash, const Folder& folder,
                    const std::vector<std::string>& names) {
  if (!host.ConfirmDefaultNo(DeleteQuestion(names))) return false;
  bool success = true;
  for (size_t i = 0; i < names.size() && success; ++i) {
    const std::string& name = names[i];
    // A read-only file cannot be deleted, and so does not go to the trash either.
    const std::optional<EntryStatus> status = disk.Status(folder, name, Links::kDoNotFollow);
    if (!status || status->read_only) {
      success = false;
    } else if (!trash.MoveToTrash(folder, name)) {
      success = host.ConfirmDefaultNo("Die Datei „" + name +
                                      "“ kann nicht in den Papierkorb verschoben werden.\r"
                                      "Wollen Sie sie endgültig löschen?") &&
                disk.Delete(folder, name);
    }
  }
  // The message stands over the folder as it now is.
  host.FilesChanged();
  host.ShowMessage(success ? "Datei(en) wurde(n) gelöscht."
                           : "Datei(en) konnte(n) nicht gelöscht werden.");
  return true;
}

}  // namespace knappwerk
