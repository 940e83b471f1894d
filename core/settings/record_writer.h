// The backup records of a compaction run, written ahead of its backups and taken
// back for the items that got none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/disk/disk.h"
#include "core/disk/file_names.h"
#include "core/settings/backup_records.h"
#include "core/settings/record_batches.h"
#include "core/settings/settings_file.h"

namespace knappwerk {

// Writes the backup records of the run's items ahead of their backups, many in one
// rewrite of the settings file: a batch starts with the item whose record is due and
// takes the items after it that get one, as many as RecordBatches allows. Once the
// renames reach the last batch written, the next one is written too, on a thread of
// its own where one can be had, so that its records are on the disk before the
// renames get there and the renames need not wait for the rewrite.
// A record written ahead is harmless should the run end first: every record that
// the run wrote and made no backup for is taken back when it ends, whatever ends it
// (and one that a crash leaves is stale, which the clean-up removes). Records are
// written only for items that get a backup of their own name, so no record written
// ahead changes what a restore of an existing backup does.
class RecordWriter {
 public:
  // `names` are the run's items in `folder`; those marked in `backed_up` get a
  // backup, and with it a record.
  RecordWriter(Disk& disk, SettingsFile& settings, const Folder& folder,
               const std::vector<std::string>& names, std::vector<bool> backed_up,
               const RecordIndex& records);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // The record of item `index` is in the settings file once this returns; throws
  // the settings file's write error.
  void Write(size_t index);
  // Item `index` has its backup now: its record stays.
  void Committed(size_t index) { items_[index].committed = true; }
  // The older backup of item `index` is gone: without a backup of the item, its
  // record is taken back, not given its older value.
  void OlderBackupGone(size_t index) { items_[index].previous.reset(); }

  // Takes back the records written for items that got no backup. Throws the
  // settings file's write error.
  void Finish();

 private:
  struct Item {
    std::string key;
    std::string value;
    std::optional<std::string> previous;  // the value the record had before the run
    bool written = false;
    bool committed = false;
  };

  bool NeedsRecord(size_t index) const { return backed_up_[index]; }

  void JoinAhead() { ahead_.reset(); }

  void WriteBatch(size_t index);

  Disk& disk_;
  SettingsFile& settings_;
  const std::vector<bool> backed_up_;
  std::vector<Item> items_;
  size_t known_ = 0;  // about how many records the file holds
  // The records of the items before this one are written; the last batch written
  // starts with item `last_batch_`.
  size_t written_until_ = 0;
  size_t last_batch_ = 0;
  // Used by the committing thread alone, while a batch is written ahead.
  size_t durable_until_ = 0;                   // what it knows to be written
  size_t ahead_of_ = static_cast<size_t>(-1);  // the batch that a batch was written after
  std::optional<std::jthread> ahead_;
  // A rewrite costs about as much as the renames of some forty items, whatever the
  // number of records it adds: batches of fewer would keep the renames waiting.
  RecordBatches batches_{64};
};

}  // namespace knappwerk
