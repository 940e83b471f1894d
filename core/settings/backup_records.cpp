#include "core/settings/backup_records.h"

#include <cerrno>
#include <map>

#include "core/base/platform_error.h"
#include "core/disk/file_names.h"

namespace knappwerk {

bool IsPlainExtension(std::string_view value) {
  return value.size() >= 2 && value.front() == '.' && value != ".." &&
         value.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string RestoredName(std::string_view backup, const std::optional<std::string>& value) {
  const std::string_view base = BaseNameOf(backup);
  // A document without an extension has an empty record; with an empty base name
  // that would name nothing, or the folder itself.
  if (value && value->empty() && !base.empty()) return std::string(base);
  std::string name(base);
  name += value && IsPlainExtension(*value) ? std::string_view(*value) : kFallbackExtension;
  return name;
}

RecordIndex::RecordIndex(const SettingsFile& settings) {
  for (auto& [key, value] : settings.ReadSection(kRecordSection)) {
    // The first entry of a key is the one the settings file finds.
    records_.try_emplace(LowerAscii(key), Record{key, std::move(value)});
  }
}

const RecordIndex::Record* RecordIndex::Find(std::string_view key) const {
  auto found = records_.find(LowerAscii(key));
  return found == records_.end() ? nullptr : &found->second;
}

namespace {

// What the clean-up knows of each folder that records name. Only one folder is held
// open at a time (records of one folder stand together), so that a settings file
// naming many folders never runs the process out of descriptors.
class FolderVerdicts {
 public:
  explicit FolderVerdicts(Disk& disk) : disk_(disk) {}

  // Whether the backup `name` of the folder `path` is gone; nullopt when that
  // cannot be told now (the folder cannot be read, or a command works in it).
  std::optional<bool> Gone(const std::string& path, std::string_view name) {
    auto [at, added] = verdicts_.try_emplace(path);
    Verdict& verdict = at->second;
    if (added || (verdict.present && open_path_ != path)) Open(path, verdict, added);
    if (!verdict.judged) return std::nullopt;
    if (!verdict.present) return true;
    return !disk_.FileExists(*open_, name);
  }

 private:
  struct Verdict {
    bool judged = true;
    bool present = true;  // false: the folder is gone, and every backup in it
  };

  void Open(const std::string& path, Verdict& verdict, bool first) {
    open_.reset();
    open_path_.clear();
    try {
      open_ = disk_.OpenFolder(path, path);
      open_path_ = path;
    } catch (const PlatformError& error) {
      verdict.present = false;
      verdict.judged = error.Errno() == ENOENT || error.Errno() == ENOTDIR;
      return;
    }
    if (!first) return;
    // Taken and let go at once: a command that takes it afterwards writes its
    // records only once this clean-up has let go of the settings file.
    bool busy = false;
    disk_.LockFolder(*open_, &busy);
    verdict.judged = !busy;
  }

  Disk& disk_;
  std::map<std::string, Verdict, std::less<>> verdicts_;
  std::optional<Folder> open_;
  std::string open_path_;
};

}  // namespace

int RemoveStaleBackupRecords(SettingsFile& settings, Disk& disk) {
  FolderVerdicts folders(disk);
  return settings.RemoveEntriesWhere(
      kRecordSection, [&](std::string_view key, std::string_view value) {
        // A record with an empty value is a document without an extension; such a
        // record is never taken for stale. Keys are the backups' full paths.
        const size_t slash = key.rfind('/');
        if (value.empty() || slash == std::string_view::npos || key.front() != '/' ||
            slash + 1 == key.size()) {
          return false;
        }
        const std::string path(slash == 0 ? std::string_view("/") : key.substr(0, slash));
        return folders.Gone(path, key.substr(slash + 1)).value_or(false);
      });
}

}  // namespace knappwerk
