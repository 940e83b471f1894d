#include "core/settings_file.h"

#include <cstddef>
#include <optional>
#include <string>

#include "core/file_names.h"
#include "core/file_system.h"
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

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The file as lines without their line ends; a lone LF ends a line as CR LF does.
std::vector<std::string> SplitLines(const std::string& contents) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    std::string line = contents.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string contents;
  for (const std::string& line : lines) contents += line + "\r\n";
  return contents;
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

// The line range of the first section of that name: the section line and the
// index one past its last line; nullopt when there is no such section.
struct SectionRange {
  size_t header;
  size_t end;
};

std::optional<SectionRange> FindSection(const std::vector<std::string>& lines,
                                        std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = SectionName(lines[i]);
    if (!name || !SameName(*name, section)) continue;
    size_t end = i + 1;
    while (end < lines.size() && !SectionName(lines[end])) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<std::string>& lines, const SectionRange& range,
                              std::string_view key) {
  for (size_t i = range.header + 1; i < range.end; ++i) {
    auto entry = EntryOf(lines[i]);
    if (entry && SameName(entry->key, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> LookUp(const std::string& path, std::string_view section,
                                  std::string_view key) {
  std::string contents;
  if (!ReadFileContents(path, &contents)) return std::nullopt;
  std::vector<std::string> lines = SplitLines(contents);
  auto range = FindSection(lines, section);
  if (!range) return std::nullopt;
  auto at = FindKey(lines, *range, key);
  if (!at) return std::nullopt;
  std::string value(EntryOf(lines[*at])->value);
  if (value.size() > kMaxTextLength) value.resize(kMaxTextLength);
  return value;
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
  auto value = LookUp(path_, section, key);
  return value ? *value : std::string(fallback);
}

void SettingsFile::WriteText(std::string_view section, std::string_view key,
                             std::string_view value) {
  // A line end in a name or value would add lines of its own to the file.
  bool written =
      !HoldsLineEnd(section) && !HoldsLineEnd(key) && !HoldsLineEnd(value) &&
      UpdateFileAtomically(
          path_, [&](const std::optional<std::string>& contents) -> std::optional<std::string> {
            std::vector<std::string> lines = SplitLines(contents.value_or(""));
            std::string line = std::string(key) + "=" + std::string(value);
            auto range = FindSection(lines, section);
            if (!range) {
              lines.push_back("[" + std::string(section) + "]");
              lines.push_back(line);
            } else if (auto at = FindKey(lines, *range, key)) {
              lines[*at] = line;
            } else {
              size_t after = range->header + 1;
              for (size_t i = range->header + 1; i < range->end; ++i) {
                if (EntryOf(lines[i])) after = i + 1;
              }
              lines.insert(lines.begin() + static_cast<ptrdiff_t>(after), line);
            }
            return JoinLines(lines);
          });
  if (!written) {
    throw PlatformError(FormatMessage("nach %s kann nicht geschrieben werden", path_));
  }
}

int32_t SettingsFile::ReadNumber(std::string_view section, std::string_view key,
                                 int32_t fallback) const {
  auto text = LookUp(path_, section, key);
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
  if (!ReadFileContents(path_, &contents)) return records;
  std::vector<std::string> lines = SplitLines(contents);
  auto range = FindSection(lines, section);
  if (!range) return records;
  std::vector<std::string_view> keys;
  size_t list_size = 1;  // the zero byte that ends the key list
  for (size_t i = range->header + 1; i < range->end; ++i) {
    auto entry = EntryOf(lines[i]);
    if (!entry || entry->key.empty()) continue;
    bool listed = false;
    for (std::string_view key : keys) listed = listed || SameName(key, entry->key);
    if (listed) continue;
    // Each key takes its name and a zero byte; keys past the list's end are lost.
    list_size += entry->key.size() + 1;
    if (list_size > kKeyListSize) break;
    keys.push_back(entry->key);
    if (entry->value.empty()) continue;
    std::string_view value = entry->value.substr(0, kMaxTextLength);
    records.push_back(std::string(entry->key) + "=" + std::string(value));
  }
  return records;
}

void SettingsFile::RemoveKey(std::string_view section, std::string_view key) {
  UpdateFileAtomically(
      path_, [&](const std::optional<std::string>& contents) -> std::optional<std::string> {
        if (!contents) return std::nullopt;
        std::vector<std::string> lines = SplitLines(*contents);
        auto range = FindSection(lines, section);
        if (!range) return std::nullopt;
        auto at = FindKey(lines, *range, key);
        if (!at) return std::nullopt;
        lines.erase(lines.begin() + static_cast<ptrdiff_t>(*at));
        return JoinLines(lines);
      });
}

std::string SettingsPathFor(std::string_view executable) {
  return ChangeExtension(executable, ".ini");
}

int RemoveStaleBackupRecords(const std::string& settings_path) {
  SettingsFile settings(settings_path);
  int removed = 0;
  for (const std::string& record : settings.ReadRecords("Extension")) {
    // The record's key is the line up to the value's dot, less the "=" before it.
    // ":" is an ordinary character of Linux file names, so an extension may hold
    // one; only "." and "/" mark where the value begins.
    std::string name = record;
    size_t last = name.find_last_of("./");
    if (last != std::string::npos && name[last] == '.') name.resize(last);
    if (!name.empty()) name.pop_back();
    if (!FileExists(name)) {
      settings.RemoveKey("Extension", name);
      ++removed;
    }
  }
  return removed;
}

}  // namespace knappwerk
