// Names the user typed (a port, a file) quoted in a message, made safe to print.
#pragma once

#include <string>

// text with each control character written as an escape (\n, \t, \x1b, ...), so that a message
// quoting what the user typed stays one line and sends nothing to a terminal that it would obey.
std::string printableText(const std::string& text);
