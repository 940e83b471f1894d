// The disk as the core sees it: every file operation of the run, the restore, the
// delete, the lists and the settings file goes through one Disk, relative to an open
// Folder. LinuxDisk is the system's; a program's main makes it and hands it on, and
// tests wrap it to make operations fail on purpose.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/byte_stream.h"
#include "core/disk/file_names.h"

namespace knappwerk {

// The identity of an open file, so the run never truncates a file it holds.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// A file's times in nanoseconds since the epoch.
struct FileTimes {
  int64_t modified = 0;  // its contents were last written
  int64_t changed = 0;   // its contents, its name or its attributes last changed
  bool operator==(const FileTimes&) const = default;
};

// An open file descriptor, closed (and its lock released) on destruction. What is
// read, written or looked up of it goes through a Disk. The close is its own: the
// descriptor is freed whatever close(2) says, and what a command must keep it has
// synced through the Disk before.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.Release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  int Release();

 private:
  int fd_ = -1;
};

// An open folder and the path it is shown as, from which record keys are formed.
// Every name given with it is relative to it (an absolute path stays absolute).
// A Disk opens it; copies share the one open folder.
class Folder {
 public:
  // A folder open as `directory`, or, with `directory` not open, known by its path
  // alone (to a disk that keeps its files elsewhere, such as in memory).
  Folder(File directory, std::string shown)
      : directory_(std::make_shared<const File>(std::move(directory))), shown_(std::move(shown)) {}
  // Only for a folder that is open.
  int Descriptor() const;
  const std::string& Path() const { return shown_; }

 private:
  std::shared_ptr<const File> directory_;
  std::string shown_;
};

class Disk;

struct FolderEntry {
  std::string name;
  bool is_folder = false;
  bool is_hidden = false;  // the name begins with "."
};

struct EntryStatus {
  enum class Kind { kFile, kFolder, kLink, kOther } kind = Kind::kFile;
  bool read_only = false;  // the mode-bit emulation: no owner-write bit
  int64_t size = 0;
  FileId id;
  FileTimes times;
  // The same file with the same contents as far as the file system tells: what a
  // command checks before it replaces a file it read earlier.
  bool SameContents(const EntryStatus& other) const {
    return kind == other.kind && id == other.id && size == other.size &&
           times.modified == other.times.modified;
  }
};

enum class Links { kFollow, kDoNotFollow };

// A file written before it has a name of its own: unnamed where the file system
// allows it, else under a private hidden name that goes with it. It is never seen
// half-written under a name the user knows.
class ScratchFile {
 public:
  ScratchFile(Disk& disk, const Folder& folder, File file, std::string private_name = {})
      : disk_(&disk),
        folder_(&folder),
        file_(std::move(file)),
        private_name_(std::move(private_name)) {}
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ~ScratchFile();

  File& Contents() { return file_; }
  const Folder& InFolder() const { return *folder_; }
  // The hidden name that goes with the file, removed when it goes; empty while the
  // file has no name or once it was given one of the user's.
  const std::string& PrivateName() const { return private_name_; }
  void SetPrivateName(std::string name) { private_name_ = std::move(name); }
  // Whatever the private name holds now stays: it is no longer the scratch file's.
  void ForgetName() { private_name_.clear(); }

 private:
  void RemovePrivateName();

  Disk* disk_;
  const Folder* folder_;
  File file_;
  std::string private_name_;
};

using FileChange =
    std::function<std::optional<std::string>(const std::optional<std::string>& contents)>;

class Disk {
 public:
  virtual ~Disk() = default;

  // Opens the folder `path`, relative to `base` unless it is absolute. It is shown as
  // `shown`, or, when that is empty, as the system reports it: the full path with
  // links resolved, without a trailing "/" except for "/". Throws PlatformError.
  Folder OpenFolder(const Folder& base, std::string_view path, std::string shown = {}) {
    return OpenFolderAt(&base, path, std::move(shown));
  }
  // The same for an absolute `path`; a relative one names no folder here, and fails
  // as a missing one does.
  Folder OpenFolder(std::string_view path, std::string shown = {}) {
    return OpenFolderAt(nullptr, path, std::move(shown));
  }
  // What both forms call; `base` is null for an absolute `path`.
  virtual Folder OpenFolderAt(const Folder* base, std::string_view path, std::string shown) = 0;

