#include "core/compaction_run.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/compaction_filter.h"
#include "core/file_names.h"
#include "core/platform_error.h"
#include "core/record_batches.h"
#include "core/html/thorough_pass.h"

namespace knappwerk {
namespace {

PlatformError CannotCreate(std::string_view name) {
  return PlatformError(FormatMessage("Datei %s kann nicht erstellt werden", name));
}

// Lets `count` threads at most hold it at once; a lock for std::lock_guard.
class SharedCount {
 public:
  explicit SharedCount(std::ptrdiff_t count) : free_(count) {}
  void lock() { free_.acquire(); }
  void unlock() { free_.release(); }

 private:
  std::counting_semaphore<> free_;
};

// One item with its passes done: the item still open and locked, its compacted
// form in a scratch file. `error` holds what ended the preparation instead.
struct Prepared {
  std::optional<File> item;
  FileId item_id;
  std::optional<ScratchFile> compacted;
  int64_t before = 0;
  int64_t after = 0;
  std::exception_ptr error;
};

// Writes the backup records of the run's items ahead of their backups, many in one
// rewrite of the settings file: a batch starts with the item whose record is due
// and takes the items after it, as many as RecordBatches allows. A record written
// ahead of its backup is harmless should the run end first (the clean-up removes
// it), but only where it cannot change what a restore does: a batch ends before an
// item whose backup exists already under another record, or shares its backup name
// with an item of the batch, or whose record cannot be written at all.
//
// Once the renames reach the last batch written, the batch after it is written
// too, so that its records are on the disk before the renames get there: on a
// thread of its own when the run works in parallel, so that the renames need not
// wait for the rewrite. A batch written that far ahead starts only with an item
// that may go ahead; when none is written, the batch is written when it is due.
class RecordWriter {
 public:
  RecordWriter(Disk& disk, const Folder& folder, SettingsFile& settings,
               const std::vector<std::string>& names, bool in_background)
      : disk_(disk),
        folder_(folder),
        settings_(settings),
        names_(names),
        in_background_(in_background) {
    for (auto& [key, value] : settings_.ReadSection("Extension")) {
      known_.emplace(LowerAscii(key), std::move(value));  // the first entry counts
    }
    // One listing tells which backups exist for every item, where a look-up per
    // item would cost a good deal more in a large folder. Without it, each name
    // is looked up.
    try {
      std::unordered_set<std::string> present;
      for (FolderEntry& entry : disk_.List(folder_)) present.insert(std::move(entry.name));
      present_ = std::move(present);
    } catch (const PlatformError&) {
    }
  }
  ~RecordWriter() {
    if (ahead_.joinable()) ahead_.join();
  }

  // The record of item `index` is in the settings file once this returns; throws
  // the settings file's write error.
  void Write(size_t index) {
    if (index >= durable_until_) {
      if (ahead_.joinable()) ahead_.join();
      if (index >= written_until_) WriteBatch(index, false);
      durable_until_ = written_until_;
    }
    // Only once a thread writing ahead is done may its batch be looked at.
    if (ahead_.joinable() || index < last_batch_ || ahead_of_ == last_batch_ ||
        written_until_ >= names_.size()) {
      return;
    }
    ahead_of_ = last_batch_;
    if (in_background_) {
      try {
        ahead_ = std::thread([this] { WriteAhead(); });
        return;
      } catch (const std::system_error&) {
      }
    }
    WriteAhead();
  }

  // Gives the record of item `index`, written when it was due, the value it had
  // before: the user kept the existing backup that the record belongs to.
  void Revert(size_t index) {
    if (ahead_.joinable()) ahead_.join();
    if (!due_ || due_->index != index) return;  // written ahead: it changed nothing
    const std::string key = BackupRecordKey(folder_.Path(), names_[index]);
    if (due_->previous) {
      settings_.WriteText("Extension", key, *due_->previous);
      known_[LowerAscii(key)] = *due_->previous;
    } else {
      settings_.RemoveKey("Extension", key);
      known_.erase(LowerAscii(key));
    }
    due_.reset();
  }

 private:
  static bool HoldsLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
  }

