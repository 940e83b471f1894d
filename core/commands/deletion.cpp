#include "core/commands/deletion.h"

#include <optional>

#include "core/commands/folder_lock.h"

namespace knappwerk {

bool DeleteSelected(Host& host, Disk& disk, Trash& trash, const Folder& folder,
                    const std::vector<std::string>& names) {
  if (names.empty()) return false;
  const Question question{Question::Kind::kMoveToTrash, names.front(), names.size()};
  if (host.Ask(question) != Answer::kYes) return false;
  std::optional<FolderLock> lock = FolderLock::Take(host, disk, folder);
  if (!lock) return true;
  bool success = true;
  for (size_t i = 0; i < names.size() && success; ++i) {
    const std::string& name = names[i];
    // A read-only file cannot be deleted, and so does not go to the trash either.
    const std::optional<EntryStatus> status = disk.Status(folder, name, Links::kDoNotFollow);
    if (!status || status->read_only) {
      success = false;
    } else if (!trash.MoveToTrash(folder, name)) {
      success = host.Ask({Question::Kind::kDeleteForGood, name}) == Answer::kYes &&
                disk.Delete(folder, name);
    }
  }
  lock.reset();
  // The message stands over the folder as it now is.
  host.FilesChanged({});
  host.DeleteEnded(success);
  return true;
}

}  // namespace knappwerk
