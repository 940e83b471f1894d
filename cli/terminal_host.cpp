/*
 * Carries a command's questions, messages and progress to the terminal. Summaries go to standard
 * output, the rest to standard error, so that redirected output holds no questions or progress.
 * The progress line ends without a line break, so each method that prints clears it first, and the
 * next file started draws it again. SetFolder comes before the files of a folder, as sizes and the
 * user's names for files are looked up through it.
 */
#include "cli/terminal_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <utility>

#include "core/disk/disk.h"

namespace knappwerk {
namespace {

// Up to this many files a command ends too soon for a progress line to help.
constexpr int kFewFiles = 3;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

// Measures standard error, where the progress line is drawn. A failed call or a reported width of
// 0 falls back to 80.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Cuts `text` to `columns` characters, counting a UTF-8 sequence as one, so that the
// line never wraps (a wrapped line cannot be redrawn in place).
std::string FitColumns(const std::string& text, int columns) {
  // The cut falls before the first byte of a character, never inside one: "für" cut to 2 columns
  // gives "fü", three bytes.
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++count > columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

bool CanAsk() { return isatty(STDIN_FILENO) == 1; }

// `enabled_` is declared before `total_files_` and so is set first; it must use the parameter, not
// the member.
ProgressLine::ProgressLine(Disk& disk, int total_files, const Words& words)
    : disk_(disk),
      words_(words),
      enabled_(total_files > kFewFiles && isatty(STDERR_FILENO) == 1),
      total_files_(total_files) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::FileStarted(const std::string& name) {
  if (!enabled_) return;
  // A file's bytes count as done only when the next one starts. With files of 1000 and 3000 bytes,
  // the second start shows 1000 done and the third 4000.
  bytes_done_ += pending_bytes_;
  auto status = folder_ ? disk_.Status(*folder_, name, Links::kFollow) : std::nullopt;
  pending_bytes_ = status ? status->size : 0;
  ++files_started_;
  const auto now = std::chrono::steady_clock::now();
  // The counts above are already updated, so a skipped redraw loses nothing. After Clear the line
  // is drawn at once.
  if (shown_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw(name);
}

void ProgressLine::Draw(const std::string& name) {
  const std::string line = Fill(words_.Tr("Cli", "%1 von %2 Dateien, %3 kB: %4"),
                                {std::to_string(files_started_ - 1), std::to_string(total_files_),
                                 std::to_string(bytes_done_ / 1024), name});
  // The erase sequence removes the rest of a longer earlier line. One column stays free so that
  // the cursor doesn't wrap.
  std::cerr << '\r' << FitColumns(line, TerminalColumns() - 1) << "\x1b[K" << std::flush;
  shown_ = true;
}

void ProgressLine::Clear() {
  // Writes nothing when no line is shown, so it can be called before any output and sends no
  // escape codes to a redirected stream.
  if (!shown_) return;
  std::cerr << "\r\x1b[K" << std::flush;
  shown_ = false;
}

void TerminalHost::SetFolder(const Folder* folder,
                             const std::unordered_map<std::string, std::string>* given) {
  // Only the pointer is kept, so the map must outlive its use here.
  given_ = given;
  if (progress_ != nullptr) progress_->SetFolder(folder);
}

// The result refers to the map or to `name` itself and is valid only as long as they are.
const std::string& TerminalHost::Given(const std::string& name) const {
  if (given_ != nullptr) {
    auto at = given_->find(name);
    if (at != given_->end()) return at->second;
  }
  return name;
}

namespace {

// A question's text on one line: the box's line breaks become blanks.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      // Breaks in a row give one blank, and leading ones none: "A\r\rB" becomes "A B".
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

std::optional<char> TerminalHost::Answered(const std::string& question,
                                           const std::string& choices) {
  if (!CanAsk()) return std::nullopt;
  if (progress_ != nullptr) progress_->Clear();
  std::cerr << OneLine(question) << ' ' << choices << ' ' << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    // At the end of input no Enter has ended the question's line.
    std::cerr << '\n';
    return std::nullopt;
  }
  const size_t first = answer.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  // tolower is undefined for negative values other than EOF, hence the inner cast.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(answer[first])));
}

Answer TerminalHost::Ask(const Question& question) {
  if (!legend_shown_ && CanAsk()) {
    if (progress_ != nullptr) progress_->Clear();
    std::cerr << words_.Tr("Cli",
                           "Antworten: j = Ja, n = Nein (die Vorgabe), a = Ja, alle, "
                           "k = Nein, alle, s = Stopp")
              << '\n';
    legend_shown_ = true;
  }
  // The letters of both languages answer in either: "j" and "y" are Yes, "k" and
  // "l" No to all.
  switch (Answered(words_.Ask(question), words_.Tr("Cli", "[j/N/a/k/s]")).value_or('n')) {
    case 'j':
    case 'y':
      return Answer::kYes;
    case 'a':
      return Answer::kYesToAll;
    case 'k':
    case 'l':
      return Answer::kNoToAll;
    case 's':
      return Answer::kStop;
    // An empty line, an unknown letter and a missing terminal all end here.
    default:
      return Answer::kNo;
  }
}

void TerminalHost::RunEnded(const RunResult& result, bool bak) {
  // Kept even when summaries are off, for TakeLastRun.
  last_run_ = result;
  if (summaries_) ShowMessage(words_.RunSummary(result, bak));
}

void TerminalHost::RestoreEnded(const RestoreResult& result) {
  ShowMessage(words_.RestoreSummary(result));
}

void TerminalHost::DeleteEnded(bool deleted) { ShowMessage(words_.DeleteOutcome(deleted)); }

void TerminalHost::ShowMessage(const std::string& text) {
  if (progress_ != nullptr) progress_->Clear();
  std::string lines = text;
  for (char& c : lines) {
    if (c == '\r') c = '\n';
  }
  std::cout << lines << '\n' << std::flush;
}

void TerminalHost::ShowLeft(Command command, const std::vector<LeftFile>& left) {
  if (progress_ != nullptr) progress_->Clear();
  for (const LeftFile& file : left) {
    std::cerr << "knappwerk-cli: " << words_.Left(command, file, Given(file.name)) << '\n';
  }
  // Stays true once set, even if later lists are empty.
  any_left_ = any_left_ || !left.empty();
}

void TerminalHost::WaitingForFolder(const std::string& folder) {
  if (progress_ != nullptr) progress_->Clear();
  std::cerr << "knappwerk-cli: " << words_.WaitingFor(folder) << '\n' << std::flush;
}

void TerminalHost::ItemStarted(int /*done*/, int /*total*/, const std::string& name) {
  if (progress_ != nullptr) progress_->FileStarted(name);
}

}  // namespace knappwerk
