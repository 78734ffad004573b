// Names the user typed (a port, a file) quoted in a message or a caption, made safe to show.
#pragma once

#include <cstddef>
#include <string>

// text with each control character written as an escape (\n, \t, \x1b, ...), so that a message
// quoting what the user typed stays one line and sends nothing to a terminal that it would obey:
// the C1 controls too (U+0080 to U+009F, such as CSI), in UTF-8 or as single bytes. Other bytes
// that are not UTF-8 stay as they are (a name in Latin-1, for a terminal that shows Latin-1).
std::string printableText(const std::string& text);

// The same for a text that must be UTF-8, such as a window's caption: besides, each byte that is
// not part of a well-formed UTF-8 sequence, and each byte of a C1 control character (U+0080 to
// U+009F), is written as \xNN. A path is bytes, and an X caption that is not UTF-8 is refused.
std::string printableUtf8Text(const std::string& text);

// The length of the well-formed UTF-8 sequence of two to four bytes at text[at], or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at);

// How many columns text takes on a terminal, for lining up a table: each character of a
// well-formed UTF-8 sequence one, or two for the wide ones of East Asian scripts; each other byte
// one (a terminal shows it as one mark, in Latin-1 or as a replacement).
std::size_t textColumns(const std::string& text);
