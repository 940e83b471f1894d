// The disk as the core sees it: every file operation of the run, the restore, the
// delete and the settings file goes through one Disk, relative to an open Folder.
// LinuxDisk is the one implementation for the system; tests wrap it to make
// operations fail on purpose.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/byte_stream.h"
#include "core/file_names.h"

namespace knappwerk {

// The platform's text for an errno value: "Datei nicht gefunden",
// "Dateizugriff verweigert" or "I/O-Fehler %d".
std::string PosixErrorMessage(int error);
[[noreturn]] void ThrowPosixError(int error);

// The identity of an open file, so the run never truncates a file it holds.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// An open file descriptor, closed (and its lock released) on destruction.
class File : public ByteSource, public ByteSink {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.Release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  int Release();

  FileId Id() const;
  int64_t Size() const;  // throws PlatformError
  // Reads up to `size` bytes; 0 at the end of the file. Throws PlatformError.
  size_t Read(char* buffer, size_t size) override;
  // Writes all of `data` or throws PlatformError (a full disk included).
  void Write(const char* data, size_t size) override;
  void Sync();    // throws PlatformError
  void Rewind();  // back to the start; throws PlatformError

 private:
  int fd_ = -1;
};

// An open folder and the path it is shown as, from which record keys are formed.
// Every name given with it is relative to it (an absolute path stays absolute).
class Folder {
 public:
  // Opens `path`; it is shown as the system reports it: the full path with links
  // resolved, without a trailing "/" except for "/". Throws PlatformError.
  static Folder Open(const std::string& path);
  // Opens `path` and shows it as `shown`. Throws PlatformError.
  static Folder Open(const std::string& path, std::string shown);
  // The process's own view: absolute paths, or names in the current directory.
  static const Folder& Process();

  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;

  int Descriptor() const;
  const std::string& Path() const { return shown_; }

 private:
  Folder(File directory, std::string shown)
      : directory_(std::move(directory)), shown_(std::move(shown)) {}

  File directory_;  // not open for the process's view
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
  // Empty while the file has no name or once it was given one.
  const std::string& PrivateName() const { return private_name_; }
  void Named() { private_name_.clear(); }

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

  // Opens an existing file for reading with an exclusive lock, as the run reads an
  // item: no other copy of the program can open it meanwhile. nullopt with
  // `*error` set on failure.
  virtual std::optional<File> OpenExclusive(const Folder& folder, std::string_view name,
                                            int* error) = 0;
  // Creates or takes over `name` for writing, empty, with an exclusive lock.
  // Refuses when the file is read-only, locked by another copy, a folder, or one of
  // the files in `held` (the run never truncates a file it holds open).
  virtual std::optional<File> CreateExclusive(const Folder& folder, std::string_view name,
                                              std::span<const FileId> held, int* error) = 0;
  // A new scratch file in `folder`, open for reading and writing.
  virtual std::optional<ScratchFile> CreateScratch(const Folder& folder, int* error) = 0;
  // Gives a scratch file the name `name`; fails (errno EEXIST) when the name exists.
  virtual bool NameScratch(ScratchFile& scratch, std::string_view name) = 0;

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
  // Replace, keeping hold of the file that `to` named: its contents are given back to
  // the disk only when the returned File closes (not open when nothing was replaced).
  // nullopt with errno set when Replace would fail.
  virtual std::optional<File> ReplaceKeeping(const Folder& folder, std::string_view from,
                                             std::string_view to);
  // Deletes one file; fails for a read-only file, a folder and a missing name.
  virtual bool Delete(const Folder& folder, std::string_view name) = 0;

  // nullopt when nothing of that name can be seen.
  virtual std::optional<EntryStatus> Status(const Folder& folder, std::string_view name,
                                            Links links) = 0;
  // The entries without "." and "..", unsorted. Throws PlatformError.
  virtual std::vector<FolderEntry> List(const Folder& folder) = 0;

  // The whole content of a file; false when it cannot be read (missing included).
  virtual bool ReadWhole(const Folder& folder, std::string_view name, std::string* contents) = 0;
  // The whole content of a regular file of at most `limit` bytes, opened without
  // blocking: false for anything else, so that a FIFO cannot hang the reader nor a
  // device or a huge file flood it.
  virtual bool ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                           std::string* contents) = 0;
  // Rewrites a small file atomically under an exclusive lock held on `name` + ".lock",
  // so that concurrent writers never lose each other's changes: `change` gets the
  // current content (nullopt when the file is missing) and returns the new content,
  // or nullopt to leave the file alone. The new content goes to a temporary file
  // beside it that then replaces the old one, keeping its mode. Returns false, with
  // the old file unchanged, when the file is read-only or cannot be written.
  virtual bool UpdateAtomically(const Folder& folder, std::string_view name,
                                const FileChange& change) = 0;

