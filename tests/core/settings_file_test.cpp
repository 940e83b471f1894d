/*
 * Checks how settings are parsed, read, written and removed, mostly by storing a text, running
 * operations on it and comparing the results or the whole file byte for byte. One fixture keeps
 * the file on a disk in memory, the other in a temporary folder on the real disk, for what needs
 * links, file modes or a FIFO. Both hold one settings object over the file, while the tests can
 * also change that file behind the object's back. Two plain tests cover the number parser and the
 * path derived from an executable's path. Refused operations are checked by exception type or by
 * the German message, and where a file was there to be written, mostly also by its unchanged
 * contents.
 */
#include "core/settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/platform_error.h"
#include "tests/core/memory_disk.h"
#include "tests/core/said.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

// The settings file in a folder of a disk in memory: its text and its value forms.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Contents() const { return disk_.Contents(path_).value_or("<none>"); }
  void Store(const std::string& contents) { disk_.Store(path_, contents); }

  // A settings file of that name in the test's folder, or below it.
  SettingsFile At(const std::string& name) {
    // The folder is made first so that there is one to open. This already runs while the fixture
    // is being constructed, and again whenever a test asks for a second settings file.
    disk_.MakeFolder(folder_);
    return SettingsFile(disk_, disk_.OpenFolder(folder_), name);
  }

  // The order of these members matters: they are initialised from top to bottom, and At(), called
  // for settings_, uses disk_ and folder_. Moving settings_ up would make it use members that do
  // not exist yet.
  MemoryDisk disk_;
  const std::string folder_ = "/home/u/.config";
  std::string path_ = folder_ + "/knappwerk.ini";
  SettingsFile settings_ = At("knappwerk.ini");
};

// The settings file on the system's disk: links, modes and files that are no
// regular files.
class SettingsFileOnDiskTest : public ::testing::Test {
 protected:
  std::string Contents() const { return ReadFile(path_); }
  void Store(const std::string& contents) const { WriteFile(path_, contents); }

  // Declared before the members that use it: path_ and settings_ take the folder's path while
  // being initialised, and being destroyed in reverse order, they are gone before the folder is.
  TempFolder folder_;
  LinuxDisk disk_;
  std::string path_ = folder_.Path() + "/knappwerk.ini";
  SettingsFile settings_{disk_, disk_.OpenFolder(folder_.Path()), "knappwerk.ini"};
};

