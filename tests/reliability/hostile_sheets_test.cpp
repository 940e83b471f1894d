// Style sheets that are no plain small files, through knappwerk-cli --thorough: a FIFO
// or a device neither hangs the command nor floods it, and imports or sizes made to
// take all memory stay within a bound.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/html/thorough_pass.h"
#include "tests/core/html/memory_sheets.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

const std::string kPage = "<link rel=stylesheet href=s.css>\n<div>\n  <p>text</p>\n</div>\n";

// What the page becomes with its sheet unreadable, and with a sheet that says nothing.
std::string WithUnknownSheets(const std::string& page) {
  return ThoroughPass(page, UnknownStyleSheets());
}
std::string WithEmptySheet(const std::string& page) {
  return ThoroughPass(page, Sheets({{"s.css", ""}}));
}

// The sheet `s.css` beside the page as a FIFO that no one writes, a link to /dev/zero,
// or a sheet that imports such a FIFO: each counts as unreadable, and the command ends
// (RunCli kills one that still runs after a minute).
TEST(HostileSheetsTest, AFifoOrADeviceCountsAsUnreadable) {
  ASSERT_NE(WithUnknownSheets(kPage), WithEmptySheet(kPage));
  const struct {
    const char* what;
    void (*make)(const TempFolder& temp);
  } cases[] = {
      {"a FIFO",
       [](const TempFolder& temp) { ASSERT_EQ(mkfifo(temp.Path("s.css").c_str(), 0644), 0); }},
      {"a link to /dev/zero",
       [](const TempFolder& temp) {
         std::filesystem::create_symlink("/dev/zero", temp.Path("s.css"));
       }},
      {"an import of a FIFO",
       [](const TempFolder& temp) {
         ASSERT_EQ(mkfifo(temp.Path("fifo.css").c_str(), 0644), 0);
         temp.Write("s.css", "@import 'fifo.css';");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    c.make(temp);
    temp.Write("page.html", kPage);
    CliResult filter = RunCli({"filter", "--thorough", "page.html"}, temp.Path());
    EXPECT_EQ(filter.exit_code, 0) << filter.output;
    EXPECT_EQ(filter.output, WithUnknownSheets(kPage));
    CliResult compact = RunCli(
        {"compact", "--settings", "k.ini", "--no-backup", "--thorough", "page.html"}, temp.Path());
    EXPECT_EQ(compact.exit_code, 0) << compact.output;
    EXPECT_EQ(temp.Read("page.html"), WithUnknownSheets(kPage));
  }
}

// Runs knappwerk-cli in `folder` and returns its peak resident size in bytes; a command
// still running after two minutes is killed and fails the test.
size_t PeakResidentBytes(const std::vector<std::string>& args, const std::string& folder) {
  const std::string output = folder + "/cli-output.txt";
  const pid_t pid = StartCli(args, folder, output);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      ADD_FAILURE() << "killed after two minutes";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(output);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// The three shapes of sheets that once took gigabytes, each under 64 MiB and 16 MiB
// for each job.
TEST(HostileSheetsTest, SheetsMadeToTakeAllMemoryStayWithinABound) {
  TempFolder temp;
  temp.MakeFolder("lattice");
  for (const auto& [name, css] : ImportLattice()) temp.Write("lattice/" + name, css);
  temp.Write("lattice/page.html",
             "<link rel=stylesheet href=l0_0.css><link rel=stylesheet href=l0_1.css>"
             "<link rel=stylesheet href=l0_2.css>\n<div>\n <p>x</p>\n</div>\n");
  // Six pages that link a sparse file of 2 GiB.
  temp.MakeFolder("sparse");
  temp.Write("sparse/big.css", "");
  std::filesystem::resize_file(temp.Path("sparse/big.css"), uintmax_t{2} << 30);
  for (int k = 0; k < 6; ++k)
    temp.Write("sparse/p" + std::to_string(k) + ".html",
               "<link rel=stylesheet href=big.css>\n<div>\n <p>x</p>\n</div>\n");
  // A <style> of 20 MB, every rule of which would count.
  temp.MakeFolder("style");
  std::string style = "<style>\n";
  for (int k = 0; style.size() < 20'000'000; ++k)
    style += ".c" + std::to_string(k) + " { display: inline }\n";
  temp.Write("style/page.html", style + "</style>\n<div>\n <p>x</p>\n</div>\n");

  const struct {
    const char* folder;
    std::vector<std::string> args;
    int jobs;
  } cases[] = {
      {"lattice", {"filter", "--thorough", "page.html"}, 1},
      {"lattice", {"compact", "--thorough", "--jobs", "1", "--folder", "."}, 1},
      {"sparse", {"filter", "--thorough", "p0.html"}, 1},
      {"sparse", {"compact", "--thorough", "--jobs", "6", "--folder", "."}, 6},
      {"style", {"filter", "--thorough", "page.html"}, 1},
      {"style", {"compact", "--thorough", "--jobs", "1", "--folder", "."}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (args[0] == "compact") args.insert(args.begin() + 1, {"--settings", "k.ini", "--no-backup"});
    const std::string shown = std::string(c.folder) + ": " + ::testing::PrintToString(args);
    const size_t peak = PeakResidentBytes(args, temp.Path() + "/" + c.folder);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow and quarantine are no memory of the program's.
    (void)peak;
#else
    EXPECT_LT(peak, (size_t{64} << 20) + c.jobs * (size_t{16} << 20)) << shown;
#endif
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the commands ended, but AddressSanitizer's memory hides their own peak";
#endif
}

}  // namespace
}  // namespace knappwerk::reliability
