#include "core/passes/stream_check.h"

#include <cstring>

namespace knappwerk {

StreamCheck::StreamCheck(ByteSource& input, ByteSink* output, Compressors* before,
                         Compressors* after, std::string& pending)
    : input_(input), output_(output), before_(before), after_(after), pending_(pending) {
  pending_.clear();
}

size_t StreamCheck::Tee::Read(char* buffer, size_t size) {
  StreamCheck& check = check_;
  const size_t got = check.input_.Read(buffer, size);
  check.read_ += static_cast<int64_t>(got);
  if (check.before_ != nullptr) check.before_->Add(buffer, got);
  if (!check.differs_) {
    // What the output matched is let go once it is as large as what it still may
    // have to match, so that the copy costs no more than the input once.
    if (check.matched_ > 0 && check.matched_ >= check.pending_.size() - check.matched_) {
      check.pending_.erase(0, check.matched_);
      check.matched_ = 0;
    }
    check.pending_.append(buffer, got);
  }
  return got;
}

void StreamCheck::Watch::Write(const char* data, size_t size) {
  StreamCheck& check = check_;
  if (check.output_ != nullptr) check.output_->Write(data, size);
  if (check.after_ != nullptr) check.after_->Add(data, size);
  check.written_ += static_cast<int64_t>(size);
  if (check.differs_) return;
  if (size > check.pending_.size() - check.matched_ ||
      std::memcmp(check.pending_.data() + check.matched_, data, size) != 0) {
    check.differs_ = true;
    check.pending_.clear();
    check.matched_ = 0;
    return;
  }
  check.matched_ += size;
}

}  // namespace knappwerk
