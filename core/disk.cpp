#include "core/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "core/platform_error.h"

namespace knappwerk {
namespace {

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// Retries a system call that a signal interrupted.
template <typename Call>
auto Retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

bool Fail(int* error, int value) {
  if (error) *error = value;
  return false;
}

// Writes all of `data`; false with errno set otherwise (a full disk included).
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = Retrying([&] { return write(fd, data, size); });
    if (written < 0) return false;
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool LockExclusive(int fd, int* error) {
  if (Retrying([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
  return Fail(error, errno);
}

bool LStatAt(const Folder& folder, const std::string& name, struct stat* st) {
  return fstatat(folder.Descriptor(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads to the end, but fails (EFBIG) once more than `limit` bytes came.
bool ReadAll(int fd, std::string* contents, size_t limit = SIZE_MAX) {
  char buffer[65536];
  while (true) {
    ssize_t got = Retrying([&] { return read(fd, buffer, sizeof buffer); });
    if (got < 0) return false;
    if (got == 0) return true;
    if (static_cast<size_t>(got) > limit - contents->size()) return errno = EFBIG, false;
    contents->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::string PosixErrorMessage(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "Datei nicht gefunden";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Dateizugriff verweigert";
    default:
      return "I/O-Fehler " + std::to_string(error);
  }
}

void ThrowPosixError(int error) { throw PlatformError(PosixErrorMessage(error)); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) close(fd_);
}

int File::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

FileId File::Id() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

int64_t File::Size() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) ThrowPosixError(errno);
  return st.st_size;
}

size_t File::Read(char* buffer, size_t size) {
  ssize_t got = Retrying([&] { return read(fd_, buffer, size); });
  if (got < 0) ThrowPosixError(errno);
  return static_cast<size_t>(got);
}

void File::Write(const char* data, size_t size) {
  if (!WriteAll(fd_, data, size)) ThrowPosixError(errno);
}

void File::Sync() {
  if (Retrying([&] { return fdatasync(fd_); }) != 0) ThrowPosixError(errno);
}

void File::Rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) ThrowPosixError(errno);
}

Folder Folder::Open(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), free);
  if (!resolved) ThrowPosixError(errno);
  return Open(path, resolved.get());
}

Folder Folder::Open(const std::string& path, std::string shown) {
  File directory(Retrying([&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directory.IsOpen()) ThrowPosixError(errno);
  return Folder(std::move(directory), std::move(shown));
}

const Folder& Folder::Process() {
  static const Folder process(File(), "");
  return process;
}

int Folder::Descriptor() const { return directory_.IsOpen() ? directory_.Descriptor() : AT_FDCWD; }

bool Disk::FileExists(const Folder& folder, std::string_view name) {
  auto status = Status(folder, name, Links::kFollow);
  return status && status->kind != EntryStatus::Kind::kFolder;
}

bool Disk::NameExists(const Folder& folder, std::string_view name) {
  return Status(folder, name, Links::kDoNotFollow).has_value();
}

bool Disk::DeleteAndCheck(const Folder& folder, std::string_view name) {
  // An entry that stays visible after its deletion was reported as done.
  return Delete(folder, name) && !NameExists(folder, name);
}

bool Disk::DeleteMatching(const Folder& folder, const NamePattern& pattern) {
  while (true) {
    std::optional<std::string> found;
    for (const FolderEntry& entry : List(folder)) {
      if (!entry.is_folder && !entry.is_hidden && pattern.Matches(entry.name)) {
        found = entry.name;
        break;
      }
    }
    if (!found) return true;
    if (!DeleteAndCheck(folder, *found)) return false;
  }
}

bool Disk::DeleteNamed(const Folder& folder, std::string_view name) {
  // The same files that a listing would offer: no hidden ones, no folders (a link
  // counts as what it points to).
  if (name.empty() || name.front() == '.') return true;
  auto status = Status(folder, name, Links::kFollow);
  if (status && status->kind == EntryStatus::Kind::kFolder) return true;
  if (!status && !NameExists(folder, name)) return true;
  return DeleteAndCheck(folder, name);
}

std::optional<File> LinuxDisk::OpenExclusive(const Folder& folder, std::string_view name,
                                             int* error) {
  const std::string path(name);
  File file(
      Retrying([&] { return openat(folder.Descriptor(), path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.IsOpen()) return Fail(error, errno), std::nullopt;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return Fail(error, errno), std::nullopt;
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR), std::nullopt;
  if (!LockExclusive(file.Descriptor(), error)) return std::nullopt;
  return file;
}

std::optional<File> LinuxDisk::CreateExclusive(const Folder& folder, std::string_view name,
                                               std::span<const FileId> held, int* error) {
  const std::string path(name);
  const int dir = folder.Descriptor();
  // A symbolic link of that name is replaced, never written through.
  struct stat link {};
  if (LStatAt(folder, path, &link) && S_ISLNK(link.st_mode) && unlinkat(dir, path.c_str(), 0) != 0)
    return Fail(error, errno), std::nullopt;
  // A copy of the program that held the lock may rename its file away between our
  // open and our lock (a compacted file taking its item's name): that file is no
  // longer `name` and must not be emptied, so the name is opened again.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    // Opened without truncation: the file is emptied only once it is known to be
    // none of ours and its lock is held, so a second copy of the program never
    // cuts a file that the first is still writing.
    File file(Retrying([&] {
      return openat(dir, path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (!file.IsOpen()) return Fail(error, errno), std::nullopt;
    struct stat st {};
    if (fstat(file.Descriptor(), &st) != 0) return Fail(error, errno), std::nullopt;
    if (!S_ISREG(st.st_mode)) return Fail(error, EISDIR), std::nullopt;
    for (const FileId& id : held) {
      if (id == FileId{st.st_dev, st.st_ino}) return Fail(error, EBUSY), std::nullopt;
    }
    if (IsReadOnlyMode(st.st_mode)) return Fail(error, EACCES), std::nullopt;
    if (!LockExclusive(file.Descriptor(), error)) return std::nullopt;
    struct stat named {};
    if (!LStatAt(folder, path, &named) || FileId{named.st_dev, named.st_ino} != file.Id()) {
      if (attempt == kAttempts) return Fail(error, EBUSY), std::nullopt;
      continue;
    }
    // Only a left-over file that holds bytes is cut: truncating a file makes some
    // file systems write it out when it is closed.
    if (named.st_size > 0 && Retrying([&] { return ftruncate(file.Descriptor(), 0); }) != 0)
      return Fail(error, errno), std::nullopt;
    return file;
  }
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : disk_(other.disk_),
      folder_(other.folder_),
      file_(std::move(other.file_)),
      private_name_(std::exchange(other.private_name_, {})) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    RemovePrivateName();
    disk_ = other.disk_;
    folder_ = other.folder_;
    file_ = std::move(other.file_);
    private_name_ = std::exchange(other.private_name_, {});
  }
  return *this;
}

ScratchFile::~ScratchFile() { RemovePrivateName(); }

void ScratchFile::RemovePrivateName() {
  if (private_name_.empty()) return;
  disk_->Delete(*folder_, private_name_);
  private_name_.clear();
}

std::optional<ScratchFile> LinuxDisk::CreateScratch(const Folder& folder, int* error) {
  const int dir = folder.Descriptor();
  // Locked like every file the run writes, so that once it has a name no other copy
  // of the program takes it over.
  File file(Retrying([&] { return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); }));
  if (file.IsOpen()) {
    if (!LockExclusive(file.Descriptor(), error)) return std::nullopt;
    return ScratchFile(*this, folder, std::move(file));
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return Fail(error, errno), std::nullopt;
  // File systems without unnamed files: a hidden name of this process's own.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".~knappwerk-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ".tmp";
    File named(Retrying([&] {
      return openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (named.IsOpen()) {
      ScratchFile scratch(*this, folder, std::move(named), std::move(name));
      if (!LockExclusive(scratch.Contents().Descriptor(), error)) return std::nullopt;
      return scratch;
    }
    if (errno != EEXIST) break;
  }
  return Fail(error, errno), std::nullopt;
}

bool LinuxDisk::NameScratch(ScratchFile& scratch, std::string_view name) {
  const std::string path(name);
  const int dir = scratch.InFolder().Descriptor();
  if (!scratch.PrivateName().empty()) {
    if (!Move(scratch.InFolder(), scratch.PrivateName(), name)) return false;
    scratch.Named();
    return true;
  }
  const int fd = scratch.Contents().Descriptor();
  if (linkat(fd, "", dir, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  // Without the right to link a descriptor, its entry in /proc does the same.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), dir, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool LinuxDisk::Move(const Folder& folder, std::string_view from, std::string_view to) {
  const std::string source(from), target(to);
  const int dir = folder.Descriptor();
  if (renameat2(dir, source.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without no-replace renames: a hard link fails on an existing name.
  struct stat st {};
  if (LStatAt(folder, target, &st)) return errno = EEXIST, false;
  if (linkat(dir, source.c_str(), dir, target.c_str(), 0) != 0) return false;
  if (unlinkat(dir, source.c_str(), 0) != 0) {
    const int error = errno;
    unlinkat(dir, target.c_str(), 0);
    errno = error;
    return false;
  }
  return true;
}

namespace {

// Why a rename must not replace the entry `st` describes (errno), or 0.
int ReplaceRefusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return EACCES;
  return 0;
}

}  // namespace

bool LinuxDisk::Replace(const Folder& folder, std::string_view from, std::string_view to) {
  const std::string source(from), target(to);
  const int dir = folder.Descriptor();
  struct stat st {};
  if (LStatAt(folder, target, &st)) {
    if (const int refusal = ReplaceRefusal(st)) return errno = refusal, false;
  }
  return renameat(dir, source.c_str(), dir, target.c_str()) == 0;
}

std::optional<File> Disk::ReplaceKeeping(const Folder& folder, std::string_view from,
                                         std::string_view to) {
  if (!Replace(folder, from, to)) return std::nullopt;
  return File();
}

std::optional<File> LinuxDisk::ReplaceKeeping(const Folder& folder, std::string_view from,
                                              std::string_view to) {
  const std::string source(from), target(to);
  const int dir = folder.Descriptor();
  // A reference to the entry itself, links not followed: it reads nothing and keeps
  // the replaced file's inode alive after the rename.
  File held(Retrying([&] { return openat(dir, target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  struct stat st {};
  if (!held.IsOpen() || fstat(held.Descriptor(), &st) != 0) {
    // Nothing to hold, or no descriptor left to hold it with: a plain Replace.
    if (!Replace(folder, from, to)) return std::nullopt;
    return File();
  }
  if (const int refusal = ReplaceRefusal(st)) return errno = refusal, std::nullopt;
  if (renameat(dir, source.c_str(), dir, target.c_str()) != 0) return std::nullopt;
  return held;
}

bool LinuxDisk::Delete(const Folder& folder, std::string_view name) {
  const std::string path(name);
  struct stat st {};
  if (!LStatAt(folder, path, &st)) return false;
  if (S_ISDIR(st.st_mode)) return errno = EISDIR, false;
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return errno = EACCES, false;
  return unlinkat(folder.Descriptor(), path.c_str(), 0) == 0;
}

std::optional<EntryStatus> LinuxDisk::Status(const Folder& folder, std::string_view name,
                                             Links links) {
  const std::string path(name);
  struct stat st {};
  const int flags = links == Links::kFollow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (fstatat(folder.Descriptor(), path.c_str(), &st, flags) != 0) return std::nullopt;
  EntryStatus status;
  status.kind = S_ISREG(st.st_mode)   ? EntryStatus::Kind::kFile
                : S_ISDIR(st.st_mode) ? EntryStatus::Kind::kFolder
                : S_ISLNK(st.st_mode) ? EntryStatus::Kind::kLink
                                      : EntryStatus::Kind::kOther;
  status.read_only = IsReadOnlyMode(st.st_mode);
  status.size = st.st_size;
  status.id = {st.st_dev, st.st_ino};
  return status;
}

std::vector<FolderEntry> LinuxDisk::List(const Folder& folder) {
  const int own = Retrying(
      [&] { return openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (own < 0) ThrowPosixError(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(own), closedir);
  if (!dir) {
    const int error = errno;
    close(own);
    ThrowPosixError(error);
  }
  std::vector<FolderEntry> entries;
  const int fd = dirfd(dir.get());
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st {};
      is_folder = fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_folder, name.front() == '.'});
  }
  return entries;
}

bool LinuxDisk::ReadWhole(const Folder& folder, std::string_view name, std::string* contents) {
  const std::string path(name);
  File file(
      Retrying([&] { return openat(folder.Descriptor(), path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.IsOpen()) return false;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return errno = EISDIR, false;
  contents->clear();
  contents->reserve(static_cast<size_t>(st.st_size));
  return ReadAll(file.Descriptor(), contents);
}

bool LinuxDisk::ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                            std::string* contents) {
  const std::string path(name);
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  File file(Retrying([&] {
    return openat(folder.Descriptor(), path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!file.IsOpen()) return false;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return errno = EINVAL, false;
  if (static_cast<uint64_t>(st.st_size) > limit) return errno = EFBIG, false;
  contents->clear();
  contents->reserve(static_cast<size_t>(st.st_size));
  // A file that grows while it is read still stops at the limit.
  return ReadAll(file.Descriptor(), contents, limit);
}

namespace {

// The file that `name` names once its symbolic links are followed, so that a
// rewrite replaces the link's target and leaves the link in place. A link that
// points nowhere names the file it would create.
std::string LinkTarget(int dir, const std::string& name) {
  std::string target = name;
  for (int hops = 0; hops < 40; ++hops) {
    std::string link(PATH_MAX, '\0');
    ssize_t length = readlinkat(dir, target.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) break;
    link.resize(static_cast<size_t>(length));
    size_t slash = target.rfind('/');
    if (link.front() == '/') {
      target = link;
    } else {
      target = slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
  }
  return target;
}

}  // namespace

bool LinuxDisk::UpdateAtomically(const Folder& folder, std::string_view name,
                                 const FileChange& change) {
  const int dir = folder.Descriptor();
  const std::string path = LinkTarget(dir, std::string(name));
  File lock(Retrying(
      [&] { return openat(dir, (path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
  if (!lock.IsOpen()) return false;
  if (Retrying([&] { return flock(lock.Descriptor(), LOCK_EX); }) != 0) return false;

  struct stat st {};
  bool exists = fstatat(dir, path.c_str(), &st, 0) == 0;
  if (!exists && errno != ENOENT) return false;  // a loop of links, a folder we cannot search
  if (exists && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode))) return false;
  std::optional<std::string> old;
  if (exists) {
    std::string contents;
    if (!ReadWhole(folder, path, &contents)) return false;
    old = std::move(contents);
  }
  std::optional<std::string> updated = change(old);
  if (!updated) return true;

  // The new text goes to a file beside the old one first, so that a crash or a
  // full disk leaves either the old file or the new one, never a mixture.
  const std::string temp_path = path + ".tmp";
  mode_t mode = exists ? (st.st_mode & 07777) : 0666;
  unlinkat(dir, temp_path.c_str(), 0);
  File temp(Retrying([&] {
    return openat(dir, temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }));
  if (!temp.IsOpen()) return false;
  bool written = WriteAll(temp.Descriptor(), updated->data(), updated->size());
  if (exists) fchmod(temp.Descriptor(), mode);
  // On the disk before the rename, so that a crash never leaves an empty file in
  // place of the old one.
  written = written && Retrying([&] { return fdatasync(temp.Descriptor()); }) == 0;
  if (!written || close(temp.Release()) != 0 ||
      renameat(dir, temp_path.c_str(), dir, path.c_str()) != 0) {
    unlinkat(dir, temp_path.c_str(), 0);
    return false;
  }
  return true;
}

Disk& SystemDisk() {
  static LinuxDisk disk;
  return disk;
}

int ReserveDescriptors(int count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return count;
  const int highest =
      static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(count), limit.rlim_cur) - 1);
  // The table never shrinks: a descriptor at the top, closed again, leaves it grown.
  File root(open("/", O_PATH | O_CLOEXEC));
  if (!root.IsOpen()) return highest + 1;
  const int top = fcntl(root.Descriptor(), F_DUPFD_CLOEXEC, highest);
  if (top >= 0) close(top);
  return highest + 1;
}

namespace {

constexpr std::string_view kHtm = ".htm";

// Every position at which ".htm" begins in `name`, ignoring letter case.
template <typename Visit>
void ForEachHtm(const std::string& name, Visit visit) {
  for (size_t at = 0; at + kHtm.size() <= name.size(); ++at) {
    bool match = true;
    for (size_t i = 0; i < kHtm.size() && match; ++i) match = AsciiLower(name[at + i]) == kHtm[i];
    if (match) visit(at);
  }
}

// Enough threads that the waits of a disk told of freed blocks overlap well, batches
// large enough that handing them over costs little, and few enough waiting batches
// that the files held open (under 300) stay far below the process's usual limit.
constexpr size_t kCloseThreads = 8;
constexpr size_t kCloseBatch = 16;
constexpr size_t kMaxWaitingBatches = kCloseThreads;

}  // namespace

BackgroundClose::~BackgroundClose() {
  HandOver();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BackgroundClose::Close(File file) {
  batch_.push_back(std::move(file));
  if (batch_.size() >= kCloseBatch) HandOver();
}

void BackgroundClose::HandOver() {
  if (batch_.empty()) return;
  if (threads_.size() < kCloseThreads) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {  // no thread at all: the batch closes here
        batch_.clear();
        return;
      }
    }
  }
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return waiting_.size() < kMaxWaitingBatches; });
  waiting_.push_back(std::move(batch_));
  lock.unlock();
  work_.notify_one();
  batch_.clear();
}

void BackgroundClose::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return finished_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::vector<File> batch = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    room_.notify_one();
    batch.clear();
    lock.lock();
  }
}

FolderListing::FolderListing(Disk& disk, const Folder& folder) : disk_(disk), folder_(folder) {
  for (FolderEntry& entry : disk_.List(folder_)) {
    if (!entry.is_folder && !entry.is_hidden) Add(entry.name);
  }
}

void FolderListing::Add(const std::string& name) {
  ForEachHtm(name, [&](size_t at) { by_base_[name.substr(0, at)].push_back(name); });
}

void FolderListing::Remove(const std::string& name) {
  ForEachHtm(name, [&](size_t at) {
    auto found = by_base_.find(name.substr(0, at));
    if (found == by_base_.end()) return;
    std::erase(found->second, name);
    if (found->second.empty()) by_base_.erase(found);
  });
}

bool FolderListing::DeleteHtmlDocuments(std::string_view base) {
  auto found = by_base_.find(std::string(base));
  if (found == by_base_.end()) return true;
  // The names in the order the folder listed them, as a search finds them.
  const std::vector<std::string> names = found->second;
  for (const std::string& name : names) {
    if (!disk_.DeleteAndCheck(folder_, name)) return false;
    Remove(name);
  }
  return true;
}

bool FolderListing::MakeRoomAndMove(std::string_view base, std::string_view from,
                                    std::string_view to) {
  auto found = by_base_.find(std::string(base));
  const std::string target(to);
  if (found == by_base_.end() ||
      std::find(found->second.begin(), found->second.end(), target) == found->second.end()) {
    DeleteHtmlDocuments(base);
    return Move(from, to);
  }
  // As the deletions one at a time would go: up to the first document that stays.
  // The target is deletable where a deletion would take it (a read-only one is not)
  // and goes when `from` is renamed over it.
  // A document that stays before the target keeps the target too.
  const std::vector<std::string> names = found->second;
  bool target_passed = false;
  for (const std::string& name : names) {
    if (name == target) {
      // The rename refuses a read-only target itself; only deletions still to come
      // need to know first that the target stops them.
      if (name != names.back()) {
        auto status = disk_.Status(folder_, name, Links::kDoNotFollow);
        if (status && status->kind == EntryStatus::Kind::kFile && status->read_only) return false;
      }
      target_passed = true;
      continue;
    }
    if (!disk_.DeleteAndCheck(folder_, name)) {
      if (!target_passed) return false;
      break;
    }
    Remove(name);
  }
  std::optional<File> replaced = disk_.ReplaceKeeping(folder_, from, to);
  if (!replaced) return false;
  if (replaced->IsOpen()) replaced_.Close(std::move(*replaced));
  Remove(std::string(from));
  return true;
}

bool FolderListing::Move(std::string_view from, std::string_view to) {
  if (!disk_.Move(folder_, from, to)) return false;
  const std::string source(from), target(to);
  Remove(source);
  if (!target.empty() && target.front() != '.') Add(target);
  return true;
}

}  // namespace knappwerk