  // The operations built on the ones above.
  bool FileExists(const Folder& folder, std::string_view name);  // a folder is no file
  bool NameExists(const Folder& folder, std::string_view name);  // anything, links too
  // Delete, then a check that the name is gone; false when it stays.
  bool DeleteAndCheck(const Folder& folder, std::string_view name);
  // Deletes every file that `pattern` matches (hidden files and folders excepted)
  // until none is left; false when one could not be deleted. Throws PlatformError
  // when the folder cannot be listed.
  bool DeleteMatching(const Folder& folder, const NamePattern& pattern);
  // DeleteMatching for the one name `name` taken literally, without a listing.
  bool DeleteNamed(const Folder& folder, std::string_view name);
};

// The system's disk.
class LinuxDisk : public Disk {
 public:
  std::optional<File> OpenExclusive(const Folder& folder, std::string_view name,
                                    int* error) override;
  std::optional<File> CreateExclusive(const Folder& folder, std::string_view name,
                                      std::span<const FileId> held, int* error) override;
  std::optional<ScratchFile> CreateScratch(const Folder& folder, int* error) override;
  bool NameScratch(ScratchFile& scratch, std::string_view name) override;
  size_t Read(File& file, char* buffer, size_t size) override { return file.Read(buffer, size); }
  void Write(File& file, const char* data, size_t size) override { file.Write(data, size); }
  void Sync(File& file) override { file.Sync(); }
  void Rewind(File& file) override { file.Rewind(); }
  bool Move(const Folder& folder, std::string_view from, std::string_view to) override;
  bool Replace(const Folder& folder, std::string_view from, std::string_view to) override;
  std::optional<File> ReplaceKeeping(const Folder& folder, std::string_view from,
                                     std::string_view to) override;
  bool Delete(const Folder& folder, std::string_view name) override;
  std::optional<EntryStatus> Status(const Folder& folder, std::string_view name,
                                    Links links) override;
  std::vector<FolderEntry> List(const Folder& folder) override;
  bool ReadWhole(const Folder& folder, std::string_view name, std::string* contents) override;
  bool ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                   std::string* contents) override;
  bool UpdateAtomically(const Folder& folder, std::string_view name,
                        const FileChange& change) override;
};

// The one LinuxDisk of the process.
Disk& SystemDisk();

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

// Closes files on threads of its own. A deleted file's contents go back to the disk
// when its last holder lets go, and a disk told of every freed block makes each such
// close wait for it; on threads of their own these waits overlap each other and the
// command's work. Files are handed over in batches, since waking a thread costs more
// than most closes. The destructor waits until every file is closed.
class BackgroundClose {
 public:
  BackgroundClose() = default;
  BackgroundClose(const BackgroundClose&) = delete;
  BackgroundClose& operator=(const BackgroundClose&) = delete;
  ~BackgroundClose();

  // Waits while many files are still waiting to be closed, so that the process stays
  // well under its limit of open files.
  void Close(File file);

 private:
  void HandOver();
  void Work();

  std::vector<File> batch_;  // not yet handed over
  std::mutex mutex_;
  std::condition_variable work_;  // a batch is waiting, or the end came
  std::condition_variable room_;  // a batch was taken
  std::deque<std::vector<File>> waiting_;
  std::vector<std::thread> threads_;
  bool finished_ = false;
};

// The files of one folder as a command found them in one listing, kept current as
// the command deletes and renames, so that making room for a restored file costs no
// listing per item. Names are indexed by what comes before each ".htm" in them.
class FolderListing {
 public:
  // Lists the folder once. Throws PlatformError.
  FolderListing(Disk& disk, const Folder& folder);

  // Deletes the files that `base` followed by ".htm*" matches (the base literally,
  // the rest ignoring letter case), one at a time, each checked gone afterwards;
  // false at the first that stays.
  bool DeleteHtmlDocuments(std::string_view base);
  // Renames `from` to `to` without replacing, and keeps the listing current.
  bool Move(std::string_view from, std::string_view to);
  // DeleteHtmlDocuments(base), then Move(from, to), with the same outcome; where
  // `to` is one of the documents to go, `from` is renamed over it instead of after
  // its deletion, which costs the file system a good deal less than a deletion.
  bool MakeRoomAndMove(std::string_view base, std::string_view from, std::string_view to);

 private:
  void Add(const std::string& name);
  void Remove(const std::string& name);

  Disk& disk_;
  const Folder& folder_;
  // The documents that renames replaced, let go while the command goes on.
  BackgroundClose replaced_;
  // Each visible file, under every prefix that precedes a ".htm" in its name.
  std::unordered_map<std::string, std::vector<std::string>> by_base_;
};

}  // namespace knappwerk
