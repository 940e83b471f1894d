// The settings file: an INI text file with CR LF lines that every operation reads
// or rewrites at once. Nothing is cached, so two objects on one path, or two copies
// of the program, always see each other's writes. A rewrite is atomic.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/disk/disk.h"

namespace knappwerk {

class SettingsFile {
 public:
  // The file `name` of `folder`; a name that holds folders of its own is taken from
  // `folder` too, an absolute one stands alone. Every access goes through `disk`.
  // Copies name the same file.
  SettingsFile(Disk& disk, Folder folder, std::string name);

  // The file's full path, as the messages name it.
  const std::string& Path() const { return path_; }

  // The stored text (at most 1023 bytes), or `fallback` when the file, the section
  // or the key is missing. A key with an empty value gives the empty text. Every read
  // throws PlatformError for a settings file that is no regular file.
  std::string ReadText(std::string_view section, std::string_view key,
                       std::string_view fallback) const;
  // Throws SettingsWriteError "nach %s kann nicht geschrieben werden" and leaves the
  // file as it was when it cannot be written (read-only, no room, a CR or LF in the text).
  void WriteText(std::string_view section, std::string_view key, std::string_view value);
  // Writes the entries into `section` in order, as WriteText would one after the
  // other, in one atomic rewrite: all of them or, with the same error, none.
  void WriteTexts(std::string_view section,
                  std::span<const std::pair<std::string, std::string>> entries);

  // Decimal, "$" hexadecimal or "0x" hexadecimal; anything else gives `fallback`.
  int32_t ReadNumber(std::string_view section, std::string_view key, int32_t fallback) const;
  void WriteNumber(std::string_view section, std::string_view key, int32_t value);
  bool ReadFlag(std::string_view section, std::string_view key, bool fallback) const;
  void WriteFlag(std::string_view section, std::string_view key, bool value);

  // The section's entries as "key=value" lines in file order, empty values left out,
  // as many as fit a key list of 8192 bytes.
  std::vector<std::string> ReadRecords(std::string_view section) const;
  // Deletes the entry. Throws the write error when the file cannot be written, as a
  // command that reported the entry gone would otherwise tell an untruth.
  void RemoveKey(std::string_view section, std::string_view key);

  // RemoveKey of each key, in one rewrite.
  void RemoveKeys(std::string_view section, std::span<const std::string> keys);
  // Deletes every entry of the section for which `remove(key, value)` is true, in one
  // rewrite under the file's lock, so that no other writer comes between the test
  // and the removal; returns how many went. Throws the write error.
  using EntryTest = std::function<bool(std::string_view key, std::string_view value)>;
  int RemoveEntriesWhere(std::string_view section, const EntryTest& remove);
  // Every entry of the section as key and value (at most 1023 bytes), in file order,
  // empty values included. Throws PlatformError when the file is there but cannot be
  // read, so that a command never takes a fallback for a record it could not read.
  std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

 private:
  [[noreturn]] void ThrowWriteError() const;
  // Reads the whole file; false when there is none to read.
  bool Read(std::string* contents) const;
  std::optional<std::string> LookUp(std::string_view section, std::string_view key) const;
  bool Update(const FileChange& change);

  Disk* disk_;
  Folder folder_;
  std::string name_;
  std::string path_;
};

// Parses an integer value as the settings file stores it; false for no number.
bool ParseSettingsNumber(std::string_view text, int32_t* value);

// The settings path for an executable: its extension replaced by ".ini".
std::string SettingsPathFor(std::string_view executable);

}  // namespace knappwerk
