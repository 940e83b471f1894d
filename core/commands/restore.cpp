#include "core/commands/restore.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "core/base/platform_error.h"
#include "core/commands/folder_lock.h"
#include "core/disk/background_close.h"
#include "core/disk/file_names.h"
#include "core/html/thorough_pass.h"
#include "core/passes/compaction_filter.h"
#include "core/settings/backup_records.h"

namespace knappwerk {
namespace {

// What became of one backup.
enum class Restored { kYes, kLeft, kStop };

// A sink that compares what is written to it with the bytes of a file, and gives up
// at the first that differs.
class ComparingSink : public ByteSink {
 public:
  struct Differs {};
  ComparingSink(Disk& disk, File& file) : disk_(disk), file_(file) {}
  void Write(const char* data, size_t size) override {
    while (size > 0) {
      const size_t got = disk_.Read(file_, block_.data(), std::min(size, block_.size()));
      if (got == 0 || std::memcmp(block_.data(), data, got) != 0) throw Differs{};
      data += got;
      size -= got;
    }
  }
  // The file holds nothing more than what was written.
  bool AtEnd() {
    char more;
    return disk_.Read(file_, &more, 1) == 0;
  }

 private:
  Disk& disk_;
  File& file_;
  std::array<char, 64 * 1024> block_;
};

// The document is what some compaction of the backup gives, byte for byte: replacing
// it with the backup loses nothing. Any other document holds something of its own,
// an edit saved after the compaction, whatever its times say. Tried as the run
// compacts: both passes, the first pass alone, the thorough pass with the sheets
// beside it.
bool IsCompactionOf(Disk& disk, const Folder& folder, File& backup, File& document,
                    FilterStream& filter) {
  const FilterKernel kernel = BestFilterKernel();
  for (int mode = 0; mode < 3; ++mode) {
    try {
      disk.Rewind(backup);
      disk.Rewind(document);
      ComparingSink sink(disk, document);
      if (mode < 2) {
        DiskSource source(disk, backup);
        filter.Compact(source, sink, {.Space = mode == 0, .kernel = kernel});
      } else {
        CompactThoroughly(disk, backup, SheetsOnDisk(disk, folder), sink, kernel);
      }
      if (sink.AtEnd()) return true;
    } catch (const ComparingSink::Differs&) {
    } catch (const PlatformError&) {
      return false;
    }
  }
  return false;
}

class Restore {
 public:
  Restore(Host& host, Disk& disk, const Folder& folder, const RecordIndex& records)
      : disk_(disk), folder_(folder), records_(records), answers_(host), replaced_(disk) {}

  // Gives the backup `item` back to the document its record names, by renaming it
  // over that document alone. A document that changed after the backup was made is
  // replaced only on the answer Yes.
  Restored Item(const std::string& item, RestoreResult& result) {
    auto leave = [&](LeftFile::Reason reason, std::string other = {}, Problem problem = {}) {
      result.left.push_back(LeftFile{item, reason, std::move(other), std::move(problem)});
      return Restored::kLeft;
    };
    const std::string key = JoinPath(folder_.Path(), item);
    const RecordIndex::Record* record = records_.Find(key);
    const std::string target =
        RestoredName(item, record ? std::optional(record->value) : std::nullopt);
    const auto backup = disk_.Status(folder_, item, Links::kDoNotFollow);
    if (!backup) return leave(LeftFile::Reason::kFailed, {}, SystemProblem(ENOENT));
    if (backup->kind == EntryStatus::Kind::kLink) return leave(LeftFile::Reason::kLink);
    if (backup->kind != EntryStatus::Kind::kFile) return leave(LeftFile::Reason::kNotRegular);
    const auto document = disk_.Status(folder_, target, Links::kDoNotFollow);
    if (!document) {
      if (!disk_.Move(folder_, item, target)) {
        return errno == EEXIST ? leave(LeftFile::Reason::kChanged)
                               : leave(LeftFile::Reason::kFailed, {}, SystemProblem(errno));
      }
    } else {
      // A folder, a link, a read-only file: the name stays taken.
      if (document->kind != EntryStatus::Kind::kFile || document->read_only)
        return leave(LeftFile::Reason::kNotReplaced);
      if (!IsCompactCopy(item, target, *backup, *document)) {
        switch (answers_.Ask({Question::Kind::kReplaceChangedDocument, target})) {
          case Answer::kStop:
            return Restored::kStop;
          case Answer::kYes:
            break;
          default:
            return leave(LeftFile::Reason::kDeclined, target);
        }
      }
      if (std::optional<LeftFile::Reason> left = Replace(item, target, *document))
        return leave(*left);
    }
    removed_.push_back(record ? record->key : key);
    result.restored.push_back(item);
    return Restored::kYes;
  }