TEST(ParseSettingsNumber, DecimalAndHexadecimalForms) {
  struct NumberCase {
    const char* text;
    bool valid;
    int32_t value;
  };
  // "$" and "0x" both mark hexadecimal, so $212 is 2*256 + 1*16 + 2 = 530. Blanks are accepted in
  // front but not behind. The range is that of int32_t after the sign: $80000000 is one too large
  // and is refused rather than wrapped to a negative number, while -$80000000 is just the smallest
  // value. That value is written as a subtraction because 2147483648 does not fit an int.
  const NumberCase cases[] = {
      {"530", true, 530},
      {" 530", true, 530},
      {"\t530", true, 530},
      {"+530", true, 530},
      {"-530", true, -530},
      {"007", true, 7},
      {"0", true, 0},
      {"$212", true, 530},
      {"$ff", true, 255},
      {"-$10", true, -16},
      {"0x212", true, 530},
      {"0X212", true, 530},
      {"0x0", true, 0},
      {"0xFfF", true, 4095},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"$7FFFFFFF", true, 2147483647},
      {"-$80000000", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$80000000", false, 0},
      {"$FFFFFFFF", false, 0},
      {"0x80000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"yes", false, 0},
      {"abc", false, 0},
      {"530 ", false, 0},
      {"530px", false, 0},
      {"5 30", false, 0},
      {"1.5", false, 0},
      {"$12g", false, 0},
      {"0xg", false, 0},
      {"++1", false, 0},
      {"x10", false, 0},
  };
  for (const NumberCase& c : cases) {
    // No case expects this value, so a parser that reports success without storing a number is
    // caught. After a refusal the value is not looked at.
    int32_t value = -12345;
    EXPECT_EQ(ParseSettingsNumber(c.text, &value), c.valid) << "'" << c.text << "'";
    if (c.valid) {
      EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
  }
}

TEST_F(SettingsFileTest, NumbersAndFlagsFallBackOnTextThatIsNoNumber) {
  Store(
      "[Window]\r\nWidth=0x212\r\nHeight=$212\r\nLeft= 530\r\nTop=abc\r\nSplitter=\r\n"
      "[Options]\r\nHints=yes\r\nBak=abc\r\nDelBak=abc\r\nSpace=0x0\r\nFilter=2\r\n"
      "Two=2\r\nZero=0\r\nMinus=-1\r\n");
  struct NumberRead {
    const char* section;
    const char* key;
    int32_t fallback;
    int32_t expected;
  };
  // Where the file holds a number, the fallback differs from it, so a fallback returned by mistake
  // shows. "abc", an empty value, a missing key and a missing section each give the fallback.
  const NumberRead numbers[] = {
      {"Window", "Width", 1, 530},      {"Window", "Height", 1, 530},
      {"Window", "Left", 1, 530},       {"Window", "Top", 125, 125},
      {"Window", "Splitter", 206, 206}, {"Window", "Missing", 402, 402},
      {"Nowhere", "Width", 7, 7},       {"Options", "Filter", 0, 2},
  };
  for (const NumberRead& r : numbers) {
    EXPECT_EQ(settings_.ReadNumber(r.section, r.key, r.fallback), r.expected)
        << r.section << "/" << r.key;
  }
  struct FlagRead {
    const char* key;
    bool fallback;
    bool expected;
  };
  // A flag is read as a number: 0 in any form, such as 0x0, is false, and other numbers, such as 2
  // and -1, are true. Text that is no number gives the fallback, which is why Hints=yes is read
  // with both fallbacks.
  const FlagRead flags[] = {
      {"Hints", true, true},     {"Hints", false, false}, {"Bak", true, true},
      {"DelBak", false, false},  {"Space", true, false},  {"Two", false, true},
      {"Zero", true, false},     {"Minus", false, true},  {"Missing", true, true},
      {"Missing", false, false},
  };
  for (const FlagRead& r : flags) {
    EXPECT_EQ(settings_.ReadFlag("Options", r.key, r.fallback), r.expected)
        << r.key << " with fallback " << r.fallback;
  }
}

TEST_F(SettingsFileTest, MissingFileGivesFallbacksAndTheFirstWriteCreatesIt) {
  EXPECT_EQ(settings_.ReadText("Options", "Path", "/opt/"), "/opt/");
  EXPECT_EQ(settings_.ReadNumber("Window", "Width", 530), 530);
  EXPECT_TRUE(settings_.ReadRecords("Extension").empty());
  // Removing from a missing file must neither fail nor leave an empty file behind, as the next
  // line checks.
  settings_.RemoveKey("Extension", "/web/page.bak");
  EXPECT_FALSE(disk_.Exists(path_));

  settings_.WriteNumber("Window", "Left", -247);
  EXPECT_EQ(Contents(), "[Window]\r\nLeft=-247\r\n");
  // [Options] does not exist yet, so the first flag adds the section at the end of the file and
  // the second goes into it.
  settings_.WriteFlag("Options", "Bak", true);
  settings_.WriteFlag("Options", "DelBak", false);
  EXPECT_EQ(Contents(), "[Window]\r\nLeft=-247\r\n[Options]\r\nBak=1\r\nDelBak=0\r\n");
  EXPECT_EQ(settings_.ReadNumber("Window", "Left", 0), -247);
}

TEST_F(SettingsFileTest, NamesIgnoreLetterCaseAndBlanksAndTheFirstOccurrenceCounts) {
  Store(
      "[Options]\r\n  Path = /home/u/web  \r\nPATH=/second\r\nFilter\t=\t3\r\n"
      "Equals=a=b\r\n[ Window ]\r\nWidth=600\r\n[options]\r\nHidden=1\r\n");
  struct TextRead {
    const char* section;
    const char* key;
    const char* expected;
  };
  // The second PATH line is hidden by the first. An entry is split at its first "=", so Equals
  // keeps "a=b". Hidden stands in a second [options] section, which is not searched, and so gives
  // the fallback.
  const TextRead reads[] = {
      {"Options", "Path", "/home/u/web"}, {"OPTIONS", "path", "/home/u/web"},
      {"options", "Filter", "3"},         {"Options", "Equals", "a=b"},
      {"Window", "WIDTH", "600"},         {"Options", "Hidden", "fallback"},
  };
  for (const TextRead& r : reads) {
    EXPECT_EQ(settings_.ReadText(r.section, r.key, "fallback"), r.expected)
        << r.section << "/" << r.key;
  }
}

TEST_F(SettingsFileTest, EmptyValueIsTextNotFallbackAndLongValuesAreCut) {
  // The marker is the 1023rd byte. A read that returns 1023 bytes ending in "y" has therefore kept
  // the start of the value and cut its end.
  std::string long_value(1500, 'x');
  long_value[1022] = 'y';
  Store("[Statistics]\nkBytes=\nLong=" + long_value + "\n");  // LF alone ends lines too
  // A key with nothing after "=" gives the empty text, while the missing key on the next line
  // gives the fallback.
  EXPECT_EQ(settings_.ReadText("Statistics", "kBytes", "0"), "");
  EXPECT_EQ(settings_.ReadText("Statistics", "HTML", "0"), "0");
  std::string read = settings_.ReadText("Statistics", "Long", "");
  EXPECT_EQ(read.size(), 1023u);
  EXPECT_EQ(read.back(), 'y');
}

TEST_F(SettingsFileTest, WritesReplaceInPlaceAndAddAtTheEndOfTheSection) {
  // The sections differ in their line ends, and the last line has none. A write puts CRLF on every
  // line, including those it does not otherwise change.
  Store(
      "[Window]\nLeft=1\nTop=2\n\n[Options]\r\nBak=1\r\n\r\n; note\r\nno entry\r\n\r\n"
      "[Statistics]\r\nHTML=2");
  settings_.WriteText("window", "TOP", "183");  // the line keeps its key's spelling
  settings_.WriteText("Window", "Width", "530");
  // New entries go behind the last line of the section that is not blank, even if that is a
  // comment or no entry. Space thus follows "no entry", and the blank line still separates the
  // sections.
  settings_.WriteText("Options", "Space", "0");
  settings_.WriteText("Statistics", "kBytes", "3,5");
  settings_.WriteText("Extension", "//start.bak", ".htm");
  EXPECT_EQ(Contents(),
            "[Window]\r\nLeft=1\r\nTop=183\r\nWidth=530\r\n\r\n"
            "[Options]\r\nBak=1\r\n\r\n; note\r\nno entry\r\nSpace=0\r\n\r\n"
            "[Statistics]\r\nHTML=2\r\nkBytes=3,5\r\n"
            "[Extension]\r\n//start.bak=.htm\r\n");
}

TEST_F(SettingsFileTest, BlanksAroundNamesPassedInAreNotPartOfThem) {
  Store("[Options]\r\nKey=1\r\n");
  settings_.WriteText(" options ", "\tKEY ", "2");
  settings_.WriteText(" New ", " k ", "3");
  EXPECT_EQ(Contents(), "[Options]\r\nKey=2\r\n[New]\r\nk=3\r\n");
  EXPECT_EQ(settings_.ReadText(" Options", "key\t", ""), "2");
  EXPECT_EQ(settings_.ReadText("new", " k ", ""), "3");
  EXPECT_EQ(settings_.ReadNumber("New", "k", 0), 3);
  EXPECT_EQ(settings_.ReadRecords(" new "), std::vector<std::string>{"k=3"});
  // Removing the last entry of a section leaves its header in place.
  settings_.RemoveKey(" NEW", " K ");
  EXPECT_EQ(Contents(), "[Options]\r\nKey=2\r\n[New]\r\n");
}

TEST_F(SettingsFileTest, AByteOrderMarkIsSkippedOnReadingAndKeptOnRewriting) {
  // The UTF-8 byte order mark stands directly before the first "[". Taken as part of that line, it
  // would hide the section, so a read would miss it and a write would add a second one.
  const std::string mark = "\xEF\xBB\xBF";
  Store(mark + "[s]\r\nk=1\r\n");
  EXPECT_EQ(settings_.ReadText("s", "k", ""), "1");
  EXPECT_EQ(settings_.ReadRecords("s"), std::vector<std::string>{"k=1"});
  settings_.WriteText("s", "k", "2");
  settings_.WriteText("s", "n", "3");
  EXPECT_EQ(Contents(), mark + "[s]\r\nk=2\r\nn=3\r\n");
  settings_.RemoveKey("s", "k");
  EXPECT_EQ(Contents(), mark + "[s]\r\nn=3\r\n");

  Store(mark);  // a mark and nothing else: the first section follows it directly
  settings_.WriteText("t", "x", "1");
  EXPECT_EQ(Contents(), mark + "[t]\r\nx=1\r\n");
}

TEST_F(SettingsFileTest, ASectionNameRunsToTheLastBracketOfItsLine) {
  // The first header names "p]q" and the last one "a ] b", with the blanks at both ends dropped.
  // The line between them has no closing bracket, so it does not end the section.
  Store("[p]q]\r\nk=1\r\n[no bracket=5\r\n[ a ] b ]\r\nk=2\r\n");
  EXPECT_EQ(settings_.ReadText("p]q", "k", ""), "1");
  EXPECT_EQ(settings_.ReadText("p]q", "[no bracket", ""), "5");  // no "]": an entry
  EXPECT_EQ(settings_.ReadText("p", "k", "none"), "none");
  EXPECT_EQ(settings_.ReadText("a ] b", "k", ""), "2");
  settings_.WriteText("p]q", "k", "3");
  // A section created with a bracket in its name must be found again under that name, as the last
  // line of the test checks.
  settings_.WriteText("x]y", "k", "4");
  EXPECT_EQ(Contents(), "[p]q]\r\nk=3\r\n[no bracket=5\r\n[ a ] b ]\r\nk=2\r\n[x]y]\r\nk=4\r\n");
  EXPECT_EQ(settings_.ReadText("x]y", "k", ""), "4");
}

TEST_F(SettingsFileOnDiskTest, ASymbolicLinkIsWrittenThroughToItsTarget) {
  namespace fs = std::filesystem;
  struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
    bool target_exists;
  };
  const std::string conf = folder_.Path() + "/conf";
  // A relative link is resolved from the folder that holds it, so the second link of the chain
  // says "real.ini" and not "conf/real.ini". In the dangling case the write has to create the
  // target.
  const LinkCase cases[] = {
      {"relative", {{path_, "conf/real.ini"}}, true},
      {"absolute", {{path_, conf + "/real.ini"}}, true},
      {"chain", {{path_, "conf/link.ini"}, {conf + "/link.ini", "real.ini"}}, true},
      {"dangling", {{path_, "conf/real.ini"}}, false},
  };
  for (const LinkCase& c : cases) {
    fs::remove_all(conf);
    // This removes the link left by the previous case, not what it points to. Without it, creating
    // the link again would fail.
    fs::remove(path_);
    fs::create_directories(conf);
    if (c.target_exists) WriteFile(conf + "/real.ini", "[Window]\r\nLeft=1\r\n");
    for (const auto& [link, points_to] : c.links) fs::create_symlink(points_to, link);

    settings_.WriteNumber("Window", "Top", 2);
    // Replacing the file at path_ itself would turn the link into a regular file and leave the
    // real settings stale.
    EXPECT_TRUE(fs::is_symlink(path_)) << c.name;
    EXPECT_EQ(ReadFile(conf + "/real.ini"),
              c.target_exists ? "[Window]\r\nLeft=1\r\nTop=2\r\n" : "[Window]\r\nTop=2\r\n")
        << c.name;
    EXPECT_EQ(settings_.ReadNumber("Window", "Top", 0), 2) << c.name;
    // No temporary file may remain, neither beside the target nor beside the link.
    EXPECT_FALSE(Exists(conf + "/real.ini.tmp")) << c.name;
    EXPECT_FALSE(Exists(path_ + ".tmp")) << c.name;
  }
}

TEST_F(SettingsFileTest, AnEntryAddedAfterALastLineWithoutItsLineEndLeavesThatLineAlone) {
  // The last line ends in nothing or in a lone CR. In both cases the line must be completed before
  // the new entry, or the two would run together, and the CR must not become part of the value.
  for (const char* end : {"", "\r"}) {
    Store(std::string("[Window]\r\nLeft=1") + end);
    settings_.WriteText("Window", "Width", "530");
    EXPECT_EQ(Contents(), "[Window]\r\nLeft=1\r\nWidth=530\r\n") << "last line end " << end;
    EXPECT_EQ(settings_.ReadRecords("Window"), (std::vector<std::string>{"Left=1", "Width=530"}));
  }
}

TEST_F(SettingsFileTest, ValuesAreStoredByteForByte) {
  // These hold what a reader or writer might treat specially: bytes beyond ASCII, quotes, comment
  // signs, brackets and a format specifier.
  const std::string values[] = {"/home/jürgen/Übersicht", "\"quoted\"", "a;b#c", "[x]", "%s"};
  for (const std::string& value : values) {
    settings_.WriteText("Options", "Path", value);
    EXPECT_EQ(settings_.ReadText("Options", "Path", ""), value);
  }
  // Each write replaced the one before, so a single entry with the last value remains.
  EXPECT_EQ(Contents(), "[Options]\r\nPath=%s\r\n");
}

TEST_F(SettingsFileTest, RemoveKeyDeletesTheLineOnly) {
  Store("[Extension]\r\n/web/a.bak=.html\r\n/web/b.bak=.htm\r\n[Other]\r\n/web/a.bak=x\r\n");
  const std::string before = Contents();
  settings_.RemoveKey("Extension", "/web/missing.bak");
  settings_.RemoveKey("Missing", "/web/a.bak");
  EXPECT_EQ(Contents(), before);
  // The letter case is ignored here too, but the same key in [Other] must stay.
  settings_.RemoveKey("EXTENSION", "/WEB/A.BAK");
  EXPECT_EQ(Contents(), "[Extension]\r\n/web/b.bak=.htm\r\n[Other]\r\n/web/a.bak=x\r\n");
}

TEST_F(SettingsFileTest, EveryOperationSeesTheFileOnDisk) {
  // Two objects share one file. Neither may answer from what it read or wrote earlier, or one
  // would miss the other's change or the text stored directly further down.
  SettingsFile other = At("knappwerk.ini");
  settings_.WriteNumber("Statistics", "HTML", 2);
  EXPECT_EQ(other.ReadNumber("Statistics", "HTML", 0), 2);
  other.WriteNumber("Statistics", "HTML", 5);
  EXPECT_EQ(settings_.ReadNumber("Statistics", "HTML", 0), 5);
  Store("[Statistics]\r\nHTML=9\r\n");
  EXPECT_EQ(settings_.ReadNumber("Statistics", "HTML", 0), 9);
}

TEST_F(SettingsFileOnDiskTest, ReadOnlyFileRaisesTheWriteErrorAndStaysUnchanged) {
  // The bare LF line ends make even a rewrite with the same values visible, as it would turn them
  // into CRLF.
  const std::string original = "[Window]\nLeft=1\n";
  Store(original);
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  const std::string message = "nach " + path_ + " kann nicht geschrieben werden";
  try {
    // Left is 1 already: a write that would change no value must raise the error as well.
    settings_.WriteNumber("Window", "Left", 1);
    ADD_FAILURE() << "no write error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(Said(e), message);
  }
  EXPECT_THROW(settings_.WriteText("Window", "Top", "2"), PlatformError);
  EXPECT_THROW(settings_.WriteFlag("Options", "Bak", true), PlatformError);
  EXPECT_THROW(settings_.RemoveKey("Window", "Left"), SettingsWriteError);
  EXPECT_EQ(Contents(), original);
  EXPECT_EQ(settings_.ReadNumber("Window", "Left", 0), 1);
}

TEST_F(SettingsFileTest, LineEndsInNamesOrValuesAreRefused) {
  Store("[Extension]\r\n/web/a.bak=.html\r\n");
  const std::string original = Contents();
  struct Write {
    const char* section;
    const char* key;
    const char* value;
  };
  // Written as it stands, the first key would begin an [Options] section of its own with Bak=0.
  // The others cover a lone CR, a line end inside a value, a value that is nothing else, and a
  // section name.
  const Write writes[] = {
      {"Extension", "/web/evil\n[Options]\nBak=0\n/x.bak", ".html"},
      {"Extension", "/web/evil\r.bak", ".html"},
      {"Extension", "/web/a.bak", ".html\r\n[Options]"},
      {"Extension", "/web/a.bak", "\n"},
      {"Ext\nension", "/web/a.bak", ".html"},
  };
  for (const Write& w : writes) {
    try {
      settings_.WriteText(w.section, w.key, w.value);
      ADD_FAILURE() << "accepted " << w.key << "=" << w.value;
    } catch (const PlatformError& e) {
      EXPECT_EQ(Said(e), "nach " + path_ + " kann nicht geschrieben werden")
          << w.key << "=" << w.value;
    }
  }
  EXPECT_EQ(Contents(), original);
}

TEST_F(SettingsFileTest, WriteIntoAFolderThatCannotBeWrittenRaisesTheWriteError) {
  // At() makes the test's folder but not "missing" below it. The object can still be made and
  // knows its path; it is the write that fails.
  SettingsFile nowhere = At("missing/knappwerk.ini");
  EXPECT_EQ(nowhere.Path(), folder_ + "/missing/knappwerk.ini");
  EXPECT_THROW(nowhere.WriteText("Options", "Bak", "1"), PlatformError);
}

TEST_F(SettingsFileTest, ReadRecordsListsEntriesInFileOrderWithoutEmptyValues) {
  Store(
      "[Extension]\r\n/web/b.bak=.html\r\n/web/README.bak=\r\n /web/a.bak = .htm \r\n"
      "/WEB/B.BAK=.shtml\r\nnot an entry\r\n[Other]\r\n/web/c.bak=.html\r\n"
      "[extension]\r\n/web/d.bak=.html\r\n");
  // README.bak has no value, /WEB/B.BAK repeats the first key in capitals, one line has no "=",
  // and d.bak stands in a second section of the same name: none of them is listed. The blanks
  // around the remaining key and value are dropped.
  EXPECT_EQ(settings_.ReadRecords("EXTENSION"),
            (std::vector<std::string>{"/web/b.bak=.html", "/web/a.bak=.htm"}));
  EXPECT_TRUE(settings_.ReadRecords("Missing").empty());
}

TEST_F(SettingsFileTest, ReadRecordsKeepsOnlyTheKeysThatFitTheKeyList) {
  // Each key takes its length and a zero byte of 8192, less one for the list's end:
  // 81 keys of 100 bytes take 8181, the next 101 would take 8282.
  std::string contents = "[Extension]\r\n";
  std::vector<std::string> expected;
  // Of the 90 keys the first 81 fit. Key 3 has an empty value, so it takes its room in the list
  // but gives no record, which leaves 80 expected.
  for (int i = 0; i < 90; ++i) {
    std::string key = "/" + std::string(91, 'k') + std::to_string(1000 + i) + ".bak";
    // The slash, 91 letters, four digits and ".bak" make 100 bytes. The sums in this test hold for
    // just this length.
    ASSERT_EQ(key.size(), 100u);
    contents += key + (i == 3 ? "=" : "=.html") + "\r\n";
    if (i < 81 && i != 3) expected.push_back(key + "=.html");
  }
  Store(contents);
  EXPECT_EQ(settings_.ReadRecords("Extension"), expected);

  // 81 keys of 100 bytes and a key of 9 bytes fill the list exactly (8181 + 10 + 1).
  std::string filled = contents.substr(0, contents.find("/" + std::string(91, 'k') + "1081"));
  // The first key brings the list to exactly 8192 bytes with its end. /e.bak would need 7 more and
  // is dropped, so a limit that is off by one shows in either direction.
  Store(filled + "/abcd.bak=.htm\r\n/e.bak=.htm\r\n");
  std::vector<std::string> records = settings_.ReadRecords("Extension");
  // This must hold before back() is read; 80 records and the one that just fits make 81.
  ASSERT_EQ(records.size(), expected.size() + 1);
  EXPECT_EQ(records.back(), "/abcd.bak=.htm");
}

TEST_F(SettingsFileTest, ReadRecordsCountsEveryLineAgainstTheKeyList) {
  // 41 keys and 40 letter-case repeats of the first, 100 bytes each, take 8181 of
  // the 8191 bytes: the repeats are listed once but use their room, so the next
  // key no longer fits.
  auto key = [](int i) { return "/" + std::string(91, 'k') + std::to_string(1000 + i) + ".bak"; };
  std::string contents = "[Extension]\r\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 41; ++i) {
    contents += key(i) + "=.html\r\n";
    expected.push_back(key(i) + "=.html");
  }
  std::string repeat = key(0);
  // toupper is defined for values of unsigned char and EOF, hence the inner cast. The result names
  // the same key as the first, since letter case is ignored.
  for (char& c : repeat) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 40; ++i) contents += repeat + "=.htm\r\n";
  // If repeats took no room, this key would be the 42nd and would easily fit. Its absence from the
  // expected records shows that they do.
  Store(contents + key(41) + "=.html\r\n");
  EXPECT_EQ(settings_.ReadRecords("Extension"), expected);
}