  // A failure here only means that the batch is written when it is due.
  void WriteAhead() {
    try {
      WriteBatch(written_until_, true);
    } catch (...) {
    }
  }

  // Writes the batch that starts with item `index`; when `ahead`, that item too must
  // be one that may go ahead, and nothing is written when it is not.
  void WriteBatch(size_t index, bool ahead) {
    std::vector<std::pair<std::string, std::string>> batch;
    std::unordered_set<std::string> backups;
    size_t next = index;
    const size_t size = batches_.Size(known_.size());
    for (; next < names_.size() && batch.size() < size; ++next) {
      const std::string& name = names_[next];
      std::string key = BackupRecordKey(folder_.Path(), name);
      std::string value(ExtensionOf(name));
      if ((ahead || next > index) && !MayGoAhead(key, value, BackupName(name), backups)) break;
      backups.insert(BackupName(name));
      batch.emplace_back(std::move(key), std::move(value));
    }
    if (batch.empty()) return;
    // Only the first record of a batch written when due can change an existing one.
    std::optional<std::string> previous;
    if (!ahead) {
      auto known = known_.find(LowerAscii(batch.front().first));
      if (known != known_.end()) previous = known->second;
    }
    settings_.WriteTexts("Extension", batch);
    if (!ahead) due_ = DueRecord{index, std::move(previous)};
    for (auto& [key, value] : batch) known_[LowerAscii(key)] = value;
    // Counted as there from now on: the run is about to make them.
    recorded_.insert(backups.begin(), backups.end());
    last_batch_ = index;
    written_until_ = next;
    batches_.Written();
  }

  bool MayGoAhead(const std::string& key, const std::string& value, const std::string& backup,
                  const std::unordered_set<std::string>& backups) {
    if (HoldsLineEnd(key) || HoldsLineEnd(value) || backups.count(backup)) return false;
    if (!recorded_.count(backup) &&
        !(present_ ? present_->count(backup) > 0 : disk_.NameExists(folder_, backup))) {
      return true;
    }
    auto known = known_.find(LowerAscii(key));
    return known != known_.end() && known->second == value;
  }

  Disk& disk_;
  const Folder& folder_;
  SettingsFile& settings_;
  const std::vector<std::string>& names_;
  const bool in_background_;
  std::unordered_map<std::string, std::string> known_;
  // The first record of the last batch written when due, and the value it replaced.
  struct DueRecord {
    size_t index;
    std::optional<std::string> previous;
  };
  std::optional<DueRecord> due_;
  // The names in the folder when the run started.
  std::optional<std::unordered_set<std::string>> present_;
  // The backups whose records the run wrote: the backups it makes.
  std::unordered_set<std::string> recorded_;
  // The records of the items before this one are written; the last batch written
  // starts with item `last_batch_`.
  size_t written_until_ = 0;
  size_t last_batch_ = 0;
  // Used by the committing thread alone, while a batch is written ahead.
  size_t durable_until_ = 0;                   // what it knows to be written
  size_t ahead_of_ = static_cast<size_t>(-1);  // the batch that a batch was written after
  std::thread ahead_;
  // A rewrite costs about as much as the renames of some forty items, whatever the
  // number of records it adds: batches of fewer would keep the renames waiting.
  RecordBatches batches_{64};
};

class Run {
 public:
  Run(Host& host, Disk& disk, const Folder& folder, const std::vector<std::string>& names,
      const OptionFlags& options, SettingsFile& settings, bool parallel)
      : host_(host),
        disk_(disk),
        folder_(folder),
        options_(options),
        temp_name_(options.Space ? kSecondTempName : kFirstTempName),
        filter_options_{.Space = options.Space, .kernel = BestFilterKernel()},
        names_(names),
        settings_(settings),
        parallel_(parallel) {}

  // Reads what the backup records need: the records there are and the folder's
  // names. Before the first Commit; may run while items are prepared. Throws the
  // settings file's read error.
  void StartRecords() {
    if (options_.Bak) records_.emplace(disk_, folder_, settings_, names_, parallel_);
  }

