// Lines for standard error that never hold up the thread that says them. A thread of their own
// writes them, so that a standard error that blocks (a pipe nobody reads, a terminal stopped
// with ^S) holds up that thread only; at exit the program waits a moment for what is left.
#pragma once

#include <chrono>
#include <string>

// What a text is worth when standard error does not take it.
enum class StderrText {
  // Redrawn or repeated soon (the progress display): written at once or not at all, so only
  // while standard error takes it now (as far as the system tells), no write has been waiting
  // on it for long, and a pipe keeps its room for errors after it.
  kProgress,
  // Kept while there is room, but never in the room a pipe keeps for errors.
  kNote,
  // Kept whenever it can be written at all.
  kError,
};

// Hands text (whole lines, or the redraw of a line in place) to the writer, which it starts the
// first time; returns whether the text was taken (it is then written in the order it was
// taken, unless the program ends before standard error takes it). Any thread; it never blocks
// on standard error.
bool sayOnStderr(StderrText kind, std::string text);

// Waits until every text taken has been written, for at most longest; whether it was. At exit
// the program waits so for half a second.
bool stderrWritten(std::chrono::milliseconds longest);
