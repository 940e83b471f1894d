#include "core/settings_file.h"

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/disk.h"
#include "core/file_names.h"
#include "core/platform_error.h"

namespace knappwerk {
namespace {

constexpr size_t kMaxTextLength = 1023;
constexpr size_t kKeyListSize = 8192;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerCopy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Backwards: record keys share their folder and differ near the end.
  for (size_t i = a.size(); i-- > 0;) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// One line of the file: its text without the line end, and where the next begins.
// A lone LF ends a line as CR LF does.
struct Line {
  std::string_view text;
  size_t begin;
  size_t next;
};

std::optional<Line> LineAt(std::string_view contents, size_t begin) {
  if (begin >= contents.size()) return std::nullopt;
  size_t end = contents.find('\n', begin);
  size_t next = end == std::string_view::npos ? contents.size() : end + 1;
  if (end == std::string_view::npos) end = contents.size();
  std::string_view text = contents.substr(begin, end - begin);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return Line{text, begin, next};
}

// The name of a section line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

std::optional<Entry> EntryOf(std::string_view line) {
  if (SectionName(line)) return std::nullopt;
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Entry{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// The body of the first section of that name: from the line after its section line
// to the next section line, and the end of its last entry, where a new key goes.
struct Section {
  size_t body;
  size_t end;
  size_t after_last_entry;
};

std::optional<Section> FindSection(std::string_view contents, std::string_view section) {
  for (auto line = LineAt(contents, 0); line; line = LineAt(contents, line->next)) {
    auto name = SectionName(line->text);
    if (!name || !SameName(*name, section)) continue;
    Section found{line->next, contents.size(), line->next};
    for (auto body = LineAt(contents, line->next); body; body = LineAt(contents, body->next)) {
      if (SectionName(body->text)) {
        found.end = body->begin;
        break;
      }
      if (EntryOf(body->text)) found.after_last_entry = body->next;
    }
    return found;
  }
  return std::nullopt;
}

// Calls `visit(entry)` for each entry of the section until it returns true;
// returns the line it stopped at.
template <typename Visit>
std::optional<Line> ForEachEntry(std::string_view contents, const Section& section, Visit visit) {
  for (auto line = LineAt(contents, section.body); line && line->begin < section.end;
       line = LineAt(contents, line->next)) {
    auto entry = EntryOf(line->text);
    if (entry && visit(*entry)) return line;
  }
  return std::nullopt;
}

std::optional<Line> FindKey(std::string_view contents, const Section& section,
                            std::string_view key) {
  return ForEachEntry(contents, section,
                      [&](const Entry& entry) { return SameName(entry.key, key); });
}

std::optional<std::string> LookUp(Disk& disk, const std::string& path, std::string_view section,
                                  std::string_view key) {
  std::string contents;
  if (!disk.ReadWhole(Folder::Process(), path, &contents)) return std::nullopt;
  auto found = FindSection(contents, section);
  if (!found) return std::nullopt;
  auto line = FindKey(contents, *found, key);
  if (!line) return std::nullopt;
  std::string_view value = EntryOf(line->text)->value;
  return std::string(value.substr(0, kMaxTextLength));
}

// The file's text with every line ending in CR LF, as the program writes it.
std::string WithCrLfLines(std::string_view contents) {
  std::string result;
  result.reserve(contents.size());
  for (auto line = LineAt(contents, 0); line; line = LineAt(contents, line->next)) {
    result.append(line->text);
    result += "\r\n";
  }
  return result;
}

bool HasBareLineFeed(std::string_view contents) {
  for (size_t at = contents.find('\n'); at != std::string_view::npos;
       at = contents.find('\n', at + 1)) {
    if (at == 0 || contents[at - 1] != '\r') return true;
  }
  return false;
}

// The text a rewrite starts from: the file's, with CR LF lines throughout.
std::string_view TextToRewrite(const std::optional<std::string>& contents, std::string& storage) {
  if (!contents) return {};
  if (!HasBareLineFeed(*contents)) return *contents;
  storage = WithCrLfLines(*contents);
  return storage;
}

// `contents` with `replacement` lines in place of the bytes [begin, end); a
// replacement after a last line without a line end starts a line of its own.
std::string Splice(std::string_view contents, size_t begin, size_t end,
                   std::string_view replacement) {
  std::string result;
  result.reserve(contents.size() + replacement.size() + 2);
  result.append(contents.substr(0, begin));
  if (!replacement.empty() && begin > 0 && result.back() != '\n') {
    // The last line lacks its line end, or its LF: a CR there belongs to the line end.
    result += result.back() == '\r' ? "\n" : "\r\n";
  }
  result.append(replacement);
  result.append(contents.substr(end));
  return result;
}

bool HoldsLineEnd(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseSettingsNumber(std::string_view text, int32_t* value) {
  std::string rewritten;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    rewritten = "$" + std::string(text.substr(2));
    text = rewritten;
  }
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;
  // Hexadecimal is range-checked like decimal: "$FFFFFFFF" is too large, not -1.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit =
        base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return false;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

std::string SettingsFile::ReadText(std::string_view section, std::string_view key,
                                   std::string_view fallback) const {
  auto value = LookUp(*disk_, path_, section, key);
  return value ? *value : std::string(fallback);
}

void SettingsFile::WriteText(std::string_view section, std::string_view key,
                             std::string_view value) {
  // A line end in a name or value would add lines of its own to the file.
  bool written = !HoldsLineEnd(section) && !HoldsLineEnd(key) && !HoldsLineEnd(value) &&
                 disk_->UpdateAtomically(
                     Folder::Process(), path_,
                     [&](const std::optional<std::string>& contents) -> std::optional<std::string> {
                       std::string storage;
                       std::string_view text = TextToRewrite(contents, storage);
                       std::string line = std::string(key) + "=" + std::string(value) + "\r\n";
                       auto found = FindSection(text, section);
                       if (!found) {
                         return Splice(text, text.size(), text.size(),
                                       "[" + std::string(section) + "]\r\n" + line);
                       }
                       if (auto at = FindKey(text, *found, key))
                         return Splice(text, at->begin, at->next, line);
                       return Splice(text, found->after_last_entry, found->after_last_entry, line);
                     });
  if (!written) {
    throw PlatformError(FormatMessage("nach %s kann nicht geschrieben werden", path_));
  }
}

int32_t SettingsFile::ReadNumber(std::string_view section, std::string_view key,
                                 int32_t fallback) const {
  auto text = LookUp(*disk_, path_, section, key);
  int32_t value = 0;
  return text && ParseSettingsNumber(*text, &value) ? value : fallback;
}

void SettingsFile::WriteNumber(std::string_view section, std::string_view key, int32_t value) {
  WriteText(section, key, std::to_string(value));
}

bool SettingsFile::ReadFlag(std::string_view section, std::string_view key, bool fallback) const {
  return ReadNumber(section, key, fallback ? 1 : 0) != 0;
}

void SettingsFile::WriteFlag(std::string_view section, std::string_view key, bool value) {
  WriteText(section, key, value ? "1" : "0");
}

std::vector<std::string> SettingsFile::ReadRecords(std::string_view section) const {
  std::vector<std::string> records;
  std::string contents;
  if (!disk_->ReadWhole(Folder::Process(), path_, &contents)) return records;
  auto found = FindSection(contents, section);
  if (!found) return records;
  std::unordered_set<std::string> listed;
  size_t list_size = 1;  // the zero byte that ends the key list
  ForEachEntry(contents, *found, [&](const Entry& entry) {
    if (entry.key.empty() || !listed.insert(AsciiLowerCopy(entry.key)).second) return false;
    // Each key takes its name and a zero byte; keys past the list's end are lost.
    list_size += entry.key.size() + 1;
    if (list_size > kKeyListSize) return true;
    if (!entry.value.empty()) {
      records.push_back(std::string(entry.key) + "=" +
                        std::string(entry.value.substr(0, kMaxTextLength)));
    }
    return false;
  });
  return records;
}

void SettingsFile::RemoveKey(std::string_view section, std::string_view key) {
  disk_->UpdateAtomically(
      Folder::Process(), path_,
      [&](const std::optional<std::string>& contents) -> std::optional<std::string> {
        std::string storage;
        std::string_view text = TextToRewrite(contents, storage);
        auto found = FindSection(text, section);
        if (!found) return std::nullopt;
        auto line = FindKey(text, *found, key);
        if (!line) return std::nullopt;
        return Splice(text, line->begin, line->next, "");
      });
}

void SettingsFile::WriteTexts(std::string_view section,
                              std::span<const std::pair<std::string, std::string>> entries) {
  bool refused = HoldsLineEnd(section);
  for (const auto& [key, value] : entries)
    refused = refused || HoldsLineEnd(key) || HoldsLineEnd(value);
  // The last value given for a key is the one that stays, as with one write each.
  std::unordered_map<std::string, size_t> last_of;
  for (size_t i = 0; i < entries.size(); ++i) last_of[AsciiLowerCopy(Trim(entries[i].first))] = i;
  bool written = !refused &&
                 disk_->UpdateAtomically(
                     Folder::Process(), path_,
                     [&](const std::optional<std::string>& contents) -> std::optional<std::string> {
                       std::string storage;
                       std::string_view text = TextToRewrite(contents, storage);
                       auto line_of = [&](size_t i) {
                         return entries[i].first + "=" + entries[i].second + "\r\n";
                       };
                       auto found = FindSection(text, section);
                       if (!found) {
                         std::string added = "[" + std::string(section) + "]\r\n";
                         for (size_t i = 0; i < entries.size(); ++i) {
                           if (last_of[AsciiLowerCopy(Trim(entries[i].first))] == i)
                             added += line_of(i);
                         }
                         return Splice(text, text.size(), text.size(), added);
                       }
                       // One pass over the section: present keys get their value in their line,
                       // the others go after the section's last entry.
                       std::string result;
                       result.reserve(text.size() + entries.size() * 64);
                       std::unordered_set<std::string> replaced;
                       size_t copied = 0;
                       for (auto line = LineAt(text, found->body); line && line->begin < found->end;
                            line = LineAt(text, line->next)) {
                         auto entry = EntryOf(line->text);
                         if (!entry) continue;
                         auto at = last_of.find(AsciiLowerCopy(entry->key));
                         // Only a key's first entry is the one that is read and rewritten.
                         if (at == last_of.end() || !replaced.insert(at->first).second) continue;
                         result.append(text.substr(copied, line->begin - copied));
                         result += line_of(at->second);
                         copied = line->next;
                       }
                       std::string added;
                       for (size_t i = 0; i < entries.size(); ++i) {
                         const std::string lower = AsciiLowerCopy(Trim(entries[i].first));
                         if (last_of[lower] == i && !replaced.count(lower)) added += line_of(i);
                       }
                       if (copied <= found->after_last_entry) {
                         result.append(text.substr(copied, found->after_last_entry - copied));
                         copied = found->after_last_entry;
                       }
                       std::string rest(text.substr(copied));
                       return Splice(result, result.size(), result.size(), added) + rest;
                     });
  if (!written) {
    throw PlatformError(FormatMessage("nach %s kann nicht geschrieben werden", path_));
  }
}

void SettingsFile::RemoveKeys(std::string_view section, std::span<const std::string> keys) {
  if (keys.empty()) return;
  std::unordered_set<std::string> pending;
  for (const std::string& key : keys) pending.insert(AsciiLowerCopy(Trim(key)));
  disk_->UpdateAtomically(
      Folder::Process(), path_,
      [&](const std::optional<std::string>& contents) -> std::optional<std::string> {
        std::string storage;
        std::string_view text = TextToRewrite(contents, storage);
        auto found = FindSection(text, section);
        if (!found) return std::nullopt;
        // Only the first entry of each key goes, as RemoveKey removes it.
        std::string result;
        result.reserve(text.size());
        size_t copied = 0;
        for (auto line = LineAt(text, found->body); line && line->begin < found->end;
             line = LineAt(text, line->next)) {
          auto entry = EntryOf(line->text);
          if (!entry || pending.erase(AsciiLowerCopy(entry->key)) == 0) continue;
          result.append(text.substr(copied, line->begin - copied));
          copied = line->next;
        }
        if (copied == 0) return std::nullopt;
        result.append(text.substr(copied));
        return result;
      });
}

std::vector<std::pair<std::string, std::string>> SettingsFile::ReadSection(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string contents;
  if (!disk_->ReadWhole(Folder::Process(), path_, &contents)) {
    if (errno == ENOENT || errno == ENOTDIR) return entries;
    ThrowPosixError(errno);
  }
  auto found = FindSection(contents, section);
  if (!found) return entries;
  ForEachEntry(contents, *found, [&](const Entry& entry) {
    entries.emplace_back(std::string(entry.key),
                         std::string(entry.value.substr(0, kMaxTextLength)));
    return false;
  });
  return entries;
}

std::string SettingsPathFor(std::string_view executable) {
  return ChangeExtension(executable, ".ini");
}

int RemoveStaleBackupRecords(const std::string& settings_path, Disk& disk) {
  SettingsFile settings(settings_path, disk);
  int removed = 0;
  for (const std::string& record : settings.ReadRecords("Extension")) {
    // The record's key is the line up to the value's dot, less the "=" before it.
    // ":" is an ordinary character of Linux file names, so an extension may hold
    // one; only "." and "/" mark where the value begins.
    std::string name = record;
    size_t last = name.find_last_of("./");
    if (last != std::string::npos && name[last] == '.') name.resize(last);
    if (!name.empty()) name.pop_back();
    if (!disk.FileExists(Folder::Process(), name)) {
      settings.RemoveKey("Extension", name);
      ++removed;
    }
  }
  return removed;
}

std::string RemovedRecordsText(int removed) {
  return std::to_string(removed) + " Einträge wurden aus der Ini-Datei entfernt.";
}

}  // namespace knappwerk