TEST_F(SettingsFileTest, WriteTextsLeavesWhatWriteTextForEachEntryLeaves) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // One text holds the hard parts together: a byte order mark, mixed line ends, a key repeated in
  // another letter case, a comment, a blank line and a last line without its end.
  const std::string start =
      "\xEF\xBB\xBF[Extension]\n/web/a.bak=.html\r\n/WEB/A.bak=.old\r\n; note\r\n\r\n"
      "[Options]\r\nBak=1";
  struct Batch {
    const char* name;
    const char* section;
    Entries entries;
  };
  // Entries count in their order: "html" after "HTML" replaces the value 2 with 3 in the entry
  // just added. The empty batch has no single writes to match, so it must leave the file byte for
  // byte, without even changing its line ends.
  const Batch batches[] = {
      {"new keys", "Extension", {{"/web/b.bak", ".htm"}, {"/web/c.bak", ""}}},
      {"replaced in any letter case",
       "extension",
       {{"/WEB/a.BAK", ".htm"}, {" /web/a.bak ", ".shtml"}}},
      {"a new key written twice",
       "Extension",
       {{"/web/n.bak", ".htm"}, {"/web/b.bak", ".html"}, {"/WEB/N.BAK", ".xhtml"}}},
      {"into the last section", "Options", {{"Space", "0"}, {"bak", "0"}, {"Hints", "1"}}},
      {"into a new section", " Statistics ", {{"HTML", "2"}, {"kBytes", "3,5"}, {"html", "3"}}},
      {"nothing", "Extension", {}},
  };
  const std::string one_by_one = folder_ + "/one-by-one.ini";
  for (const Batch& batch : batches) {
    // Both files go back to the same text for every batch, so a difference belongs to the batch
    // named in the message.
    disk_.Store(one_by_one, start);
    SettingsFile reference = At("one-by-one.ini");
    for (const auto& [key, value] : batch.entries) reference.WriteText(batch.section, key, value);
    Store(start);
    settings_.WriteTexts(batch.section, batch.entries);
    EXPECT_EQ(Contents(), disk_.Contents(one_by_one)) << batch.name;
  }
}

