#include "core/disk/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/platform_error.h"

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

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

EntryStatus StatusFrom(const struct stat& st) {
  EntryStatus status;
  status.kind = S_ISREG(st.st_mode)   ? EntryStatus::Kind::kFile
                : S_ISDIR(st.st_mode) ? EntryStatus::Kind::kFolder
                : S_ISLNK(st.st_mode) ? EntryStatus::Kind::kLink
                                      : EntryStatus::Kind::kOther;
  status.read_only = IsReadOnlyMode(st.st_mode);
  status.size = st.st_size;
  status.id = {st.st_dev, st.st_ino};
  status.times = {Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  return status;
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

size_t LinuxDisk::Read(File& file, char* buffer, size_t size) {
  ssize_t got = Retrying([&] { return read(file.Descriptor(), buffer, size); });
  if (got < 0) ThrowSystemError(errno);
  return static_cast<size_t>(got);
}

void LinuxDisk::Write(File& file, const char* data, size_t size) {
  if (!WriteAll(file.Descriptor(), data, size)) ThrowSystemError(errno);
}

void LinuxDisk::Sync(File& file) {
  if (Retrying([&] { return fdatasync(file.Descriptor()); }) != 0) ThrowSystemError(errno);
}

void LinuxDisk::Rewind(File& file) {
  if (lseek(file.Descriptor(), 0, SEEK_SET) != 0) ThrowSystemError(errno);
}

namespace {

// The full path of an open folder as the system reports it.
std::string ResolvedPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length < 0) ThrowSystemError(errno);
  path.resize(static_cast<size_t>(length));
  return path;
}

}  // namespace

