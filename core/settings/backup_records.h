// The backup records of the settings file's "Extension" section: which extension a
// backup's document had. Read here for the run, the restore and the clean-up alike;
// a value that is no plain extension counts as no record, so that no record can
// make a command name a file outside its folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/disk/disk.h"
#include "core/settings/settings_file.h"

namespace knappwerk {

inline constexpr char kRecordSection[] = "Extension";
// The extension a backup without a record is given back.
inline constexpr char kFallbackExtension[] = ".html";

// A dot and a name with no "/" and no zero byte, neither "." nor "..": a value that
// the restore may put after a base name. The empty value (a document without an
// extension) is told apart by the callers.
bool IsPlainExtension(std::string_view value);

// The name the backup `backup` (a bare name) is given back under, by the value of
// its record (nullopt: none). Always a bare name in the backup's folder.
std::string RestoredName(std::string_view backup, const std::optional<std::string>& value);

// The records as one command reads them: once, found by key without regard to
// letter case, the first entry of a key counting, as the settings file finds them.
class RecordIndex {
 public:
  // Throws PlatformError when the settings file is there but cannot be read.
  explicit RecordIndex(const SettingsFile& settings);

  struct Record {
    std::string key;  // as the file spells it
    std::string value;
  };
  const Record* Find(std::string_view key) const;
  size_t Size() const { return records_.size(); }

 private:
  std::unordered_map<std::string, Record> records_;  // by the key in lower case
};

// Removes the records whose backup file no longer exists, in one rewrite, and returns
// how many it removed. A folder that a command holds meanwhile is passed over: its
// records may belong to backups that are about to be made. Throws the settings
// file's errors, the write error among them.
int RemoveStaleBackupRecords(SettingsFile& settings, Disk& disk);

}  // namespace knappwerk
