/*
 * Turns calls into JSON text on a stream, keeping only the open containers in memory. Keys, values
 * and opening brackets pass through BeforeValue, which picks the separator from after_key_ and the
 * top of empty_. Open pushes onto that stack and Close pops it, so callers must pair them and
 * match the brackets.
 */
#include "cli/json_writer.h"

#include <cstdio>

namespace knappwerk {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 for none.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are refused as leads: they could only spell ASCII in two bytes, as C0 AF would
  // '/'.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, since byte(1) may lie past the end of a cut-off sequence.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void JsonWriter::NewLine() {
  out_ << '\n';
  for (size_t level = 0; level < empty_.size(); ++level) out_ << "  ";
}

void JsonWriter::BeforeValue() {
  // Key has already written the separator for this pair, so its value only clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ << ',';
  empty_.back() = false;
  NewLine();
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  Quoted(key);
  out_ << ": ";
  after_key_ = true;
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ << bracket;
  empty_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  const bool was_empty = empty_.back();
  // Popped before NewLine, which indents by stack depth: the bracket lines up with its container's
  // start, and an empty one stays "[]".
  empty_.pop_back();
  if (!was_empty) NewLine();
  out_ << bracket;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  Quoted(text);
}

void JsonWriter::Number(int64_t number) {
  BeforeValue();
  out_ << number;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ << (value ? "true" : "false");
}

void JsonWriter::Quoted(std::string_view text) {
  out_ << '"';
  while (!text.empty()) {
    const char c = text.front();
    const size_t length = Utf8Length(text);
    if (length == 0) {
      out_ << "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so valid text after it survives: E2 82 41 gives two U+FFFD, then
      // "A".
      text.remove_prefix(1);
      continue;
    }
    if (length > 1) {
      out_ << text.substr(0, length);
    } else if (c == '"' || c == '\\') {
      out_ << '\\' << c;
    } else if (c == '\n') {
      out_ << "\\n";
    } else if (c == '\r') {
      out_ << "\\r";
    } else if (c == '\t') {
      out_ << "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out_ << escaped;
    } else {
      out_ << c;
    }
    text.remove_prefix(length);
  }
  out_ << '"';
}

}  // namespace knappwerk
