#include "core/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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

std::optional<File> OpenExclusiveForReading(const std::string& path, int* error) {
  File file(Retrying([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.IsOpen()) return Fail(error, errno), std::nullopt;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return Fail(error, errno), std::nullopt;
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR), std::nullopt;
  if (!LockExclusive(file.Descriptor(), error)) return std::nullopt;
  return file;
}

std::optional<File> CreateExclusive(const std::string& path, std::span<const FileId> held,
                                    int* error) {
  // A symbolic link of that name is replaced, never written through.
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && unlink(path.c_str()) != 0)
    return Fail(error, errno), std::nullopt;
  // A copy of the program that held the lock may rename its file away between our
  // open and our lock (a compacted file taking its item's name): that file is no
  // longer `path` and must not be emptied, so the name is opened again.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    // Opened without truncation: the file is emptied only once it is known to be
    // none of ours and its lock is held, so a second copy of the program never
    // cuts a file that the first is still writing.
    File file(Retrying(
        [&] { return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666); }));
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
    if (lstat(path.c_str(), &named) != 0 || FileId{named.st_dev, named.st_ino} != file.Id()) {
      if (attempt == kAttempts) return Fail(error, EBUSY), std::nullopt;
      continue;
    }
    if (Retrying([&] { return ftruncate(file.Descriptor(), 0); }) != 0)
      return Fail(error, errno), std::nullopt;
    return file;
  }
}

TempFile::TempFile(std::string name, std::span<const FileId> held) : name_(std::move(name)) {
  std::optional<File> file = CreateExclusive(name_, held);
  if (!file) throw PlatformError(FormatMessage("Datei %s kann nicht erstellt werden", name_));
  file_ = std::move(*file);
}

TempFile::~TempFile() {
  if (keep_ || !file_.IsOpen()) return;
  // Only our own file goes, never one that replaced it under the same name.
  struct stat st {};
  if (lstat(name_.c_str(), &st) == 0 && file_.Id() == FileId{st.st_dev, st.st_ino})
    unlink(name_.c_str());
}

void TempFile::Rewind() {
  if (lseek(file_.Descriptor(), 0, SEEK_SET) != 0) ThrowPosixError(errno);
}

int64_t SharedFileSize(const std::string& path) {
  File file(Retrying([&] { return open(path.c_str(), O_RDWR | O_CLOEXEC); }));
  if (!file.IsOpen()) ThrowPosixError(errno);
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) ThrowPosixError(errno);
  if (IsReadOnlyMode(st.st_mode)) ThrowPosixError(EACCES);
  // A file that another copy of the program is compacting is in use.
  if (Retrying([&] { return flock(file.Descriptor(), LOCK_SH | LOCK_NB); }) != 0)
    ThrowPosixError(errno);
  return st.st_size;
}

bool MoveFile(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without no-replace renames: a hard link fails on an existing name.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NameExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && IsReadOnlyMode(st.st_mode);
}

bool DeleteMatching(const std::string& folder, const NamePattern& pattern) {
  while (true) {
    std::optional<std::string> found;
    for (const FolderEntry& entry : ListFolder(folder)) {
      if (!entry.is_folder && !entry.is_hidden && pattern.Matches(entry.name)) {
        found = entry.name;
        break;
      }
    }
    if (!found) return true;
    std::string path = JoinPath(folder, *found);
    if (!DeleteFile(path)) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return false;
  }
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) ThrowPosixError(errno);
  std::vector<FolderEntry> entries;
  int fd = dirfd(dir.get());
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

namespace {

std::vector<std::string> SortedNames(const std::string& folder, bool folders,
                                     std::string_view mask) {
  std::vector<std::string> names;
  for (FolderEntry& entry : ListFolder(folder)) {
    if (entry.is_hidden || entry.is_folder != folders) continue;
    if (folders || MatchesMask(entry.name, mask)) names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NameLess(a, b); });
  return names;
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask) {
  return SortedNames(folder, false, mask);
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
  return SortedNames(folder, true, {});
}

std::string CurrentFolder() {
  std::unique_ptr<char, void (*)(void*)> path(getcwd(nullptr, 0), free);
  if (!path) ThrowPosixError(errno);
  return path.get();
}

void ChangeFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) ThrowPosixError(errno);
}

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) ThrowPosixError(errno);
  path.resize(static_cast<size_t>(length));
  return path;
}

bool ReadFileContents(const std::string& path, std::string* contents) {
  File file(Retrying([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.IsOpen()) return false;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  contents->clear();
  contents->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t got = Retrying([&] { return read(file.Descriptor(), buffer, sizeof buffer); });
    if (got < 0) return false;
    if (got == 0) return true;
    contents->append(buffer, static_cast<size_t>(got));
  }
}

namespace {

// The file that `path` names once its symbolic links are followed, so that a
// rewrite replaces the link's target and leaves the link in place. A link that
// points nowhere names the file it would create.
std::string LinkTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::string link(PATH_MAX, '\0');
    ssize_t length = readlink(target.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) >= link.size()) break;
    link.resize(static_cast<size_t>(length));
    size_t slash = target.rfind('/');
    bool relative = link.front() != '/' && slash != std::string::npos;
    target = relative ? target.substr(0, slash + 1) + link : link;
  }
  return target;
}

}  // namespace

bool UpdateFileAtomically(
    const std::string& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
  const std::string target = LinkTarget(path);
  File lock(Retrying(
      [&] { return open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
  if (!lock.IsOpen()) return false;
  if (Retrying([&] { return flock(lock.Descriptor(), LOCK_EX); }) != 0) return false;

  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;  // a loop of links, a folder we cannot search
  if (exists && (!S_ISREG(st.st_mode) || IsReadOnlyMode(st.st_mode))) return false;
  std::optional<std::string> old;
  if (exists) {
    std::string contents;
    if (!ReadFileContents(target, &contents)) return false;
    old = std::move(contents);
  }
  std::optional<std::string> updated = change(old);
  if (!updated) return true;

  // The new text goes to a file beside the old one first, so that a crash or a
  // full disk leaves either the old file or the new one, never a mixture.
  std::string temp_path = target + ".tmp";
  mode_t mode = exists ? (st.st_mode & 07777) : 0666;
  unlink(temp_path.c_str());
  File temp(Retrying(
      [&] { return open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); }));
  if (!temp.IsOpen()) return false;
  bool written = WriteAll(temp.Descriptor(), updated->data(), updated->size());
  if (exists) fchmod(temp.Descriptor(), mode);
  // On the disk before the rename, so that a crash never leaves an empty file in
  // place of the old one.
  written = written && Retrying([&] { return fdatasync(temp.Descriptor()); }) == 0;
  if (!written || close(temp.Release()) != 0 || rename(temp_path.c_str(), target.c_str()) != 0) {
    unlink(temp_path.c_str());
    return false;
  }
  return true;
}

}  // namespace knappwerk
