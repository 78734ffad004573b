/*
 * Builds the escaped copy in one pass, judging each byte by itself.
 */
#include "serial/printable_text.h"

std::string printableText(const std::string& text) {
  std::string printable;
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would otherwise compare below 0x20 and be
    // escaped.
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
      const char digits[] = "0123456789abcdef";
      // High four bits first, then low: 0x1B gives \x1b.
      printable += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
    }
  }
  return printable;
}