  // Opens the item, and runs the passes into a scratch file. Safe to call for
  // different items at once; changes nothing that anyone can see.
  Prepared Prepare(const std::string& name, FilterStream& filter) {
    Prepared prepared;
    try {
      int error = 0;
      prepared.item = disk_.OpenExclusive(folder_, name, &error);
      if (!prepared.item)
        throw PlatformError(FormatMessage("Datei %s kann nicht geöffnet werden", name));
      prepared.item_id = prepared.item->Id();
      prepared.before = prepared.item->Size();
      {
        std::lock_guard creating(creating_);
        prepared.compacted = disk_.CreateScratch(folder_, &error);
      }
      if (!prepared.compacted) throw CannotCreate(temp_name_);
      DiskSource source(disk_, *prepared.item);
      DiskSink sink(disk_, prepared.compacted->Contents());
      try {
        if (options_.Thorough) {
          // Its style sheets lie beside it in the folder.
          CompactThoroughly(disk_, *prepared.item, SheetsOnDisk(disk_, folder_), sink,
                            filter_options_.kernel, &sheets_);
        } else {
          filter.Compact(source, sink, filter_options_);
        }
      } catch (const PlatformError& failure) {
        // A read or write that failed part-way (a full disk) names no file itself.
        throw FileError(name, failure.what());
      }
      prepared.after = sink.Written();
      // Without a backup the compacted file is all that will be left of the item, so
      // it goes to the disk before it takes the item's place; syncing it here lets
      // the syncs of different items overlap.
      if (!options_.Bak) disk_.Sync(prepared.compacted->Contents());
    } catch (...) {
      Discard(prepared);
      prepared.error = std::current_exception();
    }
    return prepared;
  }

  // Still the file of that name: no earlier item of the run replaced or moved it
  // while its passes ran ahead. Where no earlier item can have, it is not looked at.
  bool StillCurrent(const Prepared& prepared, const std::string& name, bool may_have_changed) {
    if (prepared.error || !prepared.item) return false;
    if (!may_have_changed) return true;
    auto status = disk_.Status(folder_, name, Links::kFollow);
    return status && status->id == prepared.item_id && status->size == prepared.before;
  }

  // Backs the item up and puts its compacted form in its place, as the options say.
  // True when the compacted file took the item's place.
  bool Commit(Prepared& prepared, size_t index, const std::string& name) {
    if (!options_.Bak) return ReplaceItem(prepared, name);
    const std::string backup = BackupName(name);
    // The record comes first, so that every backup has one whatever happens next.
    try {
      records_->Write(index);
    } catch (const PlatformError&) {
      // The compacted file is kept under the run's temporary name.
      try {
        PutUnderName(prepared, temp_name_);
      } catch (const PlatformError&) {
      }
      throw;
    }
    if (!disk_.Move(folder_, name, backup)) {
      // Only an existing backup is a reason to ask; a backup that cannot be made at
      // all (a name too long for the file system) must not cost the original.
      if (!disk_.NameExists(folder_, backup)) throw CannotCreate(backup);
      if (!options_.DelBak && !host_.Confirm("Soll die bereits vorhandene Bak-Datei von \r»" +
                                             name + "« überschrieben werden?")) {
        records_->Revert(index);
        return ReplaceItem(prepared, name);
      }
      disk_.DeleteNamed(folder_, backup);
      disk_.Move(folder_, name, backup);
    }
    return disk_.NameScratch(*prepared.compacted, name);
  }

  void Discard(Prepared& prepared) {
    prepared.compacted.reset();
    prepared.item.reset();
  }

 private:
  // Puts the compacted file in the place of the item when the item itself is to go.
  // Its content is made durable first: after this the original exists nowhere. A
  // compacted file that cannot take the place is removed again.
  bool ReplaceItem(Prepared& prepared, const std::string& name) {
    // Without a backup, Prepare synced it already.
    if (options_.Bak) disk_.Sync(prepared.compacted->Contents());
    PutUnderName(prepared, temp_name_);
    if (disk_.Replace(folder_, temp_name_, name)) return true;
    auto status = disk_.Status(folder_, temp_name_, Links::kDoNotFollow);
    if (status && status->id == prepared.compacted->Contents().Id())
      disk_.Delete(folder_, temp_name_);
    return false;
  }

