// The elements open at the tokenizer's place, as far as the HTML parser's rules can
// be followed from the tags alone: which start tag an end tag closes, what a start
// tag closes by implication, and whether the place is inside svg or math. Each open
// element carries a few facts of its consumer's own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/html/tag_names.h"
#include "core/kernels/markup_bytes.h"

namespace knappwerk::html {

// Facts a consumer keeps for an open element, as bits.
enum ElementFacts : uint8_t {
  kFactRisky = 1,         // a rule may show it other than as a block
  kFactContentAfter = 2,  // generated content after its contents
  kFactVerbatim = 4,      // its contents are copied as they are
};

// What an end tag closed.
struct Closed {
  enum class Kind : uint8_t {
    kNothing,   // no open element of its name, or one behind a scope boundary
    kElement,   // an open element, whose facts follow
    kRenested,  // a formatting element around blocks: the parser re-nests it, it stays open
    kRawText,   // the raw text element whose text it ends (never among the open ones)
  };
  Kind kind = Kind::kNothing;
  uint8_t facts = 0;
};

// The stack lies in the object itself, so that following it never allocates: a
// tokenizer is made for every page, and for a tag read on its own.
class OpenElements {
 public:
  // Deeper nesting is not followed.
  static constexpr size_t kMaxDepth = 1024;

  size_t ForeignDepth() const { return foreign_depth_; }
  size_t VerbatimDepth() const { return verbatim_depth_; }
  // None open.
  void Clear() {
    size_ = 0;
    unknown_names_.clear();
    verbatim_depth_ = foreign_depth_ = 0;
  }

  // Opens the element of a start tag that is neither void nor self-closed, after what
  // it closes by implication; a second html, head or body opens nothing. False, with
  // nothing opened, when the nesting is too deep to follow.
  KNAPPWERK_INLINE bool Open(const ShortName& name, TagId id, uint16_t bits, uint8_t facts) {
    static constexpr TagId kHtml = IdOf("html"), kBody = IdOf("body"), kHead = IdOf("head");
    static_assert(kHead != 0, "an unknown tag is no second head");
    if ((id == kHtml || id == kBody || id == kHead) && Contains(id)) return true;
    CloseImplied(id, bits);
    if (size_ >= kMaxDepth) return false;
    if (id == 0) unknown_names_.push_back(name);
    open_[size_++] = Element{id, bits, facts};
    if (facts & kFactVerbatim) ++verbatim_depth_;
    if (bits & kForeign) ++foreign_depth_;
    return true;
  }

  // The element an end tag closes, found as the parser finds it, closed with those
  // it holds.
  KNAPPWERK_INLINE Closed Close(std::string_view name, TagId id, uint16_t bits) {
    size_t at = size_;
    // Unknown elements at and above `at`, whose names are the last ones kept.
    size_t unknown = 0;
    bool crossed_block = false;
    while (at > 0) {
      const Element& open = open_[at - 1];
      if (open.id == 0) ++unknown;
      if (id != 0 ? open.id == id
                  : open.id == 0 &&
                        std::string_view(unknown_names_[unknown_names_.size() - unknown]) == name)
        break;
      if ((open.tag & kScopeBoundary) && foreign_depth_ == 0) return {};
      if (open.tag & (kBlock | kUntouched)) crossed_block = true;
      --at;
    }
    if (at == 0) return {};
    const Closed found{Closed::Kind::kElement, open_[at - 1].facts};
    static constexpr TagId kBody = IdOf("body"), kHtml = IdOf("html"), kForm = IdOf("form");
    if (id == kBody || id == kHtml) return found;
    if (id == kForm) {
      if (at == size_) Pop(at - 1);
      return found;
    }
    // A formatting element is closed around blocks by re-nesting, the blocks stay open.
    if ((bits & kFormatting) && crossed_block) return {Closed::Kind::kRenested, found.facts};
    Pop(at - 1);
    return found;
  }

 private:
  struct Element {
    TagId id;      // 0: not in kTags, its name in unknown_names_
    uint16_t tag;  // its TagBits
    uint8_t facts;
  };

  bool TopIs(TagId id) const { return size_ > 0 && open_[size_ - 1].id == id; }

  bool Contains(TagId id) const {
    return std::any_of(open_.begin(), open_.begin() + size_,
                       [&](const Element& open) { return open.id == id; });
  }

  void Pop(size_t keep) {
    while (size_ > keep) {
      const Element& top = open_[--size_];
      if (top.id == 0) unknown_names_.pop_back();
      if (top.facts & kFactVerbatim) --verbatim_depth_;
      if (top.tag & kForeign) --foreign_depth_;
    }
  }

  // Closes what a start tag closes by the parser's rules, where it is plain to see.
  void CloseImplied(TagId id, uint16_t bits) {
    if (foreign_depth_ > 0 || size_ == 0) return;
    static constexpr TagId kLi = IdOf("li"), kDt = IdOf("dt"), kDd = IdOf("dd"),
                           kOption = IdOf("option"), kOptgroup = IdOf("optgroup"), kTd = IdOf("td"),
                           kTh = IdOf("th"), kTr = IdOf("tr"), kTbody = IdOf("tbody"),
                           kThead = IdOf("thead"), kTfoot = IdOf("tfoot"), kP = IdOf("p");
    static_assert(kOption != 0 && kOptgroup != 0 && kTfoot != 0);
    auto pop_top = [this] { Pop(size_ - 1); };
    if (id == kLi && TopIs(kLi)) pop_top();
    if ((id == kDt || id == kDd) && (TopIs(kDt) || TopIs(kDd))) pop_top();
    if ((id == kOption || id == kOptgroup) && TopIs(kOption)) pop_top();
    const bool section = id == kTbody || id == kThead || id == kTfoot;
    if (id == kTd || id == kTh || id == kTr || section) {
      if (TopIs(kTd) || TopIs(kTh)) pop_top();
      if (id != kTd && id != kTh && TopIs(kTr)) pop_top();
      if (section && (TopIs(kTbody) || TopIs(kThead) || TopIs(kTfoot))) pop_top();
    }
    if ((bits & kClosesParagraph) && TopIs(kP)) pop_top();
  }

  // Left uninitialised: only the first size_ are ever read.
  std::array<Element, kMaxDepth> open_;
  size_t size_ = 0;
  std::vector<ShortName> unknown_names_;
  size_t verbatim_depth_ = 0;
  size_t foreign_depth_ = 0;
};

}  // namespace knappwerk::html
