// The two passes written down rule by rule, one byte at a time, with nothing of the
// program's own filter, so that the tests and the fuzz targets can hold the fast filter against it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace knappwerk::reference {

inline bool InWordStartSet(unsigned char b) {
  return (b >= 0x21 && b <= 0x3B) || b == 0x3D || (b >= 0x3F && b <= 0x5B) || b == 0x5D ||
         (b >= 0x61 && b <= 0x7B) || b == 0x7D || b == 0xA7;
}

// The next byte: the real one only while at least two bytes follow, else a space.
inline unsigned char NextByte(std::string_view input, size_t i) {
  return i + 2 < input.size() ? static_cast<unsigned char>(input[i + 1]) : ' ';
}

inline std::string WhitespacePass(std::string_view input) {
  std::string out;
  unsigned char p = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    const unsigned char a = NextByte(input, i);
    if ((p == 0x0A || p == 0x0D) && c == 0x09) {
      out += ' ';
    } else if (c == 0x09 || c == 0x0A || c == 0x0D) {
      if (InWordStartSet(a)) out += ' ';
    } else {
      out += static_cast<char>(c);
    }
    p = c;
  }
  return out;
}

inline std::string TagGapPass(std::string_view input) {
  std::string out;
  unsigned char p = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    if (!(p == '>' && c == ' ' && NextByte(input, i) == '<')) out += static_cast<char>(c);
    p = c;
  }
  return out;
}

}  // namespace knappwerk::reference