  // The records of the restored backups, to be removed in one rewrite.
  const std::vector<std::string>& RemovedRecords() const { return removed_; }

 private:
  // The document is the compacted copy of the backup that a run left: it cannot hold
  // more than the backup, and compacting the backup gives it.
  bool IsCompactCopy(const std::string& item, const std::string& target, const EntryStatus& backup,
                     const EntryStatus& document) {
    if (document.size > backup.size) return false;
    int error = 0;
    std::optional<File> from = disk_.OpenExclusive(folder_, item, &error);
    std::optional<File> to = from ? disk_.OpenExclusive(folder_, target, &error) : std::nullopt;
    return to && IsCompactionOf(disk_, folder_, *from, *to, filter_);
  }

  // Puts the backup in the place of the document, which must still be as it was
  // seen. The document steps aside under a hidden name first and goes only once the
  // backup has its name, so that a save that comes between is seen and given its
  // place back, and a crash at any point leaves the backup with its record, or the
  // original in place. Its contents go back to the disk off this thread.
  std::optional<LeftFile::Reason> Replace(const std::string& item, const std::string& target,
                                          const EntryStatus& document) {
    const std::string aside = HiddenName();
    if (!disk_.Move(folder_, target, aside)) return LeftFile::Reason::kChanged;
    auto Unchanged = [&] {
      auto now = disk_.Status(folder_, aside, Links::kDoNotFollow);
      return now && now->SameContents(document);
    };
    if (!Unchanged()) {
      disk_.Move(folder_, aside, target);
      return LeftFile::Reason::kChanged;
    }
    if (!disk_.Move(folder_, item, target)) {
      // A new file of the user's took the name meanwhile: it is the document now.
      if (errno == EEXIST) {
        disk_.DeleteHolding(folder_, aside, document.id);
        return LeftFile::Reason::kChanged;
      }
      disk_.Move(folder_, aside, target);
      return LeftFile::Reason::kNotReplaced;
    }
    // A save into the document itself, after the look, reached it where it stepped.
    if (!Unchanged()) {
      if (disk_.Move(folder_, target, item)) disk_.Move(folder_, aside, target);
      return LeftFile::Reason::kChanged;
    }
    if (std::optional<File> held = disk_.DeleteHolding(folder_, aside, document.id)) {
      replaced_.Close(std::move(*held));
    }
    return std::nullopt;
  }

  Disk& disk_;
  const Folder& folder_;
  const RecordIndex& records_;
  Answers answers_;
  FilterStream filter_;
  std::vector<std::string> removed_;
  // The documents that the backups replaced, let go while the command goes on.
  BackgroundClose replaced_;
};

}  // namespace

RestoreResult RestoreSelected(Host& host, Disk& disk, const Folder& folder,
                              const std::vector<std::string>& names, SettingsFile& settings) {
  RestoreResult result;
  result.total = static_cast<int>(names.size());
  std::exception_ptr ending;
  {
    BusyCursor busy(host);
    std::optional<FolderLock> lock = FolderLock::Take(host, disk, folder);
    if (!lock) result.end = CommandEnd::kStopped;
    // The records are read once, when the first backup needs them; a settings file
    // that cannot be read ends the command before anything changed.
    std::optional<RecordIndex> records;
    std::optional<Restore> restore;
    for (size_t i = 0; lock && i < names.size(); ++i) {
      if (host.StopRequested()) {
        result.end = CommandEnd::kStopped;
        break;
      }
      host.ItemStarted(static_cast<int>(i), result.total, names[i]);
      if (!restore) {
        records.emplace(settings);
        restore.emplace(host, disk, folder, *records);
      }
      if (restore->Item(names[i], result) == Restored::kStop) {
        result.end = CommandEnd::kStopped;
        break;
      }
      result.done = static_cast<int>(i) + 1;
    }
    if (restore) {
      // A record left because this fails would name a backup that is gone: the
      // command says so rather than report success.
      try {
        settings.RemoveKeys(kRecordSection, restore->RemovedRecords());
      } catch (...) {
        ending = std::current_exception();
        result.end = CommandEnd::kFailed;
      }
    }
  }
  std::vector<std::string> not_reached;
  if (result.end != CommandEnd::kComplete)
    not_reached.assign(names.begin() + result.done, names.end());
  host.FilesChanged(not_reached);
  host.RestoreEnded(result);
  if (!result.left.empty()) host.ShowLeft(Command::kRestore, result.left);
  if (ending) std::rethrow_exception(ending);
  return result;
}

}  // namespace knappwerk
