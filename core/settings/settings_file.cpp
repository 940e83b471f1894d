#include "core/settings/settings_file.h"

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/base/platform_error.h"
#include "core/disk/disk.h"
#include "core/disk/file_names.h"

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

// A UTF-8 byte order mark that an editor may have put before the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the first line begins: after a byte order mark, which a rewrite keeps.
size_t FirstLine(std::string_view contents) {
  return contents.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// The name of a section line, or nullopt for any other line. The name runs to the
// line's last "]", so a name may hold a "]" of its own.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.rfind(']');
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
// to the next section line, and the end of its last line that is not blank, where a
// new key goes (blank lines before the next section stay where they are).
struct Section {
  size_t body;
  size_t end;
  size_t new_keys;
};

std::optional<Section> FindSection(std::string_view contents, std::string_view section) {
  section = Trim(section);
  for (auto line = LineAt(contents, FirstLine(contents)); line;
       line = LineAt(contents, line->next)) {
    auto name = SectionName(line->text);
    if (!name || !SameName(*name, section)) continue;
    Section found{line->next, contents.size(), line->next};
    for (auto body = LineAt(contents, line->next); body; body = LineAt(contents, body->next)) {
      if (SectionName(body->text)) {
        found.end = body->begin;
        break;
      }
      if (!Trim(body->text).empty()) found.new_keys = body->next;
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
  key = Trim(key);
  return ForEachEntry(contents, section,
                      [&](const Entry& entry) { return SameName(entry.key, key); });
}

// Reads the whole file; false when there is none to read. A settings file that is
// no regular file (a FIFO, a device) is an error, never silently the fallbacks.
bool ReadSettings(Disk& disk, const Folder& folder, const std::string& name,
                  const std::string& path, std::string* contents) {
  if (disk.ReadWhole(folder, name, contents)) return true;
  if (errno == EINVAL || errno == EISDIR)
    throw PlatformError(Problem{Problem::Kind::kSettingsNoFile, errno, path, {}});
  return false;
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

// Gives a last line that lacks its line end, or its LF, a line end of its own, so
// that what is added next starts a line (a CR there belongs to the line end).
void EndLastLine(std::string& text, size_t first_line) {
  if (text.size() > first_line && text.back() != '\n') text += text.back() == '\r' ? "\n" : "\r\n";
}

void AppendEntry(std::string& text, std::string_view key, std::string_view value) {
  text.append(key);
  text += '=';
  text.append(value);
  text += "\r\n";
}

// Hashes and compares names without regard to ASCII letter case.
struct NameHash {
  size_t operator()(std::string_view name) const {
    size_t hash = 14695981039346656037u;  // FNV-1a
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211u;
    return hash;
  }
};
struct NameEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};

// `text` with the entries written into `section` in order, as one WriteText after
// another would leave it, in one pass over the section: an index of the entries'
// keys finds, for each line, whether an entry replaces it.
std::string WithEntries(std::string_view text, std::string_view section,
                        std::span<const std::pair<std::string, std::string>> entries) {
  // One key of the batch: its last value, and the line of the section it replaces.
  struct Written {
    std::string_view key;
    std::string_view value;
    std::optional<Line> line;
  };
  std::vector<Written> written;  // in the order in which the keys first appear
  std::unordered_map<std::string_view, size_t, NameHash, NameEqual> index;
  index.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    auto [at, added] = index.try_emplace(Trim(key), written.size());
    if (added)
      written.push_back({at->first, value, std::nullopt});
    else
      written[at->second].value = value;
  }

  // The lines that entries replace, in file order, each with its key's spelling.
  struct Replaced {
    Line line;
    std::string_view key;
    std::string_view value;
  };
  std::vector<Replaced> replaced;
  auto found = FindSection(text, section);
  if (found) {
    for (auto line = LineAt(text, found->body); line && line->begin < found->end;
         line = LineAt(text, line->next)) {
      auto entry = EntryOf(line->text);
      if (!entry) continue;
      auto at = index.find(entry->key);
      if (at == index.end() || written[at->second].line) continue;  // the first line counts
      written[at->second].line = line;
      replaced.push_back({*line, entry->key, written[at->second].value});
    }
  }

  std::string result;
  result.reserve(text.size() + 64 * entries.size());
  size_t copied = 0;
  for (const Replaced& r : replaced) {
    result.append(text.substr(copied, r.line.begin - copied));
    AppendEntry(result, r.key, r.value);
    copied = r.line.next;
  }
  const size_t new_keys = found ? found->new_keys : text.size();
  result.append(text.substr(copied, new_keys - copied));
  if (replaced.size() < written.size()) {
    EndLastLine(result, FirstLine(text));
    if (!found) {
      result += '[';
      result.append(Trim(section));
      result += "]\r\n";
    }
    for (const Written& w : written) {
      if (!w.line) AppendEntry(result, w.key, w.value);
    }
  }
  result.append(text.substr(new_keys));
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

SettingsFile::SettingsFile(Disk& disk, Folder folder, std::string name)
    : disk_(&disk), folder_(std::move(folder)), name_(std::move(name)) {
  if (name_.starts_with('/'))
    path_ = name_;
  else if (folder_.Path() == "/")
    path_ = "/" + name_;
  else
    path_ = folder_.Path() + "/" + name_;
}

bool SettingsFile::Read(std::string* contents) const {
  return ReadSettings(*disk_, folder_, name_, path_, contents);
}

std::optional<std::string> SettingsFile::LookUp(std::string_view section,
                                                std::string_view key) const {
  std::string contents;
  if (!Read(&contents)) return std::nullopt;
  auto found = FindSection(contents, section);
  if (!found) return std::nullopt;
  auto line = FindKey(contents, *found, key);
  if (!line) return std::nullopt;
  std::string_view value = EntryOf(line->text)->value;
  return std::string(value.substr(0, kMaxTextLength));
}

bool SettingsFile::Update(const FileChange& change) {
  return disk_->UpdateAtomically(folder_, name_, change);
}

bool ParseSettingsNumber(std::string_view text, int32_t* value) {
  std::string rewritten;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    rewritten = '$';
    rewritten.append(text.substr(2));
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
  auto value = LookUp(section, key);
  return value ? *value : std::string(fallback);
}

void SettingsFile::WriteText(std::string_view section, std::string_view key,
                             std::string_view value) {
  const std::pair<std::string, std::string> entry(key, value);
  WriteTexts(section, {&entry, 1});
}

void SettingsFile::WriteTexts(std::string_view section,
                              std::span<const std::pair<std::string, std::string>> entries) {
  if (entries.empty()) return;
  // A line end in a name or value would add lines of its own to the file.
  bool refused = HoldsLineEnd(section);
  for (const auto& [key, value] : entries)
    refused = refused || HoldsLineEnd(key) || HoldsLineEnd(value);
  bool written =
      !refused &&
      Update([&](const std::optional<std::string>& contents) -> std::optional<std::string> {
        std::string storage;
        return WithEntries(TextToRewrite(contents, storage), section, entries);
      });
  if (!written) ThrowWriteError();
}

void SettingsFile::ThrowWriteError() const {
  const int error = errno;
  throw SettingsWriteError(
      Problem{error == EINVAL ? Problem::Kind::kSettingsNoFile : Problem::Kind::kSettingsUnwritable,
              error,
              path_,
              {}});
}

int32_t SettingsFile::ReadNumber(std::string_view section, std::string_view key,
                                 int32_t fallback) const {
  auto text = LookUp(section, key);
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
  if (!Read(&contents)) return records;
  auto found = FindSection(contents, section);
  if (!found) return records;
  std::unordered_set<std::string_view, NameHash, NameEqual> listed;
  size_t list_size = 1;  // the zero byte that ends the key list
  ForEachEntry(contents, *found, [&](const Entry& entry) {
    if (entry.key.empty()) return false;
    // Each line's key takes its name and a zero byte, a repeated one too (it is
    // listed once); keys past the list's end are lost.
    list_size += entry.key.size() + 1;
    if (list_size > kKeyListSize) return true;
    if (!listed.insert(entry.key).second) return false;
    if (!entry.value.empty()) {
      records.push_back(std::string(entry.key) + "=" +
                        std::string(entry.value.substr(0, kMaxTextLength)));
    }
    return false;
  });
  return records;
}

void SettingsFile::RemoveKey(std::string_view section, std::string_view key) {
  const std::string one(key);
  RemoveKeys(section, {&one, 1});
}

void SettingsFile::RemoveKeys(std::string_view section, std::span<const std::string> keys) {
  if (keys.empty()) return;
  std::unordered_set<std::string_view, NameHash, NameEqual> pending;
  for (const std::string& key : keys) pending.insert(Trim(key));
  // Only the first entry of each key goes, as RemoveKey removes it.
  RemoveEntriesWhere(
      section, [&](std::string_view key, std::string_view) { return pending.erase(key) > 0; });
}

int SettingsFile::RemoveEntriesWhere(std::string_view section, const EntryTest& remove) {
  int removed = 0;
  const bool written =
      Update([&](const std::optional<std::string>& contents) -> std::optional<std::string> {
        removed = 0;
        std::string storage;
        std::string_view text = TextToRewrite(contents, storage);
        auto found = FindSection(text, section);
        if (!found) return std::nullopt;
        std::string result;
        result.reserve(text.size());
        size_t copied = 0;
        for (auto line = LineAt(text, found->body); line && line->begin < found->end;
             line = LineAt(text, line->next)) {
          auto entry = EntryOf(line->text);
          if (!entry || !remove(entry->key, entry->value.substr(0, kMaxTextLength))) continue;
          result.append(text.substr(copied, line->begin - copied));
          copied = line->next;
          ++removed;
        }
        if (removed == 0) return std::nullopt;
        result.append(text.substr(copied));
        return result;
      });
  if (!written) ThrowWriteError();
  return removed;
}

std::vector<std::pair<std::string, std::string>> SettingsFile::ReadSection(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string contents;
  if (!Read(&contents)) {
    if (errno == ENOENT || errno == ENOTDIR) return entries;
    ThrowSystemError(errno);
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

}  // namespace knappwerk