  // Names the compacted file `name`, taking over a file left there as the run's
  // temporary files always did, unless it is held, locked or read-only.
  void PutUnderName(Prepared& prepared, const std::string& name) {
    ScratchFile& scratch = *prepared.compacted;
    if (disk_.NameScratch(scratch, name)) return;
    if (errno != EEXIST) throw CannotCreate(name);
    int error = 0;
    const FileId held[] = {prepared.item_id, scratch.Contents().Id()};
    std::optional<File> left_over = disk_.CreateExclusive(folder_, name, held, &error);
    if (!left_over || !disk_.Delete(folder_, name)) throw CannotCreate(name);
    left_over.reset();
    if (!disk_.NameScratch(scratch, name)) throw CannotCreate(name);
  }

  Host& host_;
  Disk& disk_;
  const Folder& folder_;
  const OptionFlags& options_;
  const std::string temp_name_;
  const FilterOptions filter_options_;
  const std::vector<std::string>& names_;
  SettingsFile& settings_;
  const bool parallel_;
  // At most two workers create a scratch file at a time. The file system creates
  // them one after the other anyway; with more of them waiting in its locks (as it
  // happens after many files were deleted), the workers took six times as long for
  // it, and the renames waited for them.
  SharedCount creating_{2};
  // The style sheets the items share, parsed once for the run.
  SheetCache sheets_;
  std::optional<RecordWriter> records_;
};

// Checks one item; true when it is a file of its own name, no link.
bool CheckItem(Disk& disk, const Folder& folder, const std::string& name,
               const OptionFlags& options) {
  // A file that already bears its backup name would be deleted to make room for
  // its own backup.
  if (options.Bak && BackupName(name) == name) throw CannotCreate(name);
  // The run's own temporary files are never compacted into themselves.
  if (name == kFirstTempName || (options.Space && name == kSecondTempName))
    throw CannotCreate(name);
  auto status = disk.Status(folder, name, Links::kDoNotFollow);
  const bool plain = status && status->kind == EntryStatus::Kind::kFile;
  if (status && !plain) status = disk.Status(folder, name, Links::kFollow);
  if (!status) throw FileError(name, PosixErrorMessage(ENOENT));
  if (status->kind == EntryStatus::Kind::kFolder) throw FileError(name, PosixErrorMessage(EISDIR));
  if (status->read_only) throw FileError(name, PosixErrorMessage(EACCES));
  return plain;
}

// Refuses a run whose items cannot all be compacted, before anything changes: a
// temporary file that a failed run left among them ends the next run no later
// than its first item. The items are looked at on `jobs` threads, each taking a
// stretch of them in order, and the first item that fails is the one reported.
// Tells for each item whether it is a file of its own name (true) or a link.
std::vector<char> CheckItems(Disk& disk, const Folder& folder,
                             const std::vector<std::string>& names, const OptionFlags& options,
                             int jobs) {
  // Below this many items per thread, starting one costs more than it saves.
  constexpr size_t kItemsPerThread = 256;
  const size_t stretches =
      std::clamp<size_t>(names.size() / kItemsPerThread, 1, static_cast<size_t>(jobs));
  std::vector<std::exception_ptr> failures(stretches);
  std::vector<char> plain(names.size());
  auto check = [&](size_t stretch) {
    const size_t end = names.size() * (stretch + 1) / stretches;
    try {
      for (size_t i = names.size() * stretch / stretches; i < end; ++i)
        plain[i] = CheckItem(disk, folder, names[i], options);
    } catch (...) {
      failures[stretch] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (size_t stretch = 1; stretch < stretches; ++stretch) {
      try {
        threads.emplace_back(check, stretch);
      } catch (const std::system_error&) {
        check(stretch);
      }
    }
    check(0);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return plain;
}

// For each item, whether an earlier item of the run may change the file of its
// name before it is committed: the run renames and creates only the items' own
// names, their backups and its temporary files (a link, which may lead to any of
// them, is left to the caller). Names are compared without letter case, as a folder
// may do; with a name beyond ASCII, whose letter case only the file system knows,
// every item may be changed.
std::vector<char> TouchedByEarlier(const std::vector<std::string>& names,
                                   const OptionFlags& options) {
  const bool ascii = std::all_of(names.begin(), names.end(), [](const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  });
  if (!ascii) return std::vector<char>(names.size(), true);
  // The first item that touches each name; the temporary files are touched by all.
  std::unordered_map<std::string, size_t> first;
  first.reserve(2 * names.size() + 2);
  first.emplace(LowerAscii(kFirstTempName), 0);
  first.emplace(LowerAscii(kSecondTempName), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    first.emplace(LowerAscii(names[i]), i);
    if (options.Bak) first.emplace(LowerAscii(BackupName(names[i])), i);
  }
  std::vector<char> touched(names.size());
  for (size_t i = 0; i < names.size(); ++i) touched[i] = first.at(LowerAscii(names[i])) < i;
  return touched;
}

// Runs the passes of the items ahead of the one being committed on `jobs` threads,
// at most a window of items ahead, so that open files and scratch space stay bounded;
// far enough ahead that a worker held up by the disk does not hold up the renames.
// The hand-over is kept cheap for the committing thread, which does the part of the
// run that cannot go in parallel: it takes every item that is ready in one go, and
// when the workers wait and there is room for each of them, it wakes one of them,
// which wakes the others.
class Preparer {
 public:
  // Prepares the items from `start` on, at most `window` ahead (see Window).
  Preparer(Run& run, const std::vector<std::string>& names, int jobs, size_t window, size_t start)
      : run_(run), names_(names), window_(window), slots_(window_), next_(start), taken_(start) {
    filters_.resize(static_cast<size_t>(jobs));
    for (auto& filter : filters_) {
      filter = std::make_unique<FilterStream>();
      workers_.emplace_back([this, &filter] { Work(*filter); });
    }
  }
  // The workers close the items done with before they end.
  ~Preparer() {
    {
      std::lock_guard lock(mutex_);
      std::move(finished_.begin(), finished_.end(), std::back_inserter(closing_));
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    for (Slot& slot : slots_) {
      if (slot.ready) run_.Discard(slot.prepared);
    }
    for (Prepared& prepared : taken_ahead_) run_.Discard(prepared);
    for (Prepared& prepared : closing_) run_.Discard(prepared);
  }

  // How many items to prepare ahead, with the descriptors for them reserved: to be
  // called before any thread starts (see ReserveDescriptors). Sixteen items per
  // job: the renames of that many take longer than a worker is held up now and then
  // by the disk. Fewer where the process may not open enough files: each item open
  // at once holds two, whether in the window, taken ahead or waiting to be closed,
  // and the process holds some of its own.
  static size_t Window(int jobs) {
    constexpr int kOwn = 64;
    const int wanted = 16 * jobs;
    const int allowed = (ReserveDescriptors(2 * 3 * wanted + kOwn) - kOwn) / (2 * 3);
    return static_cast<size_t>(std::max(1, std::min(wanted, allowed)));
  }

  // The prepared item `index`, once its turn has come. Items are taken in order.
  Prepared Take(size_t index) {
    if (taken_ahead_.empty()) TakeReady(index);
    Prepared prepared = std::move(taken_ahead_.front());
    taken_ahead_.pop_front();
    return prepared;
  }

  // An item done with: the workers close its files, so that the committing thread
  // spends its time on the renames alone.
  void Finished(Prepared prepared) { finished_.push_back(std::move(prepared)); }

 private:
  struct Slot {
    bool ready = false;
    size_t index = 0;
    Prepared prepared;
  };

  // Waits for item `index`, then takes it and the ready items after it.
  void TakeReady(size_t index) {
    std::unique_lock lock(mutex_);
    waiting_for_ = index;
    ready_.wait(lock, [&] {
      const Slot& slot = slots_[index % window_];
      return slot.ready && slot.index == index;
    });
    waiting_for_ = kNobody;
    if (closing_.empty()) {
      closing_.swap(finished_);
    } else {
      std::move(finished_.begin(), finished_.end(), std::back_inserter(closing_));
      finished_.clear();
    }
    for (size_t i = index;; ++i) {
      Slot& slot = slots_[i % window_];
      if (!slot.ready || slot.index != i) break;
      taken_ahead_.push_back(std::move(slot.prepared));
      slot.ready = false;
      taken_ = i + 1;
    }
    // Woken one at a time, a worker costs this thread a system call per item, and
    // waking all of them costs it a good deal more than waking one.
    const size_t left = names_.size() - next_;
    const size_t room = std::min(names_.size(), taken_ + window_) - next_;
    if (idle_ > 0 && left > 0 && room >= std::min(idle_, left)) room_.notify_one();
  }

  void Work(FilterStream& filter) {
    std::vector<Prepared> closing;
    std::unique_lock lock(mutex_);
    while (true) {
      while (!stopping_ && closing_.empty() && next_ >= std::min(names_.size(), taken_ + window_)) {
        ++idle_;
        room_.wait(lock);
        --idle_;
      }
      if (!closing_.empty()) {
        // A share at a time, so that at the end of the run they go in parallel.
        const size_t share = std::min<size_t>(closing_.size(), 16);
        std::move(closing_.end() - share, closing_.end(), std::back_inserter(closing));
        closing_.resize(closing_.size() - share);
        lock.unlock();
        for (Prepared& prepared : closing) run_.Discard(prepared);
        closing.clear();
        lock.lock();
        continue;
      }
      if (stopping_) return;
      const size_t index = next_++;
      const bool more = idle_ > 0 && next_ < std::min(names_.size(), taken_ + window_);
      lock.unlock();
      if (more) room_.notify_all();
      Prepared prepared = run_.Prepare(names_[index], filter);
      lock.lock();
      if (stopping_) {
        run_.Discard(prepared);
        return;
      }
      Slot& slot = slots_[index % window_];
      slot.prepared = std::move(prepared);
      slot.index = index;
      slot.ready = true;
      if (index == waiting_for_) ready_.notify_one();
    }
  }

  static constexpr size_t kNobody = static_cast<size_t>(-1);

  Run& run_;
  const std::vector<std::string>& names_;
  const size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the item being waited for is ready
  std::condition_variable room_;   // an item may start
  size_t waiting_for_ = kNobody;
  size_t idle_ = 0;  // workers waiting for room
  std::vector<Slot> slots_;
  size_t next_;
  size_t taken_;
  bool stopping_ = false;
  // The workers' buffers, made before they start and given back once they have
  // ended: made or given back while other threads run, each costs every thread of
  // the process a pause.
  std::vector<std::unique_ptr<FilterStream>> filters_;
  std::vector<std::thread> workers_;
  // Taken from the slots, not yet handed out; only the committing thread uses it.
  std::deque<Prepared> taken_ahead_;
  // Done with, to be closed: by the committing thread alone, then by the workers.
  std::vector<Prepared> finished_;
  std::vector<Prepared> closing_;
};

}  // namespace

int DefaultJobs() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

RunResult CompactSelected(Host& host, Disk& disk, const Folder& folder,
                          const std::vector<std::string>& names, const OptionFlags& options,
                          SettingsFile& settings, const NumberLocale& locale, int jobs) {
  RunResult result;
  {
    BusyCursor busy(host);
    const bool parallel = jobs > 1 && names.size() > 1;
    const size_t window = parallel ? Preparer::Window(jobs) : 0;
    Run run(host, disk, folder, names, options, settings, parallel);
    FilterStream filter;
    std::optional<Preparer> preparer;
    // With one job, each item is prepared right before it is committed.
    std::vector<char> may_have_changed(names.size(), true);
    if (parallel) {
      // What the first commit needs is read beside the check of the items, and
      // the workers start once that is done.
      std::exception_ptr failure;
      std::vector<char> touched;
      std::jthread ready;
      auto make_ready = [&] {
        try {
          run.StartRecords();
          touched = TouchedByEarlier(names, options);
        } catch (...) {
          failure = std::current_exception();
        }
      };
      try {
        ready = std::jthread(make_ready);
      } catch (const std::system_error&) {
        make_ready();
      }
      const std::vector<char> plain = CheckItems(disk, folder, names, options, jobs);
      preparer.emplace(run, names, jobs, window, 0);
      if (ready.joinable()) ready.join();
      if (failure) std::rethrow_exception(failure);
      for (size_t i = 0; i < names.size(); ++i) may_have_changed[i] = !plain[i] || touched[i];
    } else {
      CheckItems(disk, folder, names, options, 1);
      run.StartRecords();
    }
    const int total = static_cast<int>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (host.StopRequested()) break;
      const std::string& name = names[i];
      host.ItemStarted(static_cast<int>(i), total, name);
      Prepared prepared;
      if (preparer) prepared = preparer->Take(i);
      // Prepared ahead but since changed by an earlier item, or failed where an
      // earlier item was in the way: done again now, as a run of one job does it.
      if (!run.StillCurrent(prepared, name, may_have_changed[i])) {
        run.Discard(prepared);
        // The items prepared further ahead let go of their files first: one of
        // them may hold this one under another name.
        preparer.reset();
        prepared = run.Prepare(name, filter);
        if (parallel && !prepared.error) preparer.emplace(run, names, jobs, window, i + 1);
      }
      if (prepared.error) std::rethrow_exception(prepared.error);
      const bool replaced = run.Commit(prepared, i, name);
      result.before += prepared.before;
      if (replaced) {
        ++result.file_count;
        result.after += prepared.after;
      } else {
        result.after += prepared.before;
        result.not_replaced.push_back(name);
      }
      if (preparer) {
        preparer->Finished(std::move(prepared));
      } else {
        run.Discard(prepared);
      }
    }
  }
  AddToStatistics(settings, result.file_count, result.before, result.after, locale);
  host.FilesChanged();
  host.ShowMessage(
      SummaryText(result.file_count, result.before, result.after, options.Bak, locale));
  return result;
}

void AddToStatistics(SettingsFile& settings, int file_count, int64_t before, int64_t after,
                     const NumberLocale& locale) {
  const int32_t files = settings.ReadNumber("Statistics", "HTML", 0);
  const std::string html =
      std::to_string(static_cast<int32_t>(static_cast<int64_t>(files) + file_count));
  double kbytes = 0;
  try {
    kbytes = ParseDecimal(settings.ReadText("Statistics", "kBytes", "0"), locale);
  } catch (const PlatformError&) {
    // The count of files is kept even where the kilobytes cannot be added to.
    settings.WriteText("Statistics", "HTML", html);
    throw;
  }
  kbytes += static_cast<double>(before - after) / 1024;
  // Both in one rewrite of the settings file, which costs the end of every run.
  const std::pair<std::string, std::string> totals[] = {{"HTML", html},
                                                        {"kBytes", FormatGeneral(kbytes, locale)}};
  settings.WriteTexts("Statistics", totals);
}

Statistics ReadStatistics(const SettingsFile& settings, const NumberLocale& locale) {
  return {settings.ReadNumber("Statistics", "HTML", 0),
          ParseDecimal(settings.ReadText("Statistics", "kBytes", "0"), locale)};
}

std::string SummaryText(int file_count, int64_t before, int64_t after, bool bak,
                        const NumberLocale& locale) {
  // With nothing to measure against, nothing was saved.
  const double percentage =
      before == 0 ? 0.0 : 100 - static_cast<double>(after) / static_cast<double>(before) * 100;
  std::string text = std::to_string(file_count);
  text += file_count < 2 ? " HTML-Datei wurde optimiert." : " HTML-Dateien wurden optimiert.";
  text += "\r\rVorher:\t\t" + std::to_string(before) + " Byte";
  text += "\rNachher:\t" + std::to_string(after) + " Byte";
  text += "\r___________________________";
  text += "\rErsparnis:\t " + std::to_string(before - after) + " Byte (" +
          FormatFixed2(percentage, locale) + "%)";
  text += bak ? "\r\rBak-Datei(n) wurde(n) erstellt." : "\r\rBak-Datei(n) wurde(n) nicht erstellt.";
  return text;
}

std::string NotReplacedText(std::string_view name) {
  return FormatMessage("Datei %s konnte nicht ersetzt werden.", name);
}

}  // namespace knappwerk
