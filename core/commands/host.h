// What a front end answers for the core's commands: the questions, the messages,
// the progress and the busy state. The window, the command line and the tests each
// provide one; the options, the settings file, the folder and the selection are
// handed to the commands as values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/platform_error.h"

namespace knappwerk {

struct OptionFlags {
  bool Hints = true;      // show tooltips
  bool DelBak = false;    // replace an existing backup without asking
  bool Bak = true;        // create backups
  bool Space = true;      // run the second pass
  bool Thorough = false;  // the thorough pass in place of the two
};

// A question of a command; the front end words it.
struct Question {
  enum class Kind {
    kReplaceBackup,           // the page `name` has a backup already: replace it?
    kReplaceChangedDocument,  // the document `name` holds more than its backup gives:
                              // give the backup back all the same?
    kMoveToTrash,             // move `count` files to the trash (`name` when one)?
    kDeleteForGood,           // the file `name` cannot go to a trash: delete it for good?
  };
  Kind kind;
  std::string name;
  size_t count = 1;
};

// The answers a question offers; the two questions of the delete offer Yes and No
// alone. No is the safe one: it is the default, and the answer where nobody can be
// asked.
enum class Answer { kYes, kNo, kYesToAll, kNoToAll, kStop };

// How a command ended.
enum class CommandEnd {
  kComplete,  // every item was worked on
  kStopped,   // the user stopped it
  kFailed,    // a failure that concerns every item ended it (its error follows)
};

// The commands that work through a selection and report the files they left.
enum class Command { kCompact, kRestore };

// A file that a command left as it was, and why.
struct LeftFile {
  enum class Reason {
    kSharedBackup,       // another page of the run, `other`, has its backup name
    kOthersBackup,       // its backup name holds the backup of `other`, another document
    kNoRecord,           // its backup record cannot be written (a line end in its name)
    kChanged,            // it changed while the command worked on it
    kLink,               // a symbolic link, never followed
    kNotRegular,         // no regular file: a FIFO, a device, a socket
    kNotReplaced,        // its name stayed taken: the new file could not take its place
    kDeclined,           // the answer was No for the document `other`
    kAttributesNotKept,  // its owner or access rights cannot be given to the new file
    kFailed,             // a failure of this file alone
  };
  std::string name;
  Reason reason;
  std::string other = {};
  Problem problem = {};  // kAttributesNotKept, kFailed: what failed
  bool operator==(const LeftFile&) const = default;
};

struct RunResult;
struct RestoreResult;

// What the core needs from a front end: it tells what happened as values, and the
// front end words them.
class Host {
 public:
  virtual ~Host() = default;

  virtual void ShowBusyCursor() = 0;
  virtual void ShowDefaultCursor() = 0;
  // Asks `question`, with No as the default answer.
  virtual Answer Ask(const Question& question) = 0;
  // The closing messages of the commands: the summary of a run (`bak`: backups were
  // to be made), of a restore, and the outcome of a delete.
  virtual void RunEnded(const RunResult& result, bool bak) = 0;
  virtual void RestoreEnded(const RestoreResult& result) = 0;
  virtual void DeleteEnded(bool deleted) = 0;
  // After the closing message: the files `command` left as they were.
  virtual void ShowLeft(Command command, const std::vector<LeftFile>& left) = 0;
  // Told once when another command holds the folder and this one waits for it.
  virtual void WaitingForFolder(const std::string& /*folder*/) {}
  // Told before each selected item is compacted or restored, for a progress line.
  virtual void ItemStarted(int /*done*/, int /*total*/, const std::string& /*name*/) {}
  // True once the user asked to stop: the command ends after the current item,
  // with everything consistent and its summary counting what was done.
  virtual bool StopRequested() const { return false; }
  // Told once a command has changed the folder's files, before its closing
  // message, so that the message stands over the folder as it now is.
  // `not_reached` are the selected files that a stopped command did not come to.
  virtual void FilesChanged(const std::vector<std::string>& /*not_reached*/) {}
};

// Shows the busy cursor for its lifetime and the default cursor afterwards, on
// every way out.
class BusyCursor {
 public:
  explicit BusyCursor(Host& host) : host_(host) { host_.ShowBusyCursor(); }
  ~BusyCursor() { host_.ShowDefaultCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  Host& host_;
};

// The answers of one command: an answer "to all" stands for the rest of it, for
// questions of its kind.
class Answers {
 public:
  explicit Answers(Host& host) : host_(host) {}
  // kYes, kNo or kStop.
  Answer Ask(const Question& question);

 private:
  Host& host_;
  bool yes_to_all_[4] = {};
  bool no_to_all_[4] = {};
};

inline Answer Answers::Ask(const Question& question) {
  const int kind = static_cast<int>(question.kind);
  if (yes_to_all_[kind]) return Answer::kYes;
  if (no_to_all_[kind]) return Answer::kNo;
  switch (const Answer answer = host_.Ask(question)) {
    case Answer::kYesToAll:
      yes_to_all_[kind] = true;
      return Answer::kYes;
    case Answer::kNoToAll:
      no_to_all_[kind] = true;
      return Answer::kNo;
    default:
      return answer;
  }
}

}  // namespace knappwerk
