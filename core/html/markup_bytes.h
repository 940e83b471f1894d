// The classes of bytes in HTML markup, shared by the thorough pass's tokenizer and
// the style sheet scan, which must read a tag exactly as the tokenizer does.
#pragma once

namespace knappwerk {

// The blanks of text runs.
inline bool IsTextSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The blanks that separate a tag's name and attributes.
inline bool IsTagSpace(unsigned char c) { return IsTextSpace(c) || c == '\f'; }
inline bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace knappwerk
