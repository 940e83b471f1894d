// The settings-file reader over any bytes, and the writer on top of them: no crash,
// no hang, the other entries stay, and what is written is read back wherever the
// text form can hold it.
//
// Input: the settings file's old content, a zero byte, then section, key and value
// separated by zero bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/platform_error.h"
#include "core/disk/disk.h"
#include "core/settings/settings_file.h"

namespace {

using knappwerk::SettingsFile;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The folder of the settings file, on the system's disk, made once for the run.
struct FuzzFolder {
  std::string folder = [] {
    std::string made = "/tmp/knappwerk-fuzz-XXXXXX";
    Check(mkdtemp(made.data()) != nullptr);
    static const std::string kept = made;
    std::atexit([] {
      for (const char* name : {"/knappwerk.ini", "/knappwerk.ini.lock", "/knappwerk.ini.tmp"})
        unlink((kept + name).c_str());
      rmdir(kept.c_str());
    });
    return made;
  }();
  knappwerk::LinuxDisk disk;
  knappwerk::Folder open = disk.OpenFolder(folder);
};

FuzzFolder& TheFuzzFolder() {
  static FuzzFolder work;
  return work;
}

std::vector<std::string_view> SplitAtZeros(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t zero = text.find('\0', start);
    if (zero == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, zero - start));
    start = zero + 1;
  }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Trimmed(std::string_view text) {
  return text.empty() || (!Blank(text.front()) && !Blank(text.back()));
}
bool HoldsLineEnd(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// The records of a section without those of `key`.
std::vector<std::string> OtherRecords(const SettingsFile& settings, std::string_view section,
                                      std::string_view key) {
  std::vector<std::string> records;
  for (std::string& record : settings.ReadRecords(section)) {
    std::string_view name = std::string_view(record).substr(0, record.find('='));
    if (!SameName(name, key)) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = SplitAtZeros(input);
  parts.resize(4);
  const std::string_view old = parts[0];
  const std::string_view section = parts[1];
  const std::string_view key = parts[2];
  const std::string_view value = parts[3];

  FuzzFolder& work = TheFuzzFolder();
  const std::string path = work.folder + "/knappwerk.ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
  SettingsFile settings(work.disk, work.open, "knappwerk.ini");

  // Reading never fails, whatever the file holds.
  for (std::string_view name :
       {std::string_view("Extension"), std::string_view("Options"), section})
    (void)settings.ReadRecords(name);
  (void)settings.ReadNumber(section, key, 7);
  (void)settings.ReadFlag("Options", key, true);
  const std::string before = settings.ReadText(section, key, "fallback");
  Check(before.size() <= 1023 || before == "fallback");

  const std::vector<std::string> others = OtherRecords(settings, section, key);
  const std::vector<std::string> elsewhere = settings.ReadRecords("Elsewhere");
  bool refused = false;
  try {
    settings.WriteText(section, key, value);
  } catch (const knappwerk::PlatformError&) {
    refused = true;
  }
  // Only a line end may stop a write to a writable file.
  const bool line_end = HoldsLineEnd(section) || HoldsLineEnd(key) || HoldsLineEnd(value);
  Check(refused == line_end);
  std::string after_write;
  {
    std::ifstream in(path, std::ios::binary);
    after_write.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (refused) {
    Check(after_write == old);
    return 0;
  }

  // The text form holds a section without "]" and a key without "=" that does not
  // begin like a section line, both without blanks around them; a value without
  // blanks around it and of at most 1023 bytes comes back as it was.
  const bool representable = section.find(']') == section.npos && key.find('=') == key.npos &&
                             Trimmed(section) && Trimmed(key) && Trimmed(value) &&
                             (key.empty() || key.front() != '[') && value.size() <= 1023;
  if (representable) {
    Check(settings.ReadText(section, key, "fallback") == value);
    Check(OtherRecords(settings, section, key) == others);
    if (!SameName(section, "Elsewhere")) Check(settings.ReadRecords("Elsewhere") == elsewhere);
  }
  // Whatever was written, a second write of the same entry changes nothing more.
  settings.WriteText(section, key, value);
  std::string again;
  {
    std::ifstream in(path, std::ios::binary);
    again.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (representable) Check(again == after_write);
  return 0;
}