Folder LinuxDisk::OpenStartFolder() {
  // O_PATH: a folder the user may not list still serves the names given in it.
  File directory(Retrying([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!directory.IsOpen()) ThrowSystemError(errno);
  std::string shown = ResolvedPath(directory.Descriptor());
  return Folder(std::move(directory), std::move(shown));
}

Folder LinuxDisk::OpenFolderAt(const Folder* base, std::string_view path, std::string shown) {
  const std::string name(path);
  if (base == nullptr && !name.starts_with('/')) ThrowSystemError(ENOENT);
  const int at = base != nullptr ? base->Descriptor() : AT_FDCWD;
  File directory(
      Retrying([&] { return openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directory.IsOpen()) ThrowSystemError(errno);
  if (shown.empty()) shown = ResolvedPath(directory.Descriptor());
  return Folder(std::move(directory), std::move(shown));
}

int Folder::Descriptor() const {
  assert(directory_->IsOpen());
  return directory_->Descriptor();
}

bool Disk::FileExists(const Folder& folder, std::string_view name) {
  auto status = Status(folder, name, Links::kFollow);
  return status && status->kind != EntryStatus::Kind::kFolder;
}

bool Disk::NameExists(const Folder& folder, std::string_view name) {
  return Status(folder, name, Links::kDoNotFollow).has_value();
}

std::optional<std::jthread> Disk::StartThread(std::function<void()> work) {
  try {
    return std::jthread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<File> LinuxDisk::OpenExclusive(const Folder& folder, std::string_view name,
                                             int* error) {
  std::optional<File> file = OpenRegular(folder, name, Links::kDoNotFollow, error);
  if (file && !LockExclusive(file->Descriptor(), error)) return std::nullopt;
  return file;
}

std::optional<File> LinuxDisk::OpenRegular(const Folder& folder, std::string_view name, Links links,
                                           int* error) {
  const std::string path(name);
  // Without waiting: a FIFO opened for reading would wait for a writer forever.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (links == Links::kDoNotFollow ? O_NOFOLLOW : 0);
  File file(Retrying([&] { return openat(folder.Descriptor(), path.c_str(), flags); }));
  if (!file.IsOpen()) return Fail(error, errno), std::nullopt;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return Fail(error, errno), std::nullopt;
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR), std::nullopt;
  if (!S_ISREG(st.st_mode)) return Fail(error, EINVAL), std::nullopt;
  return file;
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

std::string HiddenName() {
  static std::atomic<unsigned> counter{0};
  return ".~knappwerk-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         ".tmp";
}

std::optional<ScratchFile> LinuxDisk::CreateScratch(const Folder& folder, int* error) {
  const int dir = folder.Descriptor();
  // Locked like every file the run writes, so that once it has a name no other copy
  // of the program takes it over. Readable by its owner alone until it has the
  // attributes of the file it stands in for.
  File file(Retrying([&] { return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
  if (file.IsOpen()) {
    if (!LockExclusive(file.Descriptor(), error)) return std::nullopt;
    return ScratchFile(*this, folder, std::move(file));
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return Fail(error, errno), std::nullopt;
  // File systems without unnamed files: a hidden name of this process's own.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName();
    File named(Retrying([&] {
      return openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

bool Disk::NameScratchPrivately(ScratchFile& scratch) {
  if (!scratch.PrivateName().empty()) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName();
    if (NameScratch(scratch, name)) {
      scratch.SetPrivateName(std::move(name));
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool LinuxDisk::NameScratch(ScratchFile& scratch, std::string_view name) {
  const std::string path(name);
  const int dir = scratch.InFolder().Descriptor();
  if (!scratch.PrivateName().empty()) {
    if (!Move(scratch.InFolder(), scratch.PrivateName(), name)) return false;
    scratch.ForgetName();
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

bool LinuxDisk::Exchange(const Folder& folder, std::string_view a, std::string_view b) {
  const std::string first(a), second(b);
  const int dir = folder.Descriptor();
  if (renameat2(dir, first.c_str(), dir, second.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == ENOSYS) errno = EINVAL;
  return false;
}

bool LinuxDisk::Delete(const Folder& folder, std::string_view name) {
  const std::string path(name);
  struct stat st {};
  if (!LStatAt(folder, path, &st)) return false;
  if (S_ISDIR(st.st_mode)) return errno = EISDIR, false;
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return errno = EACCES, false;
  return unlinkat(folder.Descriptor(), path.c_str(), 0) == 0;
}

std::optional<File> LinuxDisk::DeleteHolding(const Folder& folder, std::string_view name,
                                             const FileId& expected) {
  const std::string path(name);
  // A reference to the entry itself, links not followed: it reads nothing and keeps
  // the file's contents alive after the deletion.
  File held(Retrying(
      [&] { return openat(folder.Descriptor(), path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  struct stat st {};
  if (!held.IsOpen() || fstat(held.Descriptor(), &st) != 0) return std::nullopt;
  if (FileId{st.st_dev, st.st_ino} != expected) return errno = ESTALE, std::nullopt;
  if (unlinkat(folder.Descriptor(), path.c_str(), 0) != 0) return std::nullopt;
  return held;
}

std::optional<File> LinuxDisk::LockFolder(const Folder& folder, bool* busy) {
  *busy = false;
  File own(Retrying(
      [&] { return openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!own.IsOpen()) return std::nullopt;
  if (Retrying([&] { return flock(own.Descriptor(), LOCK_EX | LOCK_NB); }) == 0) return own;
  *busy = errno == EWOULDBLOCK;
  return std::nullopt;
}

std::optional<EntryStatus> LinuxDisk::Status(const Folder& folder, std::string_view name,
                                             Links links) {
  const std::string path(name);
  struct stat st {};
  const int flags = links == Links::kFollow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (fstatat(folder.Descriptor(), path.c_str(), &st, flags) != 0) return std::nullopt;
  return StatusFrom(st);
}

std::optional<EntryStatus> LinuxDisk::Status(File& file) {
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return std::nullopt;
  return StatusFrom(st);
}

int LinuxDisk::KeepAttributes(File& original, File& copy) {
  struct stat from {
  }, to{};
  if (fstat(original.Descriptor(), &from) != 0 || fstat(copy.Descriptor(), &to) != 0) return errno;
  // The owner first: a change of owner clears the set-user-ID bits that the mode
  // then gives back.
  if ((from.st_uid != to.st_uid || from.st_gid != to.st_gid) &&
      fchown(copy.Descriptor(), from.st_uid, from.st_gid) != 0) {
    return errno;
  }
  if (fchmod(copy.Descriptor(), from.st_mode & 07777) != 0) return errno;
  // An access list beyond the permission bits lives in an extended attribute.
  constexpr char kAccessList[] = "system.posix_acl_access";
  std::vector<char> list(256);
  ssize_t length;
  while ((length = fgetxattr(original.Descriptor(), kAccessList, list.data(), list.size())) < 0 &&
         errno == ERANGE) {
    list.resize(list.size() * 4);
  }
  if (length < 0) {
    return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
  }
  if (fsetxattr(copy.Descriptor(), kAccessList, list.data(), static_cast<size_t>(length), 0) != 0)
    return errno;
  return 0;
}

std::vector<FolderEntry> LinuxDisk::List(const Folder& folder) {
  const int own = Retrying(
      [&] { return openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (own < 0) ThrowSystemError(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(own), closedir);
  if (!dir) {
    const int error = errno;
    close(own);
    ThrowSystemError(error);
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

bool LinuxDisk::ReadRegular(const Folder& folder, std::string_view name, size_t limit,
                            std::string* contents) {
  int error = 0;
  std::optional<File> file = OpenRegular(folder, name, Links::kFollow, &error);
  if (!file) return errno = error, false;
  struct stat st {};
  if (fstat(file->Descriptor(), &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) > limit) return errno = EFBIG, false;
  contents->clear();
  contents->reserve(static_cast<size_t>(st.st_size));
  // A file that grows while it is read still stops at the limit.
  return ReadAll(file->Descriptor(), contents, limit);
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
  // Never through a symbolic link: one planted under the lock's name would make every
  // write create or lock a file elsewhere. Such a link is taken away once.
  const std::string lock_path = path + ".lock";
  auto open_lock = [&] {
    return Retrying([&] {
      return openat(dir, lock_path.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    });
  };
  File lock(open_lock());
  if (!lock.IsOpen() && errno == ELOOP && unlinkat(dir, lock_path.c_str(), 0) == 0)
    lock = File(open_lock());
  if (!lock.IsOpen()) return false;
  struct stat lock_status {};
  if (fstat(lock.Descriptor(), &lock_status) != 0) return false;
  if (!S_ISREG(lock_status.st_mode)) return errno = EINVAL, false;
  if (Retrying([&] { return flock(lock.Descriptor(), LOCK_EX); }) != 0) return false;

  struct stat st {};
  bool exists = fstatat(dir, path.c_str(), &st, 0) == 0;
  if (!exists && errno != ENOENT) return false;  // a loop of links, a folder we cannot search
  if (exists && !S_ISREG(st.st_mode)) return errno = EINVAL, false;
  if (exists && IsReadOnlyMode(st.st_mode)) return errno = EACCES, false;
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

}  // namespace knappwerk
