// A Disk that hands every operation to another disk, counts them, and makes
// the k-th one fail with a chosen errno, as a failing disk would: the way to make
// every failure path of a command happen. Safe to share between the threads of a
// command: the count is one sequence over all of them.
#pragma once

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/platform_error.h"
#include "core/disk/disk.h"

namespace knappwerk {

// Each override first asks Fault() whether this call is to fail. If so it reports error_ in the
// way that method reports errors (an exception, errno, an out parameter or the return value) and
// never reaches disk_, so a failed call has no effect on the folder. Otherwise it forwards its
// arguments unchanged. One override call counts as one operation, whatever disk_ does inside it.
class FaultDisk : public Disk {
 public:
  // A kind can cover more than one override: OpenRegular counts as kOpenExclusive and ReadRegular
  // as kReadWhole, while the two Status overloads have a kind each.
  enum class Op {
    kOpenExclusive,
    kCreateScratch,
    kNameScratch,
    kStatusOfFile,
    kKeepAttributes,
    kRead,
    kWrite,
    kSync,
    kRewind,
    kMove,
    kReplace,
    kExchange,
    kDelete,
    kDeleteHolding,
    kLockFolder,
    kStatus,
    kList,
    kReadWhole,
    kUpdate,
    kStartThread,
    kOpenFolder,
  };

  // Every operation goes on to `disk` unless it is made to fail.
  explicit FaultDisk(Disk& disk) : disk_(disk) {}

  // Fails the `k`-th operation from now on (1 for the next), or none for 0.
  void FailAt(int k, int error) {
    // Restarting the count makes `k` relative to this call: after FailAt(3, ENOSPC) two operations
    // pass, the third fails, and the fourth passes again because the count has moved on to 4. A
    // rule set by FailEvery stays in force.
    std::lock_guard lock(mutex_);
    fail_at_ = k;
    error_ = error;
    count_ = 0;
    failed_.reset();
    failed_name_.clear();
  }
  // Fails every operation of one kind; with `name`, only those on that name.
  void FailEvery(Op op, int error, std::string name = {}) {
    // The rule lasts until another FailEvery replaces it. The count and the recorded failure are
    // kept, but error_ is shared with FailAt, so the later of the two calls decides the errno for
    // both.
    std::lock_guard lock(mutex_);
    fail_every_ = op;
    fail_every_name_ = std::move(name);
    error_ = error;
  }
  // Operations since the last FailAt, failed ones included. After a run with FailAt(0, ...) it
  // tells how far `k` has to go to reach each operation of that run.
  int Count() const { return count_; }

  // The operation that was made to fail, if any, and the name it was given.
  std::optional<Op> Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // Empty also when the failed operation takes no name, such as a write; Failed() tells that apart
  // from no failure.
  std::string FailedName() const {
    std::lock_guard lock(mutex_);
    return failed_name_;
  }

  Folder OpenFolderAt(const Folder* base, std::string_view path, std::string shown) override {
    if (Fault(Op::kOpenFolder, path)) ThrowSystemError(error_);
    return disk_.OpenFolderAt(base, path, std::move(shown));
  }
  std::optional<File> OpenExclusive(const Folder& folder, std::string_view name,
                                    int* error) override {
    // The comma expression stores the error first and then returns the empty optional.
    if (Fault(Op::kOpenExclusive, name)) return *error = error_, std::nullopt;
    return disk_.OpenExclusive(folder, name, error);
  }
  std::optional<File> OpenRegular(const Folder& folder, std::string_view name, Links links,
                                  int* error) override {
    if (Fault(Op::kOpenExclusive, name)) return *error = error_, std::nullopt;
    return disk_.OpenRegular(folder, name, links, error);
  }