  // Opens an existing regular file for reading with an exclusive lock, as the run
  // reads an item: no other copy of the program can open it meanwhile. Never waits
  // and never follows a symbolic link: nullopt with `*error` set on failure, ELOOP
  // for a link, EISDIR for a folder, EINVAL for anything else that is no regular
  // file (a FIFO, a device).
  virtual std::optional<File> OpenExclusive(const Folder& folder, std::string_view name,
                                            int* error) = 0;
  // Opens an existing regular file for reading, as a dry run reads an item and a page
  // its style sheets: never waits, takes no lock; fails as OpenExclusive does, ELOOP
  // for a link only where `links` says not to follow it.
  virtual std::optional<File> OpenRegular(const Folder& folder, std::string_view name, Links links,
                                          int* error) = 0;
  // A new scratch file in `folder`, open for reading and writing.
  virtual std::optional<ScratchFile> CreateScratch(const Folder& folder, int* error) = 0;
  // Gives a scratch file the name `name`; fails (errno EEXIST) when the name exists.
  virtual bool NameScratch(ScratchFile& scratch, std::string_view name) = 0;
  // Gives a scratch file a hidden name of the process's own, which goes with it.
  bool NameScratchPrivately(ScratchFile& scratch);

  // The status of an open file; nullopt with errno set on failure.
  virtual std::optional<EntryStatus> Status(File& file) = 0;
  // Gives `copy` the owner, group, permission bits and access list of `original`;
  // 0, or the errno value of what could not be kept.
  virtual int KeepAttributes(File& original, File& copy) = 0;

  // Reads, writes and syncs an open file; each throws PlatformError.
  virtual size_t Read(File& file, char* buffer, size_t size) = 0;
  virtual void Write(File& file, const char* data, size_t size) = 0;
  virtual void Sync(File& file) = 0;
  virtual void Rewind(File& file) = 0;

  // Renames without ever replacing: fails when `to` exists, file or folder.
  virtual bool Move(const Folder& folder, std::string_view from, std::string_view to) = 0;
  // Renames `from` over the file `to` in one step; fails and changes nothing when
  // `to` cannot be deleted (read-only, a folder).
  virtual bool Replace(const Folder& folder, std::string_view from, std::string_view to) = 0;
  // Swaps the entries `a` and `b` in one step; fails with EINVAL where the file
  // system cannot, and changes nothing then.
  virtual bool Exchange(const Folder& folder, std::string_view a, std::string_view b) = 0;
  // Deletes one file; fails for a read-only file, a folder and a missing name.
  virtual bool Delete(const Folder& folder, std::string_view name) = 0;
  // Deletes `name` when it is still the file `expected`, keeping hold of it: its
  // contents go back to the disk only when the returned File closes. nullopt with
  // errno set when it is not that file or cannot be deleted.
  virtual std::optional<File> DeleteHolding(const Folder& folder, std::string_view name,
                                            const FileId& expected) = 0;

  // Takes the folder's exclusive lock that every command holds while it changes the
  // folder's files, across processes. nullopt when it cannot be had now: `*busy` is
  // true when another command holds it, false when the file system has no such
  // locks (a command then goes on without).
  virtual std::optional<File> LockFolder(const Folder& folder, bool* busy) = 0;

  // nullopt, with errno set, when nothing of that name can be seen.
  virtual std::optional<EntryStatus> Status(const Folder& folder, std::string_view name,
                                            Links links) = 0;
  // The entries without "." and "..", unsorted. Throws PlatformError.
  virtual std::vector<FolderEntry> List(const Folder& folder) = 0;

