// A disk in memory for the tests of what works on names and whole files: the settings
// file, the listings, the clean-up of the backup records. Folders and files are known
// by their full paths and hold no descriptors. What needs an open file (reading a
// page, scratch files, locks between processes) fails with ENOTSUP, and nothing is
// read-only: links, FIFOs, modes, locks, exchanges and full disks are the real
// disk's, and their tests stay there. Safe to share between threads.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/platform_error.h"
#include "core/disk/disk.h"

namespace knappwerk {

class MemoryDisk : public Disk {
 public:
  MemoryDisk() { entries_["/"] = AFolder(); }

  // Makes the folder `path` (a full path) and the folders above it.
  void MakeFolder(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::string at;
    for (const std::string& part : Parts(path)) {
      at += "/" + part;
      entries_.try_emplace(at, AFolder());
    }
  }
  // Stores `contents` as the file `path`, whose folder must be there.
  void Store(const std::string& path, std::string contents) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[Normal(path)];
    entry.contents = std::move(contents);
    Touch(entry);
  }
  // The contents of the file `path`; nullopt for none.
  std::optional<std::string> Contents(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto at = entries_.find(Normal(path));
    if (at == entries_.end() || at->second.folder) return std::nullopt;
    return at->second.contents;
  }
  bool Exists(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return entries_.count(Normal(path)) > 0;
  }
  void Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    EraseTree(Normal(path));
  }

  // A folder is shown as its full path, which is what the disk knows it by; it may be
  // shown as another spelling of that path.
  Folder OpenFolderAt(const Folder* base, std::string_view path, std::string shown) override {
    std::lock_guard lock(mutex_);
    if (base == nullptr && !path.starts_with('/')) ThrowSystemError(ENOENT);
    const std::string full = base != nullptr ? Resolve(*base, path) : Normal(path);
    auto at = entries_.find(full);
    if (at == entries_.end()) ThrowSystemError(ENOENT);
    if (!at->second.folder) ThrowSystemError(ENOTDIR);
    if (!shown.empty() && Normal(shown) != full) ThrowSystemError(EINVAL);
    return Folder(File(), shown.empty() ? full : shown);
  }

  std::optional<EntryStatus> Status(const Folder& folder, std::string_view name, Links) override {
    std::lock_guard lock(mutex_);
    auto at = entries_.find(Resolve(folder, name));
    if (at == entries_.end()) return errno = ENOENT, std::nullopt;
    const Entry& entry = at->second;
    EntryStatus status;
    status.kind = entry.folder ? EntryStatus::Kind::kFolder : EntryStatus::Kind::kFile;
    status.size = static_cast<int64_t>(entry.contents.size());
    status.id = {1, entry.inode};
    status.times = {entry.written, entry.written};
    return status;
  }
  std::vector<FolderEntry> List(const Folder& folder) override {
    std::lock_guard lock(mutex_);
    const std::string path = Normal(folder.Path());
    auto at = entries_.find(path);
    if (at == entries_.end() || !at->second.folder) ThrowSystemError(ENOENT);
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::vector<FolderEntry> listed;
    for (auto it = entries_.upper_bound(prefix); it != entries_.end(); ++it) {
      if (!it->first.starts_with(prefix)) break;
      const std::string name = it->first.substr(prefix.size());
      if (name.find('/') != std::string::npos) continue;
      listed.push_back({name, it->second.folder, name.front() == '.'});
    }
    return listed;
  }
  bool ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                   std::string* contents) override {
    std::lock_guard lock(mutex_);
    auto at = entries_.find(Resolve(folder, name));
    if (at == entries_.end()) return errno = ENOENT, false;
    if (at->second.folder) return errno = EISDIR, false;
    if (at->second.contents.size() > limit) return errno = EFBIG, false;
    *contents = at->second.contents;
    return true;
  }
  // One rewrite at a time, as the real disk's lock file has it; `change` may look at
  // the disk meanwhile.
  bool UpdateAtomically(const Folder& folder, std::string_view name,
                        const FileChange& change) override {
    std::lock_guard rewriting(rewrite_mutex_);
    const std::string path = Resolve(folder, name);
    std::optional<std::string> old;
    {
      std::lock_guard lock(mutex_);
      if (!FolderThere(Parent(path))) return errno = ENOENT, false;
      auto at = entries_.find(path);
      if (at != entries_.end()) {
        if (at->second.folder) return errno = EINVAL, false;
        old = at->second.contents;
      }
    }
    std::optional<std::string> updated = change(old);
    if (!updated) return true;
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[path];
    entry.contents = std::move(*updated);
    Touch(entry);
    return true;
  }
  bool Delete(const Folder& folder, std::string_view name) override {
    std::lock_guard lock(mutex_);
    auto at = entries_.find(Resolve(folder, name));
    if (at == entries_.end()) return errno = ENOENT, false;
    if (at->second.folder) return errno = EISDIR, false;
    entries_.erase(at);
    return true;
  }
  bool Move(const Folder& folder, std::string_view from, std::string_view to) override {
    std::lock_guard lock(mutex_);
    const std::string source = Resolve(folder, from), target = Resolve(folder, to);
    if (!entries_.count(source)) return errno = ENOENT, false;
    if (entries_.count(target)) return errno = EEXIST, false;
    if (!FolderThere(Parent(target))) return errno = ENOENT, false;
    MoveTree(source, target);
    return true;
  }
  bool Replace(const Folder& folder, std::string_view from, std::string_view to) override {
    std::lock_guard lock(mutex_);
    const std::string source = Resolve(folder, from), target = Resolve(folder, to);
    if (!entries_.count(source)) return errno = ENOENT, false;
    if (auto at = entries_.find(target); at != entries_.end()) {
      if (at->second.folder) return errno = EISDIR, false;
      entries_.erase(at);
    }
    MoveTree(source, target);
    return true;
  }
  // A disk in memory has no locks between processes: a command goes on without.
  std::optional<File> LockFolder(const Folder&, bool* busy) override {
    *busy = false;
    return std::nullopt;
  }

  // What needs an open file is the real disk's.
  std::optional<File> OpenExclusive(const Folder&, std::string_view, int* error) override {
    return *error = ENOTSUP, std::nullopt;
  }
  std::optional<File> OpenRegular(const Folder&, std::string_view, Links, int* error) override {
    return *error = ENOTSUP, std::nullopt;
  }
  std::optional<ScratchFile> CreateScratch(const Folder&, int* error) override {
    return *error = ENOTSUP, std::nullopt;
  }
  bool NameScratch(ScratchFile&, std::string_view) override { return errno = ENOTSUP, false; }
  std::optional<EntryStatus> Status(File&) override { return errno = ENOTSUP, std::nullopt; }
  int KeepAttributes(File&, File&) override { return ENOTSUP; }
  size_t Read(File&, char*, size_t) override { ThrowSystemError(ENOTSUP); }
  void Write(File&, const char*, size_t) override { ThrowSystemError(ENOTSUP); }
  void Sync(File&) override { ThrowSystemError(ENOTSUP); }
  void Rewind(File&) override { ThrowSystemError(ENOTSUP); }
  bool Exchange(const Folder&, std::string_view, std::string_view) override {
    return errno = EINVAL, false;
  }
  std::optional<File> DeleteHolding(const Folder&, std::string_view, const FileId&) override {
    return errno = ENOTSUP, std::nullopt;
  }

 private:
  struct Entry {
    bool folder = false;
    std::string contents;
    ino_t inode = 0;
    int64_t written = 0;
  };
  static Entry AFolder() {
    Entry entry;
    entry.folder = true;
    return entry;
  }

  static std::vector<std::string> Parts(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view part = path.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      start = end + 1;
    }
    return parts;
  }
  static std::string Normal(std::string_view path) {
    std::string normal;
    for (const std::string& part : Parts(path)) normal += "/" + part;
    return normal.empty() ? "/" : normal;
  }
  static std::string Resolve(const Folder& folder, std::string_view name) {
    return name.starts_with('/') ? Normal(name) : Normal(folder.Path() + "/" + std::string(name));
  }
  static std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  bool FolderThere(const std::string& path) const {
    auto at = entries_.find(path);
    return at != entries_.end() && at->second.folder;
  }
  void Touch(Entry& entry) {
    if (entry.inode == 0) entry.inode = ++last_inode_;
    entry.written = ++clock_;
  }
  void EraseTree(const std::string& path) {
    entries_.erase(path);
    const std::string prefix = path + "/";
    for (auto it = entries_.lower_bound(prefix);
         it != entries_.end() && it->first.starts_with(prefix);)
      it = entries_.erase(it);
  }
  void MoveTree(const std::string& from, const std::string& to) {
    std::map<std::string, Entry> moved;
    for (auto it = entries_.lower_bound(from); it != entries_.end();) {
      if (it->first != from && !it->first.starts_with(from + "/")) {
        if (it->first > from + "/") break;
        ++it;
        continue;
      }
      moved[to + it->first.substr(from.size())] = std::move(it->second);
      it = entries_.erase(it);
    }
    entries_.merge(moved);
  }

  std::mutex rewrite_mutex_;              // held by a rewrite throughout, before `mutex_`
  mutable std::mutex mutex_;              // guards what follows
  std::map<std::string, Entry> entries_;  // by full path
  ino_t last_inode_ = 0;
  int64_t clock_ = 0;
};

}  // namespace knappwerk
