// A JSON document written as it goes, two blanks of indentation a level: objects,
// arrays, strings, numbers and truth values, with the commas and escapes in their
// places. Strings are UTF-8 text; a byte that belongs to no well-formed UTF-8
// sequence becomes U+FFFD, as JSON holds nothing but Unicode text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace knappwerk {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The name of the next value of an object.
  void Key(std::string_view key);

  void String(std::string_view text);
  void Number(int64_t number);
  void Bool(bool value);
  // Ends the document with a line end.
  void Finish() { out_ << '\n'; }

 private:
  void Open(char bracket);
  void Close(char bracket);
  // Before a value: the comma and line break of an array's next item, or nothing
  // after a key.
  void BeforeValue();
  void Quoted(std::string_view text);
  void NewLine();

  std::ostream& out_;
  std::vector<bool> empty_;  // for each open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace knappwerk
