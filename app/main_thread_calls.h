// Hand-over of SDL work to the main thread.
//
// How it works
//   SDL 1.2 belongs to the main thread: its video state is unguarded, and on Windows a caption set
//   from another thread waits for the window's thread. So the serial worker never calls SDL itself.
//   When it has a frame to draw or a caption to change it calls runOnMainThread(fn), which parks fn
//   in a one-call slot and blocks until the main thread has run it. While it blocks, the worker
//   decodes no further byte, so the frame store cannot change under the drawing, and every frame
//   and caption is applied exactly once, in the order the worker made them. A drawing lets the
//   worker go on once the frame's pixels are in the surface (releaseCaller), while the main thread
//   still updates the window: the next call waits in the slot until that is done.
//
// Who owns what
//   - The slot, its "served" count and the "ended" flag belong to this file, behind one mutex.
//   - The main thread runs parked calls between two event polls (serveMainThreadCalls) and whenever
//     it waits for the worker (serveMainThreadCallsUntil), so waiting for the worker never blocks a
//     worker that is waiting for the main thread.
//   - A main thread that sleeps between events (--low-cpu, app/main_wait.h) is woken by every
//     parked call and every wakeMainThread (app/main_wake.h).
//   - Nobody holds any other lock (the frame store's, say) while it waits here.
//   - endMainThreadCalls() is the shutdown: a parked call and every later one return false without
//     running, so nothing reaches SDL once the program has begun to shut it down.
#pragma once

#include <atomic>

using MainThreadCall = void (*)();

// Records the calling thread as the main thread. main() calls it first thing.
void adoptMainThread();

// Runs call on the main thread and returns once it has run (true), or, after endMainThreadCalls,
// without running it (false). Called on the main thread itself it runs call at once.
bool runOnMainThread(MainThreadCall call);

// Main thread, inside a call that another thread parked: lets that thread return from
// runOnMainThread now, as if the call had run, while the rest of the call goes on. For work that no
// longer needs the caller held (the window's update once the frame's pixels are written). Does
// nothing in a call run directly or already let go.
void releaseCaller();

// Main thread: runs the parked call, if any, and returns at once otherwise.
void serveMainThreadCalls();

// Main thread: serves parked calls until done is true. Whoever sets done calls wakeMainThread().
void serveMainThreadCallsUntil(const std::atomic<bool>& done);

// Wakes serveMainThreadCallsUntil, or the main thread's sleep between events, to look at its flags
// again.
void wakeMainThread();

// Main thread, at shutdown: releases a parked call unrun and refuses every later one.
void endMainThreadCalls();

// For tests: whether a call is parked and waiting to run.
bool callParkedForTest();

// For tests: forget the end and any main thread, as at program start.
void resetMainThreadCallsForTest();
