#include "core/commands/compaction_run.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/concurrency_limit.h"
#include "core/base/platform_error.h"
#include "core/commands/folder_lock.h"
#include "core/commands/prepare_queue.h"
#include "core/commands/run_plan.h"
#include "core/disk/file_names.h"
#include "core/html/style_sheet_scan.h"
#include "core/html/thorough_pass.h"
#include "core/passes/compaction_filter.h"
#include "core/passes/stream_check.h"
#include "core/settings/backup_records.h"
#include "core/settings/record_writer.h"
#include "core/settings/statistics.h"

namespace knappwerk {
namespace {

// A failure that concerns every page, not only the one it was met on: the run ends.
bool EndsTheRun(const PlatformError& error) {
  if (dynamic_cast<const SettingsWriteError*>(&error)) return true;
  switch (error.Errno()) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Pages up to this size are compacted into memory: most pages of a site, so that
// those already compact are never written at all.
constexpr uint64_t kHeldInMemory = uint64_t{1} << 20;
// From this size on, a page's sizes before and after compression are measured on two
// threads at once.
constexpr size_t kMeasuredAside = 64 * 1024;

// One item with its passes done: the item still open and locked, as it was read,
// and its compacted form in a scratch file. `left` says why nothing was prepared.
// A dry run reads an item without its lock and keeps its compacted form in memory.
// `compacted` is empty then.
struct Prepared {
  std::optional<File> item;
  EntryStatus read;
  std::optional<ScratchFile> compacted;
  int64_t after = 0;
  bool unchanged = false;  // compacting changes no byte: nothing is written
  std::optional<CompressedSizes> compressed_before, compressed_after;
  std::optional<LeftFile> left;
  std::exception_ptr error;  // a failure that ends the run
};

// A real run or a dry one, and whether it measures the compressed sizes.
struct RunMode {
  bool dry = false;
  std::optional<CompressionLevels> measure;
};

class Run {
 public:
  Run(Host& host, Disk& disk, const Folder& folder, const std::vector<std::string>& names,
      const OptionFlags& options, const Plans& plans, RecordWriter* records, size_t workers,
      RunMode mode = {})
      : disk_(disk),
        folder_(folder),
        names_(names),
        options_(options),
        filter_options_{.Space = options.Space, .kernel = BestFilterKernel()},
        plans_(plans),
        records_(records),
        answers_(host),
        mode_(std::move(mode)) {
    // As many workers as there is memory for their buffers; the committing thread's
    // own comes first and must be had.
    tools_.push_back(std::make_unique<Tools>(mode_.measure));
    try {
      while (tools_.size() <= workers) tools_.push_back(std::make_unique<Tools>(mode_.measure));
    } catch (const std::bad_alloc&) {
    }
  }

  // The workers there are buffers for.
  size_t Workers() const { return tools_.size() - 1; }

  // Opens item `index` and runs the passes into a scratch file, on worker `worker`.
  // Safe to call for different items at once; changes nothing that anyone can see.
  Prepared Prepare(size_t index, size_t worker) {
    Prepared prepared;
    const std::string& name = names_[index];
    if (plans_.plan[index] == Plan::kLeave) {
      prepared.left = plans_.leaving[index];
      prepared.read.size = plans_.size[index];
      return prepared;
    }
    Tools& tools = *tools_[worker];
    try {
      int error = 0;
      prepared.item = mode_.dry ? disk_.OpenRegular(folder_, name, Links::kDoNotFollow, &error)
                                : disk_.OpenExclusive(folder_, name, &error);
      if (!prepared.item) {
        prepared.left = NotOpened(name, error);
        return prepared;
      }
      auto status = disk_.Status(*prepared.item);
      if (!status) ThrowSystemError(errno);
      prepared.read = *status;
      // A page of ordinary size is compacted in memory and goes to a scratch file only
      // once it is known to change; a larger one streams, into a scratch file or, in a
      // dry run, nowhere.
      if (static_cast<uint64_t>(prepared.read.size) <= kHeldInMemory) {
        PrepareInMemory(index, prepared, tools);
      } else {
        PrepareStreaming(prepared, tools);
      }
      if (prepared.left) {
        Discard(prepared);
        return prepared;
      }
      // A page already compact is left as it is, inode, times and all: a second run
      // over a compacted folder writes nothing.
      if (mode_.dry || prepared.unchanged) {
        Discard(prepared);
        return prepared;
      }
      if (!prepared.compacted) {
        CreateScratch(prepared);
        disk_.Write(prepared.compacted->Contents(), tools.output.data(), tools.output.size());
      }
      if (const int kept = disk_.KeepAttributes(*prepared.item, prepared.compacted->Contents())) {
        prepared.left =
            LeftFile{name, LeftFile::Reason::kAttributesNotKept, {}, SystemProblem(kept)};
        Discard(prepared);
        return prepared;
      }
      // Without a backup the compacted file is all that will be left of the item, so
      // it goes to the disk before it takes the item's place; syncing it here lets
      // the syncs of different items overlap.
      if (plans_.plan[index] == Plan::kNoBackup) disk_.Sync(prepared.compacted->Contents());
    } catch (const PlatformError& failure) {
      Discard(prepared);
      // Named for the command line, which puts the file in front of the message.
      Problem problem = failure.What();
      if (problem.file.empty()) problem.file = name;
      if (EndsTheRun(failure)) {
        prepared.error = std::make_exception_ptr(PlatformError(problem));
      } else {
        prepared.left = LeftFile{name, LeftFile::Reason::kFailed, {}, problem};
      }
    } catch (...) {
      Discard(prepared);
      prepared.error = std::current_exception();
    }
    return prepared;
  }

  // Backs the item up and puts its compacted form in its place, as its plan and the
  // answers say, while it is still the file the passes read. Throws what ends the run.
  void Commit(size_t index, Prepared& prepared, RunResult& result) {
    const std::string& name = names_[index];
    std::optional<Left> left;
    if (prepared.left) {
      left = Left{prepared.left->reason, prepared.left->problem};
    } else if (prepared.unchanged) {
      ++result.already_compact;
    } else if (!mode_.dry) {
      left = Replace(index, prepared, name, result);
      if (stopped_) return;
    }
    result.before += prepared.read.size;
    PageOutcome page{name,        prepared.read.size,         prepared.read.size,
                     false,       prepared.compressed_before, prepared.compressed_after,
                     std::nullopt};
    if (left) {
      result.after += prepared.read.size;
      page.left = prepared.left ? std::move(*prepared.left)
                                : LeftFile{name, left->reason, {}, std::move(left->problem)};
      page.compressed_after = page.compressed_before;
      result.left.push_back(*page.left);
    } else {
      ++result.file_count;
      page.changed = !prepared.unchanged;
      if (page.changed) page.after = prepared.after;
      result.after += page.after;
    }
    result.pages.push_back(std::move(page));
  }

  // The user answered Stop.
  bool Stopped() const { return stopped_; }

  void Discard(Prepared& prepared) {
    prepared.compacted.reset();
    prepared.item.reset();
  }

 private:
  // Why an item was left, in Commit's steps.
  struct Left {
    LeftFile::Reason reason;
    Problem problem = {};
  };
  static Left Failed(Problem problem) { return {LeftFile::Reason::kFailed, std::move(problem)}; }

  // What each worker works with, made before the workers start and given back once
  // they have ended: made or given back while other threads run, each costs every
  // thread of the process a pause.
  struct Tools {
    explicit Tools(const std::optional<CompressionLevels>& measure) {
      if (measure) {
        before.emplace(*measure);
        after.emplace(*measure);
      }
    }
    FilterStream filter;
    std::optional<Compressors> before, after;  // the item's bytes as read, and compacted
    std::string input;                         // the item, where memory holds it
    std::string output;                        // its compacted form
    std::string pending;                       // the stream check's input not yet matched
  };

  // The page read whole into `tools.input`, compacted into `tools.output`, compared,
  // and measured: the two sides on two threads where a page is large enough to pay
  // for one, as the largest pages would otherwise hold up the end of a run. The
  // helper writes the sizes before and `failed` alone, read once it is joined.
  void PrepareInMemory(size_t index, Prepared& prepared, Tools& tools) {
    // One byte more than it held when it was looked at: a page that grew meanwhile is
    // being saved, and is left as a run leaves a page that changed.
    tools.input.resize(static_cast<size_t>(prepared.read.size) + 1);
    size_t have = 0;
    while (have < tools.input.size()) {
      const size_t got =
          disk_.Read(*prepared.item, tools.input.data() + have, tools.input.size() - have);
      if (got == 0) break;
      have += got;
    }
    if (have > static_cast<size_t>(prepared.read.size)) {
      prepared.left = LeftFile{names_[index], LeftFile::Reason::kChanged};
      return;
    }
    tools.input.resize(have);
    tools.output.clear();
    StringSink sink(tools.output);
    MemorySource page(tools.input);
    if (options_.Thorough) {
      // Its style sheets lie beside it in the folder.
      const StyleRules rules = ScanStyleSheets(tools.input, SheetsOnDisk(disk_, folder_), &sheets_);
      RunThoroughPass(rules, page, sink, filter_options_.kernel);
    } else {
      tools.filter.Compact(page, sink, filter_options_);
    }
    prepared.after = static_cast<int64_t>(tools.output.size());
    prepared.unchanged = tools.output == tools.input;
    if (!mode_.measure) return;

    std::exception_ptr failed;
    auto measure_before = [&] {
      try {
        MemorySource original(tools.input);
        prepared.compressed_before = tools.before->Measure(original, have);
      } catch (...) {
        failed = std::current_exception();
      }
    };
    std::optional<std::jthread> helper;
    if (have >= kMeasuredAside && !prepared.unchanged) helper = disk_.StartThread(measure_before);
    if (!helper) measure_before();
    if (!prepared.unchanged) {
      MemorySource compacted(tools.output);
      prepared.compressed_after = tools.after->Measure(compacted, tools.output.size());
    }
    helper.reset();
    if (failed) std::rethrow_exception(failed);
    if (prepared.unchanged) prepared.compressed_after = prepared.compressed_before;
  }

  // The page streamed through the passes into a scratch file or, in a dry run,
  // nowhere, with a StreamCheck to find out whether it changed and to measure it.
  void PrepareStreaming(Prepared& prepared, Tools& tools) {
    if (!mode_.dry) CreateScratch(prepared);
    std::optional<DiskSink> file;
    if (prepared.compacted) file.emplace(disk_, prepared.compacted->Contents());
    const auto size = static_cast<uint64_t>(prepared.read.size);
    if (mode_.measure) {
      tools.before->Begin(size);
      tools.after->Begin(size);
    }
    DiskSource original(disk_, *prepared.item);
    StreamCheck check(original, file ? &*file : nullptr, tools.before ? &*tools.before : nullptr,
                      tools.after ? &*tools.after : nullptr, tools.pending);
    if (options_.Thorough) {
      // The first read for the style sheets, then the second from the start again.
      DiskSource first(disk_, *prepared.item);
      const StyleRules rules = ScanStyleSheets(first, SheetsOnDisk(disk_, folder_), &sheets_);
      disk_.Rewind(*prepared.item);
      RunThoroughPass(rules, check.Source(), check.Sink(), filter_options_.kernel);
    } else {
      tools.filter.Compact(check.Source(), check.Sink(), filter_options_);
    }
    prepared.after = check.Written();
    prepared.unchanged = check.Unchanged();
    if (mode_.measure) {
      prepared.compressed_before = tools.before->End();
      prepared.compressed_after = tools.after->End();
    }
  }

  void CreateScratch(Prepared& prepared) {
    int error = 0;
    {
      std::lock_guard creating(creating_);
      prepared.compacted = disk_.CreateScratch(folder_, &error);
    }
    if (!prepared.compacted) ThrowSystemError(error);
  }

  // Backs the item up, as its plan and the answers say, and puts its compacted form
  // in its place; why it was left, if it was.
  std::optional<Left> Replace(size_t index, Prepared& prepared, const std::string& name,
                              RunResult& result) {
    std::optional<Left> left;
    switch (plans_.plan[index]) {
      case Plan::kNoBackup:
        left = ReplaceItem(prepared, name);
        break;
      case Plan::kNewBackup:
        records_->Write(index);
        left = BackUpAndReplace(prepared, index, name, false);
        if (!left) ++result.backups_made;
        break;
      case Plan::kExistingBackup: {
        if (!Unchanged(name, prepared)) return Left{LeftFile::Reason::kChanged};
        const Answer answer =
            options_.DelBak ? Answer::kYes : answers_.Ask({Question::Kind::kReplaceBackup, name});
        if (answer == Answer::kStop) {
          stopped_ = true;
          return std::nullopt;
        }
        if (answer == Answer::kYes) {
          records_->Write(index);
          left = BackUpAndReplace(prepared, index, name, true);
          if (!left) ++result.backups_made;
        } else {
          // The older backup and its record stay as they were.
          disk_.Sync(prepared.compacted->Contents());
          left = ReplaceItem(prepared, name);
          if (!left) ++result.backups_kept;
        }
        break;
      }
      case Plan::kLeave:
        break;
    }
    return left;
  }

  std::optional<LeftFile> NotOpened(const std::string& name, int error) const {
    switch (error) {
      case ELOOP:
        return LeftFile{name, LeftFile::Reason::kLink};
      case EINVAL:
        return LeftFile{name, LeftFile::Reason::kNotRegular};
      case ENOENT:
      case EISDIR:
        return LeftFile{name, LeftFile::Reason::kChanged};
      case EWOULDBLOCK:
        // Another copy of the program holds it.
        return LeftFile{name,
                        LeftFile::Reason::kFailed,
                        {},
                        Problem{Problem::Kind::kCannotOpen, error, name, {}}};
      default:
        return LeftFile{name, LeftFile::Reason::kFailed, {}, SystemProblem(error)};
    }
  }

  // The name still holds the file the passes read, with the contents they read.
  bool Unchanged(const std::string& name, Prepared& prepared) {
    auto now = disk_.Status(folder_, name, Links::kDoNotFollow);
    return now && now->SameContents(prepared.read) && StillAsRead(prepared);
  }
  // The item itself, under whatever name, still has the contents that were read.
  bool StillAsRead(Prepared& prepared) {
    auto now = disk_.Status(*prepared.item);
    return now && now->SameContents(prepared.read);
  }
  bool Holds(const std::string& name, const FileId& id) {
    auto now = disk_.Status(folder_, name, Links::kDoNotFollow);
    return now && now->id == id;
  }

  // The item becomes its backup (replacing an older one when `replace`), then its
  // compacted form takes its name; the record is on the disk already. Each step
  // checks that the name still held the item: a save that comes between is given
  // back its place, and the run takes back its record.
  std::optional<Left> BackUpAndReplace(Prepared& prepared, size_t index, const std::string& name,
                                       bool replace) {
    const std::string backup = BackupName(name);
    if (replace) {
      // A hidden backup is never deleted, as a listing never offers it.
      if (backup.front() == '.' || !disk_.Replace(folder_, name, backup))
        return Left{LeftFile::Reason::kNotReplaced};
      records_->OlderBackupGone(index);
    } else if (!disk_.Move(folder_, name, backup)) {
      // Taken meanwhile, by no command of the program: it holds the folder.
      if (errno == EEXIST) return Left{LeftFile::Reason::kNotReplaced};
      return Failed(CannotCreate(backup, errno));
    }
    // A save that took the page's name before the rename was renamed instead.
    if (!Holds(backup, prepared.read.id)) {
      if (!disk_.Move(folder_, backup, name)) records_->Committed(index);
      return Left{LeftFile::Reason::kChanged};
    }
    if (!disk_.NameScratch(*prepared.compacted, name)) {
      // A save that took the name meanwhile is the page now, and the backup holds
      // the original. Anything else: the item goes back to its name.
      if (errno == EEXIST || !disk_.Move(folder_, backup, name)) {
        records_->Committed(index);
        return Left{LeftFile::Reason::kChanged};
      }
      return Left{LeftFile::Reason::kNotReplaced};
    }
    if (!StillAsRead(prepared)) {
      // A save into the file itself reached the backup: the page gets it back, in one
      // rename over the compacted file, so that no crash leaves a backup of it.
      const std::optional<EntryStatus> compacted = disk_.Status(prepared.compacted->Contents());
      if (!compacted || !Holds(name, compacted->id) || !disk_.Replace(folder_, backup, name)) {
        records_->Committed(index);
      }
      return Left{LeftFile::Reason::kChanged};
    }
    records_->Committed(index);
    return std::nullopt;
  }

  // Puts the compacted file in the place of the item, whose contents go. It is made
  // durable before: after this the original exists nowhere. The two swap places in
  // one step and the run then looks at what it swapped out, so that a save that
  // came between is given its place back, never replaced.
  std::optional<Left> ReplaceItem(Prepared& prepared, const std::string& name) {
    ScratchFile& compacted = *prepared.compacted;
    if (!disk_.NameScratchPrivately(compacted)) return Failed(CannotCreate(name, errno));
    const std::string& hidden = compacted.PrivateName();
    if (disk_.Exchange(folder_, hidden, name)) {
      // The hidden name holds what was the page; it goes with the scratch file.
      if (Holds(hidden, prepared.read.id) && StillAsRead(prepared)) return std::nullopt;
      if (!disk_.Exchange(folder_, hidden, name)) compacted.ForgetName();
      return Left{LeftFile::Reason::kChanged};
    }
    if (errno != EINVAL) {
      return errno == ENOENT ? Left{LeftFile::Reason::kChanged} : Failed(SystemProblem(errno));
    }
    // A file system without exchanges: one more look, then a rename over the page.
    if (!Unchanged(name, prepared)) return Left{LeftFile::Reason::kChanged};
    if (!disk_.Replace(folder_, hidden, name)) return Left{LeftFile::Reason::kNotReplaced};
    compacted.ForgetName();
    return std::nullopt;
  }

  Disk& disk_;
  const Folder& folder_;
  const std::vector<std::string>& names_;
  const OptionFlags& options_;
  const FilterOptions filter_options_;
  const Plans& plans_;
  RecordWriter* records_;
  Answers answers_;
  const RunMode mode_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Tools>> tools_;  // each worker's, the committer's first
  // At most two workers create a scratch file at a time. The file system creates
  // them one after the other anyway; with more of them waiting in its locks (as it
  // happens after many files were deleted), the workers took six times as long for
  // it, and the renames waited for them.
  ConcurrencyLimit creating_{2};
  // The style sheets the items share, parsed once for the run.
  SheetCache sheets_;
};

// How many items to prepare ahead, with the descriptors for them reserved: to be
// called before any thread starts (see ReserveDescriptors). Sixteen items per job:
// the renames of that many take longer than a worker is held up now and then by the
// disk. Fewer where the process may not open enough files: each item open at once
// holds two, whether in the window or waiting to be closed, and the process holds
// some of its own.
size_t Window(int jobs) {
  constexpr int kOwn = 64;
  const int wanted = 16 * jobs;
  const int allowed = (ReserveDescriptors(2 * 2 * wanted + kOwn) - kOwn) / (2 * 2);
  return static_cast<size_t>(std::max(1, std::min(wanted, allowed)));
}

}  // namespace

int DefaultJobs() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

namespace {

// Works through `count` items in their order while `run` prepares those ahead on its
// workers; what ended the run early, if anything.
std::exception_ptr WorkThrough(Host& host, Disk& disk, const std::vector<std::string>& names,
                               size_t count, size_t window, Run& run, RunResult& result) {
  try {
    PrepareQueue<Prepared> queue(
        disk, count, window, run.Workers(),
        [&](size_t index, size_t worker) { return run.Prepare(index, worker); });
    for (size_t i = 0; i < count; ++i) {
      if (host.StopRequested()) {
        result.end = CommandEnd::kStopped;
        break;
      }
      host.ItemStarted(static_cast<int>(i), result.total, names[i]);
      Prepared prepared = queue.Take(i);
      if (prepared.error) std::rethrow_exception(prepared.error);
      run.Commit(i, prepared, result);
      if (run.Stopped()) {
        result.end = CommandEnd::kStopped;
        break;
      }
      result.done = static_cast<int>(i) + 1;
      queue.Finished(std::move(prepared));
    }
  } catch (...) {
    result.end = CommandEnd::kFailed;
    return std::current_exception();
  }
  return nullptr;
}

size_t WorkersFor(const std::vector<std::string>& names, int jobs) {
  return names.size() > 1 ? static_cast<size_t>(jobs - 1) : 0;
}

}  // namespace

RunResult CompactSelected(Host& host, Disk& disk, const Folder& folder,
                          const std::vector<std::string>& names, const OptionFlags& options,
                          SettingsFile& settings, const NumberLocale& locale, int jobs,
                          const std::optional<CompressionLevels>& measure) {
  RunResult result;
  result.total = static_cast<int>(names.size());
  std::exception_ptr ending;
  {
    BusyCursor busy(host);
    std::optional<FolderLock> lock = FolderLock::Take(host, disk, folder);
    if (!lock) result.end = CommandEnd::kStopped;
    Plans plans(names.size());
    std::optional<RecordIndex> records;
    std::optional<RecordWriter> writer;
    if (lock) {
      CheckItems(disk, folder, names, options, jobs, /*writes=*/true, plans);
      if (options.Bak) {
        records.emplace(settings);
        PlanBackups(disk, folder, names, *records, plans);
        writer.emplace(disk, settings, folder, names, plans.BackedUp(), *records);
      } else {
        plans.LeaveMarked();
      }
    }
    Run run(host, disk, folder, names, options, plans, writer ? &*writer : nullptr,
            lock ? WorkersFor(names, jobs) : 0, {.dry = false, .measure = measure});
    ending = WorkThrough(host, disk, names, lock ? names.size() : 0, Window(jobs), run, result);
    try {
      if (writer) writer->Finish();
    } catch (...) {
      if (!ending) ending = std::current_exception();
      result.end = CommandEnd::kFailed;
    }
  }
  try {
    // The statistics count the pages this run compacted; a run that changed none, as
    // a second one over a compacted folder, leaves the settings file alone.
    const int compacted = result.file_count - result.already_compact;
    if (compacted > 0) AddToStatistics(settings, compacted, result.before, result.after, locale);
  } catch (...) {
    if (!ending) ending = std::current_exception();
    result.end = CommandEnd::kFailed;
  }
  std::vector<std::string> not_reached;
  if (result.end != CommandEnd::kComplete)
    not_reached.assign(names.begin() + result.done, names.end());
  host.FilesChanged(not_reached);
  host.RunEnded(result, options.Bak);
  if (!result.left.empty()) host.ShowLeft(Command::kCompact, result.left);
  if (ending) std::rethrow_exception(ending);
  return result;
}

RunResult DryRun(Host& host, Disk& disk, const Folder& folder,
                 const std::vector<std::string>& names, const OptionFlags& options, int jobs,
                 const std::optional<CompressionLevels>& measure) {
  RunResult result;
  result.total = static_cast<int>(names.size());
  BusyCursor busy(host);
  Plans plans(names.size());
  CheckItems(disk, folder, names, options, jobs, /*writes=*/false, plans);
  plans.LeaveMarked();
  Run run(host, disk, folder, names, options, plans, nullptr, WorkersFor(names, jobs),
          {.dry = true, .measure = measure});
  if (std::exception_ptr ending =
          WorkThrough(host, disk, names, names.size(), Window(jobs), run, result))
    std::rethrow_exception(ending);
  return result;
}

}  // namespace knappwerk
