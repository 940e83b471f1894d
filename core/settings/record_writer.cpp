/*
 * Keeps each record in the settings file before its backup is made, and undoes the surplus at the
 * end. Write runs WriteBatch for a due item, then starts the following batch on a second thread.
 * That thread changes the items and batch marks too, so Write and Finish join it before relying on
 * them.
 */
#include "core/settings/record_writer.h"

namespace knappwerk {

RecordWriter::RecordWriter(Disk& disk, SettingsFile& settings, const Folder& folder,
                           const std::vector<std::string>& names, std::vector<bool> backed_up,
                           const RecordIndex& records)
    : disk_(disk), settings_(settings), backed_up_(std::move(backed_up)), items_(names.size()) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (!NeedsRecord(i)) continue;
    Item& item = items_[i];
    item.key = BackupRecordKey(folder.Path(), names[i]);
    item.value = std::string(ExtensionOf(names[i]));
    if (const RecordIndex::Record* record = records.Find(item.key)) item.previous = record->value;
  }
  known_ = records.Size();
}

RecordWriter::~RecordWriter() {
  try {
    Finish();
  } catch (...) {
  }
}

void RecordWriter::Write(size_t index) {
  // Items below this mark return without waiting for a running thread.
  if (index >= durable_until_) {
    JoinAhead();
    // Still true after the join if writing ahead failed; this time the error reaches the caller.
    if (index >= written_until_) WriteBatch(index);
    durable_until_ = written_until_;
  }
  // Only once a thread writing ahead is done may its batch be looked at.
  if (ahead_ || index < last_batch_ || ahead_of_ == last_batch_ ||
      written_until_ >= items_.size()) {
    return;
  }
  // Set before the attempt, so a failed one is not repeated until its records are due.
  ahead_of_ = last_batch_;
  auto write_ahead = [this] {
    try {
      WriteBatch(written_until_);
    } catch (...) {
      // It is written when it is due.
    }
  };
  ahead_ = disk_.StartThread(write_ahead);
  if (!ahead_) write_ahead();
}

void RecordWriter::Finish() {
  JoinAhead();
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> restored;
  for (Item& item : items_) {
    if (!item.written || item.committed) continue;
    // Cleared first, so the destructor's call after an explicit Finish takes nothing back twice.
    item.written = false;
    if (!item.previous) {
      removed.push_back(item.key);
    } else if (*item.previous != item.value) {
      restored.emplace_back(item.key, *item.previous);
    }
  }
  settings_.RemoveKeys(kRecordSection, removed);
  settings_.WriteTexts(kRecordSection, restored);
}

void RecordWriter::WriteBatch(size_t index) {
  std::vector<std::pair<std::string, std::string>> batch;
  std::vector<size_t> members;
  // With 400 known records the first batch takes max(64, 400 / 4) = 100; items without a record do
  // not count.
  const size_t size = batches_.Size(known_);
  size_t next = index;
  for (; next < items_.size() && batch.size() < size; ++next) {
    if (!NeedsRecord(next)) continue;
    batch.emplace_back(items_[next].key, items_[next].value);
    members.push_back(next);
  }
  // If this throws, the marks below stay put and the same range can be written again.
  settings_.WriteTexts(kRecordSection, batch);
  for (size_t member : members) items_[member].written = true;
  known_ += batch.size();
  last_batch_ = index;
  written_until_ = next;
  batches_.Written();
}

}  // namespace knappwerk