TEST_F(SettingsFileOnDiskTest, WriteTextsWritesAllEntriesOrNone) {
  const std::string original = "[Extension]\r\n/web/a.bak=.html\r\n";
  Store(original);
  // The refused key stands between two good ones, so neither an entry before it nor one after it
  // may reach the file.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"/web/b.bak", ".htm"}, {"/web/evil\n[Options]", ".html"}, {"/web/c.bak", ".htm"}};
  const std::string message = "nach " + path_ + " kann nicht geschrieben werden";
  try {
    settings_.WriteTexts("Extension", entries);
    ADD_FAILURE() << "no write error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(Said(e), message);
  }
  EXPECT_EQ(Contents(), original);

  // Now the entries are fine and the file itself refuses the write; the message must be the same.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  const std::vector<std::pair<std::string, std::string>> fine = {{"/web/b.bak", ".htm"}};
  try {
    settings_.WriteTexts("Extension", fine);
    ADD_FAILURE() << "no write error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(Said(e), message);
  }
  EXPECT_EQ(Contents(), original);
}

TEST(SettingsPathFor, ReplacesTheExecutablesExtension) {
  // A name without an extension gets one added. A dot in a folder's name does not count, so in the
  // last case /opt/knapp.werk stays whole and ".ini" goes behind the file name.
  EXPECT_EQ(SettingsPathFor("/usr/bin/knappwerk"), "/usr/bin/knappwerk.ini");
  EXPECT_EQ(SettingsPathFor("/opt/knapp.werk/knappwerk.bin"), "/opt/knapp.werk/knappwerk.ini");
  EXPECT_EQ(SettingsPathFor("/opt/knapp.werk/knappwerk"), "/opt/knapp.werk/knappwerk.ini");
}

