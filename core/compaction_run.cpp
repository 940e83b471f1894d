#include "core/compaction_run.h"

#include <optional>
#include <string>

#include "core/compaction_filter.h"
#include "core/file_names.h"
#include "core/file_system.h"
#include "core/platform_error.h"

namespace knappwerk {
namespace {

// Puts the compacted file in the place of the item when the item itself is to go.
// Its content is made durable first: after this the original exists nowhere.
bool ReplaceItem(TempFile& compacted, const std::string& name) {
  compacted.Contents().Sync();
  return ReplaceFile(compacted.Name(), name);
}

// Compacts one item; `file_count` goes up once its passes are done. False when the
// compacted file could not take the item's place and stays under its temporary name.
bool CompactItem(Host& host, const std::string& name, int& file_count) {
  const OptionFlags& options = host.Options();
  const std::string backup = BackupName(name);
  // A file that already bears its backup name would be deleted to make room for
  // its own backup.
  if (options.Bak && backup == name)
    throw PlatformError(FormatMessage("Datei %s kann nicht erstellt werden", backup));
  std::optional<File> item = OpenExclusiveForReading(name);
  if (!item) throw PlatformError(FormatMessage("Datei %s kann nicht geöffnet werden", name));
  // The item stays open and locked until it is replaced, so that a second copy of
  // the program cannot compact it at the same time.
  const FileId item_id = item->Id();
  TempFile first(kFirstTempName, {&item_id, 1});
  // Both passes stream at once into the file that holds the result: the first
  // temporary file, or with Space the second.
  std::optional<TempFile> second;
  if (options.Space) {
    const FileId held[] = {item_id, first.Contents().Id()};
    second.emplace(kSecondTempName, held);
  }
  TempFile& compacted = second ? *second : first;
  FilterStream().Compact(*item, compacted.Contents(),
                         {.Space = options.Space, .kernel = BestFilterKernel()});
  ++file_count;
  // From here on the compacted file stays under its temporary name when it cannot
  // take the item's place.
  compacted.Keep();

  if (!options.Bak) {
    return ReplaceItem(compacted, name);
  }
  // The record comes first, so that every backup has one whatever happens next.
  host.Settings().WriteText("Extension", BackupRecordKey(host.ListFolder(), name),
                            ExtensionOf(name));
  if (!MoveFile(name, backup)) {
    // Only an existing backup is a reason to ask; a backup that cannot be made at
    // all (a name too long for the file system) must not cost the original.
    if (!NameExists(backup))
      throw PlatformError(FormatMessage("Datei %s kann nicht erstellt werden", backup));
    if (!options.DelBak && !host.Confirm("Soll die bereits vorhandene Bak-Datei von \r»" + name +
                                         "« überschrieben werden?")) {
      return ReplaceItem(compacted, name);
    }
    DeleteMatching(host.DirFolder(), NamePattern::Literal(backup));
    MoveFile(name, backup);
  }
  return MoveFile(compacted.Name(), name);
}

}  // namespace

int64_t SelectedBytes(Host& host) {
  int64_t sum = 0;
  for (int i = 0; i < host.ItemCount(); ++i) {
    if (!host.ItemSelected(i)) continue;
    host.SetItemIndex(i);
    sum += SharedFileSize(host.ItemText(i));
  }
  return sum;
}

std::vector<std::string> CompactSelected(Host& host, const NumberLocale& locale) {
  std::vector<std::string> not_replaced;
  int file_count = 0;
  int64_t before = 0;
  int64_t after = 0;
  {
    BusyCursor busy(host);
    before = SelectedBytes(host);
    const int count = host.ItemCount();
    const int total = SelectedCount(host);
    int done = 0;
    for (int i = 0; i < count; ++i) {
      if (!host.ItemSelected(i)) continue;
      host.SetItemIndex(i);
      const std::string name = host.ItemText(i);
      host.ItemStarted(done++, total, name);
      if (!CompactItem(host, name, file_count)) not_replaced.push_back(name);
    }
    after = SelectedBytes(host);
  }
  AddToStatistics(host.Settings(), file_count, before, after, locale);
  host.Refresh();
  host.ShowMessage(SummaryText(file_count, before, after, host.Options().Bak, locale));
  return not_replaced;
}

void AddToStatistics(SettingsFile& settings, int file_count, int64_t before, int64_t after,
                     const NumberLocale& locale) {
  const int32_t files = settings.ReadNumber("Statistics", "HTML", 0);
  settings.WriteNumber("Statistics", "HTML",
                       static_cast<int32_t>(static_cast<int64_t>(files) + file_count));
  double kbytes = ParseDecimal(settings.ReadText("Statistics", "kBytes", "0"), locale);
  kbytes += static_cast<double>(before - after) / 1024;
  settings.WriteText("Statistics", "kBytes", FormatGeneral(kbytes, locale));
}

Statistics ReadStatistics(const SettingsFile& settings, const NumberLocale& locale) {
  return {settings.ReadNumber("Statistics", "HTML", 0),
          ParseDecimal(settings.ReadText("Statistics", "kBytes", "0"), locale)};
}

std::string SummaryText(int file_count, int64_t before, int64_t after, bool bak,
                        const NumberLocale& locale) {
  // With nothing to measure against, nothing was saved.
  const double percentage =
      before == 0 ? 0.0 : 100 - static_cast<double>(after) / static_cast<double>(before) * 100;
  std::string text = std::to_string(file_count);
  text += file_count < 2 ? " HTML-Datei wurde optimiert." : " HTML-Dateien wurden optimiert.";
  text += "\r\rVorher:\t\t" + std::to_string(before) + " Byte";
  text += "\rNachher:\t" + std::to_string(after) + " Byte";
  text += "\r___________________________";
  text += "\rErsparnis:\t " + std::to_string(before - after) + " Byte (" +
          FormatFixed2(percentage, locale) + "%)";
  text += bak ? "\r\rBak-Datei(n) wurde(n) erstellt." : "\r\rBak-Datei(n) wurde(n) nicht erstellt.";
  return text;
}

}  // namespace knappwerk