  std::optional<ScratchFile> CreateScratch(const Folder& folder, int* error) override {
    if (Fault(Op::kCreateScratch, "")) return *error = error_, std::nullopt;
    return disk_.CreateScratch(folder, error);
  }
  bool NameScratch(ScratchFile& scratch, std::string_view name) override {
    if (Fault(Op::kNameScratch, name)) return errno = error_, false;
    return disk_.NameScratch(scratch, name);
  }
  std::optional<EntryStatus> Status(File& file) override {
    if (Fault(Op::kStatusOfFile, "")) return errno = error_, std::nullopt;
    return disk_.Status(file);
  }
  int KeepAttributes(File& original, File& copy) override {
    // The error is the return value itself here; 0 means success.
    if (Fault(Op::kKeepAttributes, "")) return error_;
    return disk_.KeepAttributes(original, copy);
  }
  size_t Read(File& file, char* buffer, size_t size) override {
    if (Fault(Op::kRead, "")) ThrowSystemError(error_);
    return disk_.Read(file, buffer, size);
  }
  void Write(File& file, const char* data, size_t size) override {
    if (Fault(Op::kWrite, "")) ThrowSystemError(error_);
    disk_.Write(file, data, size);
  }
  void Sync(File& file) override {
    if (Fault(Op::kSync, "")) ThrowSystemError(error_);
    disk_.Sync(file);
  }
  void Rewind(File& file) override {
    if (Fault(Op::kRewind, "")) ThrowSystemError(error_);
    disk_.Rewind(file);
  }
  bool Move(const Folder& folder, std::string_view from, std::string_view to) override {
    // Of two names the first is the one matched and recorded: a rule for "b" does not fail a move
    // from "a" to "b".
    if (Fault(Op::kMove, from)) return errno = error_, false;
    return disk_.Move(folder, from, to);
  }
  bool Replace(const Folder& folder, std::string_view from, std::string_view to) override {
    if (Fault(Op::kReplace, from)) return errno = error_, false;
    return disk_.Replace(folder, from, to);
  }
  bool Exchange(const Folder& folder, std::string_view a, std::string_view b) override {
    if (Fault(Op::kExchange, a)) return errno = error_, false;
    return disk_.Exchange(folder, a, b);
  }
  bool Delete(const Folder& folder, std::string_view name) override {
    if (Fault(Op::kDelete, name)) return errno = error_, false;
    return disk_.Delete(folder, name);
  }
  std::optional<File> DeleteHolding(const Folder& folder, std::string_view name,
                                    const FileId& expected) override {
    if (Fault(Op::kDeleteHolding, name)) return errno = error_, std::nullopt;
    return disk_.DeleteHolding(folder, name, expected);
  }
  std::optional<File> LockFolder(const Folder& folder, bool* busy) override {
    // `busy` is cleared so that the caller sees an error, not a folder held by another command.
    if (Fault(Op::kLockFolder, "")) return errno = error_, *busy = false, std::nullopt;
    return disk_.LockFolder(folder, busy);
  }
  std::optional<EntryStatus> Status(const Folder& folder, std::string_view name,
                                    Links links) override {
    if (Fault(Op::kStatus, name)) return errno = error_, std::nullopt;
    return disk_.Status(folder, name, links);
  }
  std::vector<FolderEntry> List(const Folder& folder) override {
    if (Fault(Op::kList, "")) ThrowSystemError(error_);
    return disk_.List(folder);
  }
  bool ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                   std::string* contents) override {
    if (Fault(Op::kReadWhole, name)) return errno = error_, false;
    return disk_.ReadRegular(folder, name, limit, contents);
  }
  bool UpdateAtomically(const Folder& folder, std::string_view name,
                        const FileChange& change) override {
    // On a fault `change` is never called.
    if (Fault(Op::kUpdate, name)) return errno = error_, false;
    return disk_.UpdateAtomically(folder, name, change);
  }
  std::optional<std::jthread> StartThread(std::function<void()> work) override {
    // `work` is dropped without being run, and no errno is set.
    if (Fault(Op::kStartThread, "")) return std::nullopt;
    return disk_.StartThread(std::move(work));
  }

 private:
  bool Fault(Op op, std::string_view name) {
    std::lock_guard lock(mutex_);
    // The increment stands first so that || cannot skip it: an operation failed by the FailEvery
    // rule is counted too. Since the count is at least 1 here, a fail_at_ of 0 never matches. An
    // operation without a name passes "", which a rule with a name never matches.
    const bool fail =
        ++count_ == fail_at_ || (fail_every_ && *fail_every_ == op &&
                                 (fail_every_name_.empty() || fail_every_name_ == name));
    // Only the first failure is kept, so later ones, such as those met while cleaning up, do not
    // hide it.
    if (fail && !failed_) {
      failed_ = op;
      failed_name_ = name;
    }
    return fail;
  }

  Disk& disk_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  int fail_at_ = 0;
  int error_ = EIO;
  // Atomic because Count() reads it without the mutex.
  std::atomic<int> count_ = 0;
  std::optional<Op> fail_every_;
  std::string fail_every_name_;
  std::optional<Op> failed_;
  // An owned copy, since the string_view passed in may not outlive the call.
  std::string failed_name_;
};

}  // namespace knappwerk
