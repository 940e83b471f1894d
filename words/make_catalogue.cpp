// Builds the command line's catalogue from the translation file that the window's
// translations are made from: reads the .ts file (Qt Linguist's XML), writes a C++
// table of its finished translations, sorted by context and source.
// Usage: make_catalogue IN.ts OUT.cpp
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The text between `open` and `close` from `at` on; npos when there is none.
bool Between(const std::string& text, size_t& at, const std::string& open, const std::string& close,
             std::string* inside) {
  const size_t start = text.find(open, at);
  if (start == std::string::npos) return false;
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return false;
  *inside = text.substr(start + open.size(), end - start - open.size());
  at = end + close.size();
  return true;
}

// The XML text as the bytes it stands for: the five entities, character
// references, and Linguist's <byte value="xd"/> for control characters.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 13, "<byte value=\"") == 0) {
      const size_t end = text.find("\"/>", i);
      const std::string value = text.substr(i + 13, end - i - 13);
      out += static_cast<char>(
          std::stoi(value.substr(value[0] == 'x' ? 1 : 0), nullptr, value[0] == 'x' ? 16 : 10));
      i = end + 3;
      continue;
    }
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const size_t end = text.find(';', i);
    const std::string name = text.substr(i + 1, end - i - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name[0] == '#') {
      const bool hex = name.size() > 1 && name[1] == 'x';
      const unsigned code =
          static_cast<unsigned>(std::stoul(name.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10));
      // UTF-8, as the file holds every other character.
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    i = end + 1;
  }
  return out;
}

// A C++ string literal of `text`: quotes and backslashes escaped, control bytes in
// octal, every other byte as it is (the source is UTF-8).
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_catalogue IN.ts OUT.cpp\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  using Entry = std::tuple<std::string, std::string, std::string>;
  std::vector<Entry> entries;
  size_t at = 0;
  std::string context;
  while (Between(text, at, "<context>", "</context>", &context)) {
    size_t in_context = 0;
    std::string name, message;
    Between(context, in_context, "<name>", "</name>", &name);
    while (Between(context, in_context, "<message", "</message>", &message)) {
      size_t in_message = 0;
      std::string source, translation;
      if (!Between(message, in_message, "<source>", "</source>", &source)) continue;
      const size_t open = message.find("<translation", in_message);
      if (open == std::string::npos) continue;
      const size_t body = message.find('>', open);
      const std::string attributes = message.substr(open, body - open);
      // Unfinished, vanished and obsolete texts are not translations yet.
      if (attributes.find("type=") != std::string::npos || message[body - 1] == '/') continue;
      translation = message.substr(body + 1, message.find("</translation>", body) - body - 1);
      entries.emplace_back(Unescape(name), Unescape(source), Unescape(translation));
    }
  }
  std::sort(entries.begin(), entries.end());
  std::ofstream out(argv[2], std::ios::binary);
  out << "// Built from " << argv[1] << " by make_catalogue; do not edit.\n"
      << "#include \"words/catalogue_entry.h\"\n\nnamespace knappwerk {\n\n"
      << "const CatalogueEntry kEnglishEntries[] = {\n";
  for (const auto& [name, source, translation] : entries) {
    out << "    {" << Literal(name) << ", " << Literal(source) << ", " << Literal(translation)
        << "},\n";
  }
  if (entries.empty()) out << "    {\"\", \"\", \"\"},\n";
  out << "};\nconst size_t kEnglishEntryCount = " << entries.size()
      << ";\n\n}  // namespace knappwerk\n";
  return out ? 0 : 1;
}
