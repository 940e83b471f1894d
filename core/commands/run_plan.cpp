/*
 * Settles the fate of each item of a run before a file is touched, filling the `Plans` arrays,
 * which share their index with `names`. CheckItems goes first: it throws on an item that rules the
 * whole run out, and records sizes and the items to leave. PlanBackups then reads those marks, so
 * it has to run after CheckItems, and gives each item its `Plan`. Both only look at the disk.
 */
#include "core/commands/run_plan.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>
#include <unordered_map>

#include "core/base/platform_error.h"
#include "core/disk/file_names.h"

namespace knappwerk {
namespace {

bool HoldsLineEnd(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

}  // namespace

Problem CannotCreate(std::string_view name, int error) {
  return Problem{Problem::Kind::kCannotCreate, error, std::string(name), {}};
}

void CheckItems(Disk& disk, const Folder& folder, const std::vector<std::string>& names,
                const OptionFlags& options, int jobs, bool writes, Plans& plans) {
  // Runs on several threads without a lock: each call writes only the elements of `plans` at its
  // own index.
  auto check = [&](size_t index) {
    const std::string& name = names[index];
    // A file that already bears its backup name would be its own backup.
    if (writes && options.Bak && BackupName(name) == name) throw PlatformError(CannotCreate(name));
    auto status = disk.Status(folder, name, Links::kDoNotFollow);
    if (!status) ThrowSystemError(ENOENT, name);
    // Links and other special entries keep the size 0.
    if (status->kind == EntryStatus::Kind::kFile) plans.size[index] = status->size;
    switch (status->kind) {
      case EntryStatus::Kind::kFolder:
        ThrowSystemError(EISDIR, name);
      case EntryStatus::Kind::kLink:
        plans.leaving[index] = LeftFile{name, LeftFile::Reason::kLink};
        return;
      case EntryStatus::Kind::kOther:
        plans.leaving[index] = LeftFile{name, LeftFile::Reason::kNotRegular};
        return;
      case EntryStatus::Kind::kFile:
        if (writes && status->read_only) ThrowSystemError(EACCES, name);
        return;
    }
  };
  // Below this many items per thread, starting one costs more than it saves.
  constexpr size_t kItemsPerThread = 256;
  // `jobs` must be at least 1, the lower bound of the clamp. With 1000 names and 8 jobs, 1000 /
  // 256 gives 3 stretches: 0 to 332, 333 to 665 and 666 to 999.
  const size_t stretches =
      std::clamp<size_t>(names.size() / kItemsPerThread, 1, static_cast<size_t>(jobs));
  std::vector<std::exception_ptr> failures(stretches);
  auto check_stretch = [&](size_t stretch) {
    const size_t end = names.size() * (stretch + 1) / stretches;
    // An exception that left a thread's function would terminate the program, so it is carried
    // over to the caller.
    try {
      for (size_t i = names.size() * stretch / stretches; i < end; ++i) check(i);
    } catch (...) {
      failures[stretch] = std::current_exception();
    }
  };
  {
    // The block's end joins the threads, so `failures` is complete before it is read.
    std::vector<std::jthread> threads;
    for (size_t stretch = 1; stretch < stretches; ++stretch) {
      if (auto thread = disk.StartThread([&, stretch] { check_stretch(stretch); })) {
        threads.push_back(std::move(*thread));
      } else {
        // Without a thread the stretch is checked here, so no item goes unchecked.
        check_stretch(stretch);
      }
    }
    check_stretch(0);
  }
  // A stretch stops at its first failure and the slots follow the order of `names`, so the error
  // thrown is the earliest in that order, whichever thread finished first.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void PlanBackups(Disk& disk, const Folder& folder, const std::vector<std::string>& names,
                 const RecordIndex& records, Plans& plans) {
  std::optional<std::unordered_map<std::string, bool>> present;  // name: is a folder
  try {
    // Filled apart from `present`, so a listing that fails halfway leaves `present` empty and each
    // name is looked up instead.
    std::unordered_map<std::string, bool> listed;
    for (FolderEntry& entry : disk.List(folder))
      listed.emplace(std::move(entry.name), entry.is_folder);
    present = std::move(listed);
  } catch (const PlatformError&) {
  }
  auto backup_kind = [&](const std::string& backup) -> std::optional<EntryStatus::Kind> {
    if (present) {
      auto at = present->find(backup);
      if (at == present->end()) return std::nullopt;
      return at->second ? EntryStatus::Kind::kFolder : EntryStatus::Kind::kFile;
    }
    auto status = disk.Status(folder, backup, Links::kFollow);
    if (status) return status->kind;
    // A name that exists but has no status when followed is a link leading nowhere; it still
    // occupies the backup's name.
    if (disk.NameExists(folder, backup)) return EntryStatus::Kind::kLink;
    return std::nullopt;
  };
  auto exists = [&](const std::string& name) { return backup_kind(name).has_value(); };

  std::unordered_map<std::string, std::string> claimed;  // backup in lower case: its page
  for (size_t i = 0; i < names.size(); ++i) {
    if (plans.leaving[i]) {
      plans.plan[i] = Plan::kLeave;
      continue;
    }
    const std::string& name = names[i];
    const std::string backup = BackupName(name);
    const std::string key = JoinPath(folder.Path(), backup);
    auto leave = [&](LeftFile::Reason reason, std::string other = {}) {
      plans.plan[i] = Plan::kLeave;
      plans.leaving[i] = LeftFile{name, reason, std::move(other)};
    };
    if (HoldsLineEnd(key)) {
      leave(LeftFile::Reason::kNoRecord);
      continue;
    }
    // The claim stands even if the first page is itself left further down.
    auto [first, added] = claimed.try_emplace(LowerAscii(backup), name);
    if (!added) {
      leave(LeftFile::Reason::kSharedBackup, first->second);
      continue;
    }
    const RecordIndex::Record* record = records.Find(key);
    // A record spelt in another letter case is the record of another backup file,
    // which this page's record would take the place of.
    if (record && record->key != key) {
      // "/docs/Index.bak" gives "Index.bak"; without a slash, npos + 1 is 0 and the whole key is
      // taken.
      const std::string other = record->key.substr(record->key.rfind('/') + 1);
      if (exists(other)) {
        leave(LeftFile::Reason::kOthersBackup, RestoredName(other, record->value));
        continue;
      }
    }
    const std::optional<EntryStatus::Kind> kind = backup_kind(backup);
    if (!kind) {
      plans.plan[i] = Plan::kNewBackup;
      continue;
    }
    if (*kind == EntryStatus::Kind::kFolder) {
      leave(LeftFile::Reason::kNotReplaced);
      continue;
    }
    // Only a record of exactly this key counts. Without one the backup restores as ".html", so an
    // existing backup of "a.htm" that has no record doesn't match, and the page is left.
    const std::string restores_as = RestoredName(
        backup, record && record->key == key ? std::optional(record->value) : std::nullopt);
    if (restores_as != name) {
      leave(LeftFile::Reason::kOthersBackup, restores_as);
      continue;
    }
    plans.plan[i] = Plan::kExistingBackup;
  }
}

}  // namespace knappwerk
