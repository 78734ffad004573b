/*
 * Turns the option's text into an OutputName and builds the file names of a series from it.
 * parseOutputName picks the kind from the ending, then takeNumber splits the text around its one
 * conversion into before and after. numberedFileName later joins the two around the padded number.
 */
#include "recording/output_name.h"

#include <cctype>

namespace {

constexpr int kWidestNumber = 64;  // "%0999d" would be a name no file system takes

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool endsWith(const std::string& text, const char* suffix) {
  const std::string end = suffix;
  // Strictly longer than the suffix, so a bare ".png" is refused. Only text is lowered: suffix has
  // to be given in lower case.
  return text.size() > end.size() && lowered(text.substr(text.size() - end.size())) == end;
}

// Splits a name at its one conversion, if it has one (found); false with the reason for anything
// else.
bool takeNumber(const std::string& text, OutputName& name, bool& found, std::string& error) {
  // Literal text goes to before until the conversion is met, then to after: "shot-%04d.png" ends
  // as "shot-" and ".png".
  std::string* part = &name.before;
  found = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *part += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *part += '%';
      // With the loop's own ++i this passes both signs, so "%%d" gives a literal "%d" and no
      // number.
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool zero = false;
    bool left = false;
    // Flags may repeat and come in either order. A leading 0 is taken here as a flag, which leaves
    // only the 4 of "%04d" for the width.
    for (; j < text.size() && (text[j] == '0' || text[j] == '-'); ++j) {
      (text[j] == '0' ? zero : left) = true;
    }
    int width = 0;
    for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])); ++j) {
      width = width * 10 + (text[j] - '0');
      // Tested after each digit, so width never gets past 649 and a long run of digits cannot
      // overflow it.
      if (width > kWidestNumber) {
        error = "the number in '" + text + "' is wider than " + std::to_string(kWidestNumber);
        return false;
      }
    }
    if (j >= text.size() || (text[j] != 'd' && text[j] != 'i' && text[j] != 'u')) {
      error =
          "'" + text + "' has a '%' that is not a number such as %d or %04d (write %% for a '%')";
      return false;
    }
    if (found) {
      error =
          "'" + text + "' has more than one number in it: a series has one (write %% for a '%')";
      return false;
    }
    found = true;
    name.width = width;
    name.leftAlign = left;
    name.zeroPad = zero && !left;  // as printf: '-' wins over '0'
    part = &name.after;
    // j is on the conversion letter; the loop's ++i steps past it.
    i = j;
  }
  return true;
}

}  // namespace

bool parseOutputName(const std::string& text, OutputName& name, std::string& error,
                     const char* option) {
  name = OutputName{};
  name.text = text;
  if (text == "-") {
    name.kind = OutputKind::Raw;
    return true;
  }
  const bool numbered = text.find('%') != std::string::npos;
  // The numbered kinds are provisional: a picture name in which no conversion is found becomes Png
  // or Bmp below.
  if (endsWith(text, ".png")) {
    name.kind = OutputKind::NumberedPng;
  } else if (endsWith(text, ".bmp")) {
    name.kind = OutputKind::NumberedBmp;
  } else if (endsWith(text, ".gif")) {
    name.kind = OutputKind::Gif;
  } else {
    error = std::string(option) +
            " takes NAME.png, NAME.bmp, NAME.gif, a numbered name such as shot-%04d.png, "
            "or - for standard output, not '" +
            text + "'";
    return false;
  }
  bool found = false;
  if (numbered && !takeNumber(text, name, found, error)) return false;
  if (found) {
    if (name.kind != OutputKind::Gif) return true;
    error = "a GIF holds every frame; '" + text + "' cannot be numbered (write %% for a '%')";
    return false;
  }
  // One file: a GIF, or a picture that each frame replaces.
  if (name.kind == OutputKind::NumberedPng) name.kind = OutputKind::Png;
  if (name.kind == OutputKind::NumberedBmp) name.kind = OutputKind::Bmp;
  // Without a number nothing went to after, so before holds the whole name: "50%%.png" becomes
  // "50%.png".
  if (numbered) name.text = name.before;  // only "%%" in it: a name with a '%'
  return true;
}

std::string numberedFileName(const OutputName& name, unsigned long number) {
  std::string digits = std::to_string(number);
  const std::size_t width = static_cast<std::size_t>(name.width);
  // The width is a minimum: under "%04d" 7 becomes 0007, while 12345 keeps all its digits.
  if (digits.size() < width) {
    const std::string padding(width - digits.size(), name.zeroPad ? '0' : ' ');
    digits = name.leftAlign ? digits + padding : padding + digits;
  }
  return name.before + digits + name.after;
}
