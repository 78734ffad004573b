// What --output names: one picture file replaced by each frame, a numbered series, an animated
// GIF, or raw video on standard output; and the names of a numbered series.
#pragma once

#include <string>

enum class OutputKind {
  Png,          // NAME.png: each frame replaces the file
  Bmp,          // NAME.bmp: each frame replaces the file, as the viewer's Space writes it
  NumberedPng,  // a name with one number in it, e.g. shot-%04d.png: one file per frame
  NumberedBmp,
  Gif,  // NAME.gif: one animated GIF of every frame
  Raw,  // "-": RGB24 window images on standard output
};

struct OutputName {
  OutputKind kind = OutputKind::Png;
  std::string text;  // as given; the file's name for one file (a "%%" in it one "%")
  // A numbered name as a pattern: the text before and after the number (each "%%" already one
  // "%"), and how the number is written.
  std::string before;
  std::string after;
  int width = 0;           // at least this many characters
  bool zeroPad = false;    // padded with zeros, else spaces
  bool leftAlign = false;  // spaces after the number instead of before ('-')
};

// Reads the --output value. A picture's name may hold one number as C's printf writes an integer:
// "%d", "%i" or "%u", with the flags "0" and "-" and a width (shot-%04d.png); in every name "%%"
// is a "%". Anything else after a "%" is refused, and the name never reaches printf. False with a
// reason in error for a name this program cannot write, which names the option it was given with.
bool parseOutputName(const std::string& text, OutputName& name, std::string& error,
                     const char* option = "--output");

// The file name of frame number (from 1) of a numbered series.
std::string numberedFileName(const OutputName& name, unsigned long number);
