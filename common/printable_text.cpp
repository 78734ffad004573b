#include "common/printable_text.h"

#include <cstddef>

namespace {

void appendEscape(std::string& printable, unsigned char byte) {
  const char digits[] = "0123456789abcdef";
  printable += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
}

// One byte below 0x80 as printableText writes it.
void appendAscii(std::string& printable, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) {
    printable += c;
  } else if (c == '\n') {
    printable += "\\n";
  } else if (c == '\t') {
    printable += "\\t";
  } else if (c == '\r') {
    printable += "\\r";
  } else {
    appendEscape(printable, byte);
  }
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// printableText, or with mustBeUtf8 printableUtf8Text: they differ only in a byte that is not part
// of a well-formed UTF-8 sequence.
std::string withEscapes(const std::string& text, bool mustBeUtf8) {
  std::string printable;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      appendAscii(printable, text[at++]);
      continue;
    }
    // A C1 control, which terminals obey as they obey ESC: written in UTF-8 (U+009B is CSI), or
    // as the one byte a terminal of an 8-bit character set takes for it. Other bytes that are
    // not UTF-8 stay unless the text must be UTF-8, as a name in such a character set (Latin-1)
    // is written there.
    const std::size_t length = utf8SequenceLength(text, at);
    const bool c1Control =
        (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) ||
        (length == 0 && byte < 0xA0);
    const std::size_t count = length == 0 ? 1 : length;
    if (c1Control || (length == 0 && mustBeUtf8)) {
      for (std::size_t i = 0; i < count; ++i) {
        appendEscape(printable, static_cast<unsigned char>(text[at + i]));
      }
    } else {
      printable.append(text, at, count);
    }
    at += count;
  }
  return printable;
}

}  // namespace

std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto byteAt = [&text](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const unsigned char lead = byteAt(at);
  // The second byte's range depends on the lead; every later byte is 80 to BF.
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length = 0;
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!inRange(byteAt(at + 1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(byteAt(at + i), 0x80, 0xBF)) return 0;
  }
  return length;
}

std::string printableText(const std::string& text) { return withEscapes(text, false); }

std::string printableUtf8Text(const std::string& text) { return withEscapes(text, true); }

namespace {

// Whether the character code takes two columns (East Asian Wide and Fullwidth, as terminals
// show them): Hangul Jamo, CJK and Yi, Hangul syllables, compatibility ideographs and forms,
// fullwidth forms, the pictographs and emoji, and the ideographs of planes 2 and 3.
bool codeIn(unsigned long code, unsigned long low, unsigned long high) {
  return code >= low && code <= high;
}

bool isWide(unsigned long code) {
  return codeIn(code, 0x1100, 0x115F) || (codeIn(code, 0x2E80, 0xA4CF) && code != 0x303F) ||
         codeIn(code, 0xAC00, 0xD7A3) || codeIn(code, 0xF900, 0xFAFF) ||
         codeIn(code, 0xFE30, 0xFE6F) || codeIn(code, 0xFF00, 0xFF60) ||
         codeIn(code, 0xFFE0, 0xFFE6) || codeIn(code, 0x1F300, 0x1F64F) ||
         codeIn(code, 0x1F900, 0x1F9FF) || codeIn(code, 0x20000, 0x3FFFD);
}

}  // namespace

std::size_t textColumns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      ++columns;
      ++at;
      continue;
    }
    unsigned long code = static_cast<unsigned char>(text[at]) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    columns += isWide(code) ? 2 : 1;
    at += length;
  }
  return columns;
}
