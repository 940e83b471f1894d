// The program's only door to the operating system's files: opening with locks,
// the read-only emulation, renames that never replace, deletion, listing and the
// platform's error texts. Every other module works through these functions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  void Sync();  // throws PlatformError

 private:
  int fd_ = -1;
};

// Opens an existing file for reading with an exclusive lock, as the run reads an
// item: no other copy of the program can open it meanwhile. Returns the errno
// value on failure.
std::optional<File> OpenExclusiveForReading(const std::string& path, int* error = nullptr);

// Creates or takes over the file `path` for writing, empty, with an exclusive lock.
// Refuses (nullopt) when the file is read-only, locked by another copy, a folder,
// or one of the files in `held` (the run never truncates a file it holds open).
std::optional<File> CreateExclusive(const std::string& path, std::span<const FileId> held = {},
                                    int* error = nullptr);

// A file written under a temporary name, open and locked for its whole life so no
// other copy of the program can take it over. It is removed on destruction unless
// Keep() was called.
class TempFile {
 public:
  // Creates `name` as CreateExclusive does, or throws PlatformError
  // "Datei %s kann nicht erstellt werden".
  TempFile(std::string name, std::span<const FileId> held);
  TempFile(TempFile&&) = default;
  ~TempFile();

  const std::string& Name() const { return name_; }
  File& Contents() { return file_; }
  // Back to the start, to read what was written. Throws PlatformError.
  void Rewind();
  void Keep() { keep_ = true; }

 private:
  std::string name_;
  File file_;
  bool keep_ = false;
};

// The size of a file opened for reading and writing, shared: a missing, read-only
// or locked file raises the platform's error.
int64_t SharedFileSize(const std::string& path);

// Renames without ever replacing: fails when `to` exists, file or folder.
bool MoveFile(const std::string& from, const std::string& to);
// Renames `from` over the file `to` in one step: the same as deleting `to` and
// then moving `from` there, but without a moment in which neither exists. Fails
// and changes nothing when `to` cannot be deleted (read-only, a folder).
bool ReplaceFile(const std::string& from, const std::string& to);
// Deletes one file; fails for a read-only file, a folder and a missing name.
bool DeleteFile(const std::string& path);

// A file (anything but a folder) of that name exists.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Anything of that name exists: a file, a folder or a link, dangling or not.
bool NameExists(const std::string& path);
// The mode-bit emulation of the read-only attribute.
bool IsReadOnly(const std::string& path);

// Deletes every file of `folder` that `pattern` matches (hidden files and folders
// excepted) until none is left; false when one could not be deleted.
bool DeleteMatching(const std::string& folder, const NamePattern& pattern);

// The whole content of a file; false when it cannot be read (missing included).
bool ReadFileContents(const std::string& path, std::string* contents);

// Rewrites a small file atomically under an exclusive lock held on its ".lock" file,
// so that concurrent writers never lose each other's changes: `change` gets the
// current content (nullopt when the file is missing) and returns the new content,
// or nullopt to leave the file alone. The new content goes to a temporary file
// beside it that then replaces the old one, keeping its mode. Returns false, with
// the old file unchanged, when the file is read-only or cannot be written.
// A symbolic link is written through: its target is rewritten and the link stays.
// The new content is on the disk before it replaces the old.
bool UpdateFileAtomically(
    const std::string& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change);

struct FolderEntry {
  std::string name;
  bool is_folder = false;
  bool is_hidden = false;  // the name begins with "."
};
// The entries of a folder without "." and "..", unsorted. Throws PlatformError.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// The files of a folder that match `mask`, hidden ones excepted, in NameLess order,
// as the file list shows them. Throws PlatformError.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask);
// The folder's subfolders, hidden ones excepted, in NameLess order. Throws PlatformError.
std::vector<std::string> ListSubfolders(const std::string& folder);

// The current directory as the shown folder: no trailing "/" except for "/".
std::string CurrentFolder();
// Makes `folder` the current directory; throws PlatformError.
void ChangeFolder(const std::string& folder);
std::string ExecutablePath();

}  // namespace knappwerk
