// What a compaction run does with each of its items, decided before it starts: the
// check that refuses a run that cannot be done, and the plan of the backups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/host.h"
#include "core/disk/disk.h"
#include "core/settings/backup_records.h"

namespace knappwerk {

// What the run does with an item, decided before it starts.
enum class Plan : unsigned char {
  kNoBackup,        // compacted in place, no backup kept
  kNewBackup,       // the item becomes its backup, under a name that is free
  kExistingBackup,  // its backup exists already: replaced or kept, as the answer says
  kLeave,           // left as it is; `leaving` says why
};

struct Plans {
  explicit Plans(size_t items) : plan(items, Plan::kNoBackup), leaving(items), size(items) {}
  // Without backups an item is left only for what the check found.
  void LeaveMarked() {
    for (size_t i = 0; i < plan.size(); ++i) {
      if (leaving[i]) plan[i] = Plan::kLeave;
    }
  }
  // The items that get a backup, and with it a record.
  std::vector<bool> BackedUp() const {
    std::vector<bool> backed_up(plan.size());
    for (size_t i = 0; i < plan.size(); ++i)
      backed_up[i] = plan[i] == Plan::kNewBackup || plan[i] == Plan::kExistingBackup;
    return backed_up;
  }

  std::vector<Plan> plan;
  std::vector<std::optional<LeftFile>> leaving;
  std::vector<int64_t> size;  // as the check found it, for the totals of items left
};

// Refuses a run whose items cannot be compacted at all before anything changes (a
// missing or folder name; where the run `writes`, a read-only one), and marks the
// items to leave: links, which are never followed, and what is no regular file. The
// items are looked at on threads of `disk`, a stretch of them each, and the first
// that fails is reported.
void CheckItems(Disk& disk, const Folder& folder, const std::vector<std::string>& names,
                const OptionFlags& options, int jobs, bool writes, Plans& plans);

// Decides, with backups, what becomes of each item's backup: a page is compacted
// only when its backup will hold its own original. A page whose backup name another
// page of the run took first (names compared without letter case, as record keys
// are), or whose backup name holds the backup of another document by its record,
// is left. One listing tells which backups exist, where a look-up per item would
// cost a good deal more in a large folder.
void PlanBackups(Disk& disk, const Folder& folder, const std::vector<std::string>& names,
                 const RecordIndex& records, Plans& plans);

// The problem of a file that cannot be created.
Problem CannotCreate(std::string_view name, int error = 0);

}  // namespace knappwerk
