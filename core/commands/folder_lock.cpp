#include "core/commands/folder_lock.h"

#include <chrono>
#include <thread>

namespace knappwerk {

std::optional<FolderLock> FolderLock::Take(Host& host, Disk& disk, const Folder& folder) {
  // Asked again at short intervals rather than waited for in the kernel, so that
  // a stop asked for meanwhile is seen.
  constexpr auto kInterval = std::chrono::milliseconds(50);
  bool told = false;
  while (true) {
    bool busy = false;
    if (std::optional<File> held = disk.LockFolder(folder, &busy))
      return FolderLock(std::move(*held));
    if (!busy) return FolderLock(File());
    if (!told) {
      host.WaitingForFolder(folder.Path());
      told = true;
    }
    if (host.StopRequested()) return std::nullopt;
    std::this_thread::sleep_for(kInterval);
  }
}

}  // namespace knappwerk
