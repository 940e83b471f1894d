// A Disk that hands every operation to the system's disk, counts them, and makes
// the k-th one fail with a chosen errno, as a failing disk would: the way to make
// every failure path of a command happen.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "core/disk.h"
#include "core/platform_error.h"

namespace knappwerk {

class FaultDisk : public Disk {
 public:
  enum class Op {
    kOpenExclusive,
    kCreateExclusive,
    kCreateScratch,
    kNameScratch,
    kRead,
    kWrite,
    kSync,
    kRewind,
    kMove,
    kReplace,
    kDelete,
    kStatus,
    kList,
    kReadWhole,
    kUpdate,
  };

  // Fails the `k`-th operation from now on (1 for the next), or none for 0.
  void FailAt(int k, int error) {
    fail_at_ = k;
    error_ = error;
    count_ = 0;
    failed.reset();
    failed_name.clear();
  }
  // Fails every operation of one kind.
  void FailEvery(Op op, int error) {
    fail_every_ = op;
    error_ = error;
  }
  int Count() const { return count_; }

  std::optional<Op> failed;  // the operation that was made to fail, if any
  std::string failed_name;   // the name it was given

  std::optional<File> OpenExclusive(const Folder& folder, std::string_view name,
                                    int* error) override {
    if (Fault(Op::kOpenExclusive, name)) return *error = error_, std::nullopt;
    return disk_.OpenExclusive(folder, name, error);
  }
  std::optional<File> CreateExclusive(const Folder& folder, std::string_view name,
                                      std::span<const FileId> held, int* error) override {
    if (Fault(Op::kCreateExclusive, name)) return *error = error_, std::nullopt;
    return disk_.CreateExclusive(folder, name, held, error);
  }
  std::optional<ScratchFile> CreateScratch(const Folder& folder, int* error) override {
    if (Fault(Op::kCreateScratch, "")) return *error = error_, std::nullopt;
    return disk_.CreateScratch(folder, error);
  }
  bool NameScratch(ScratchFile& scratch, std::string_view name) override {
    if (Fault(Op::kNameScratch, name)) return errno = error_, false;
    return disk_.NameScratch(scratch, name);
  }
  size_t Read(File& file, char* buffer, size_t size) override {
    if (Fault(Op::kRead, "")) ThrowPosixError(error_);
    return disk_.Read(file, buffer, size);
  }
  void Write(File& file, const char* data, size_t size) override {
    if (Fault(Op::kWrite, "")) ThrowPosixError(error_);
    disk_.Write(file, data, size);
  }
  void Sync(File& file) override {
    if (Fault(Op::kSync, "")) ThrowPosixError(error_);
    disk_.Sync(file);
  }
  void Rewind(File& file) override {
    if (Fault(Op::kRewind, "")) ThrowPosixError(error_);
    disk_.Rewind(file);
  }
  bool Move(const Folder& folder, std::string_view from, std::string_view to) override {
    if (Fault(Op::kMove, from)) return errno = error_, false;
    return disk_.Move(folder, from, to);
  }
  bool Replace(const Folder& folder, std::string_view from, std::string_view to) override {
    if (Fault(Op::kReplace, from)) return errno = error_, false;
    return disk_.Replace(folder, from, to);
  }
  std::optional<File> ReplaceKeeping(const Folder& folder, std::string_view from,
                                     std::string_view to) override {
    if (Fault(Op::kReplace, from)) return errno = error_, std::nullopt;
    return disk_.ReplaceKeeping(folder, from, to);
  }
  bool Delete(const Folder& folder, std::string_view name) override {
    if (Fault(Op::kDelete, name)) return errno = error_, false;
    return disk_.Delete(folder, name);
  }
  std::optional<EntryStatus> Status(const Folder& folder, std::string_view name,
                                    Links links) override {
    if (Fault(Op::kStatus, name)) return errno = error_, std::nullopt;
    return disk_.Status(folder, name, links);
  }
  std::vector<FolderEntry> List(const Folder& folder) override {
    if (Fault(Op::kList, "")) ThrowPosixError(error_);
    return disk_.List(folder);
  }
  bool ReadWhole(const Folder& folder, std::string_view name, std::string* contents) override {
    if (Fault(Op::kReadWhole, name)) return errno = error_, false;
    return disk_.ReadWhole(folder, name, contents);
  }
  bool ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                   std::string* contents) override {
    if (Fault(Op::kReadWhole, name)) return errno = error_, false;
    return disk_.ReadRegular(folder, name, limit, contents);
  }
  bool UpdateAtomically(const Folder& folder, std::string_view name,
                        const FileChange& change) override {
    if (Fault(Op::kUpdate, name)) return errno = error_, false;
    return disk_.UpdateAtomically(folder, name, change);
  }

 private:
  bool Fault(Op op, std::string_view name) {
    const bool fail = ++count_ == fail_at_ || (fail_every_ && *fail_every_ == op);
    if (fail && !failed) {
      failed = op;
      failed_name = name;
    }
    return fail;
  }

  Disk& disk_ = SystemDisk();
  int fail_at_ = 0;
  int error_ = EIO;
  int count_ = 0;
  std::optional<Op> fail_every_;
};

}  // namespace knappwerk