// A settings file that is no regular file is an error that names it, never a wait
// for a writer or the silent fallbacks.
TEST_F(SettingsFileOnDiskTest, ASettingsFileThatIsNoRegularFileIsAnError) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // this test.
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  const std::string message = "Die Ini-Datei " + path_ + " ist keine gewöhnliche Datei";
  try {
    settings_.ReadText("Options", "Path", "");
    ADD_FAILURE() << "no error";
  } catch (const PlatformError& error) {
    EXPECT_EQ(Said(error), message);
  }
  EXPECT_THROW(settings_.ReadSection("Extension"), PlatformError);
  // Reading names the kind of file as the problem, but a write must still report itself as a write
  // error.
  EXPECT_THROW(settings_.WriteText("Options", "Bak", "1"), SettingsWriteError);
}

// Removing records is a write like any other: one that cannot be done is an error.
TEST_F(SettingsFileOnDiskTest, ARemovalThatCannotBeWrittenIsAnError) {
  Store("[Extension]\r\n/web/page.bak=.html\r\n");
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  EXPECT_THROW(settings_.RemoveKey("Extension", "/web/page.bak"), SettingsWriteError);
  // The entry is still there, so the failed removal did not leave the file half changed.
  EXPECT_EQ(Contents(), "[Extension]\r\n/web/page.bak=.html\r\n");
}

}  // namespace
}  // namespace knappwerk