  // The whole content of a regular file of at most `limit` bytes, opened without
  // blocking: false with errno set for anything else (missing included; EISDIR for a
  // folder, EINVAL for no regular file, EFBIG beyond the limit), so that a FIFO cannot
  // hang the reader nor a device or a huge file flood it.
  virtual bool ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                           std::string* contents) = 0;
  bool ReadWhole(const Folder& folder, std::string_view name, std::string* contents) {
    return ReadRegular(folder, name, SIZE_MAX, contents);
  }
  // Rewrites a small file atomically under an exclusive lock held on `name` + ".lock"
  // (never opened through a symbolic link), so that concurrent writers never lose
  // each other's changes: `change` gets the
  // current content (nullopt when the file is missing) and returns the new content,
  // or nullopt to leave the file alone. The new content goes to a temporary file
  // beside it that then replaces the old one, keeping its mode. Returns false, with
  // the old file unchanged, when the file is read-only or cannot be written.
  virtual bool UpdateAtomically(const Folder& folder, std::string_view name,
                                const FileChange& change) = 0;

  // Starts a thread for a command's work; nullopt when the system has none to give,
  // and the command then does that work itself.
  virtual std::optional<std::jthread> StartThread(std::function<void()> work);

  // The operations built on the ones above.
  bool FileExists(const Folder& folder, std::string_view name);  // a folder is no file
  bool NameExists(const Folder& folder, std::string_view name);  // anything, links too
};

// The system's disk. It holds no state: each composition root (a program's main, a
// test) makes its own and hands it on.
class LinuxDisk : public Disk {
 public:
  // The folder the process was started in, opened for its names: only a program's
  // main opens it, once, and hands it on as the folder relative paths are taken from.
  // Throws PlatformError.
  Folder OpenStartFolder();

  Folder OpenFolderAt(const Folder* base, std::string_view path, std::string shown) override;
  std::optional<File> OpenExclusive(const Folder& folder, std::string_view name,
                                    int* error) override;
  std::optional<File> OpenRegular(const Folder& folder, std::string_view name, Links links,
                                  int* error) override;
  std::optional<ScratchFile> CreateScratch(const Folder& folder, int* error) override;
  bool NameScratch(ScratchFile& scratch, std::string_view name) override;
  std::optional<EntryStatus> Status(File& file) override;
  int KeepAttributes(File& original, File& copy) override;
  size_t Read(File& file, char* buffer, size_t size) override;
  void Write(File& file, const char* data, size_t size) override;
  void Sync(File& file) override;
  void Rewind(File& file) override;
  bool Move(const Folder& folder, std::string_view from, std::string_view to) override;
  bool Replace(const Folder& folder, std::string_view from, std::string_view to) override;
  bool Exchange(const Folder& folder, std::string_view a, std::string_view b) override;
  bool Delete(const Folder& folder, std::string_view name) override;
  std::optional<File> DeleteHolding(const Folder& folder, std::string_view name,
                                    const FileId& expected) override;
  std::optional<File> LockFolder(const Folder& folder, bool* busy) override;
  std::optional<EntryStatus> Status(const Folder& folder, std::string_view name,
                                    Links links) override;
  std::vector<FolderEntry> List(const Folder& folder) override;
  bool ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                   std::string* contents) override;
  bool UpdateAtomically(const Folder& folder, std::string_view name,
                        const FileChange& change) override;
};

// A hidden name of this process's own in a folder: for a file that steps aside or is
// written before it has a name, never one the user knows or another copy picks.
std::string HiddenName();

// Grows the process's table of file descriptors to hold `count` descriptors now,
// before threads that open files start: grown while they run, the kernel makes
// every thread of the process wait until the old table is retired. Returns how
// many the process may hold, `count` at most.
int ReserveDescriptors(int count);

// A file of a folder read or written through a Disk, for the passes.
class DiskSource : public ByteSource {
 public:
  DiskSource(Disk& disk, File& file) : disk_(disk), file_(file) {}
  size_t Read(char* buffer, size_t size) override { return disk_.Read(file_, buffer, size); }

 private:
  Disk& disk_;
  File& file_;
};

class DiskSink : public ByteSink {
 public:
  DiskSink(Disk& disk, File& file) : disk_(disk), file_(file) {}
  void Write(const char* data, size_t size) override {
    disk_.Write(file_, data, size);
    written_ += static_cast<int64_t>(size);
  }
  int64_t Written() const { return written_; }

 private:
  Disk& disk_;
  File& file_;
  int64_t written_ = 0;
};

}  // namespace knappwerk
