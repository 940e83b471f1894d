// The lock that every command holds on the folder whose files it changes, across
// processes: two commands on one folder take turns, so that neither acts on what
// the other is about to change.
#pragma once

#include <optional>

#include "core/commands/host.h"
#include "core/disk/disk.h"

namespace knappwerk {

class FolderLock {
 public:
  // Takes the folder's lock, waiting while another command holds it: the host is
  // told once, and the wait ends early when the user asks to stop (nullopt then).
  // Where the file system has no such locks, the command goes on without.
  static std::optional<FolderLock> Take(Host& host, Disk& disk, const Folder& folder);

 private:
  explicit FolderLock(File held) : held_(std::move(held)) {}

  File held_;  // the lock goes with it
};

}  // namespace knappwerk
