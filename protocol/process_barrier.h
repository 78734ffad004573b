// A memory barrier on every running thread of this process at once, for a guard whose frequent
// side must get by without a fence of its own (protocol/store_guard.h).
#pragma once

// Registers this process for the barrier where the system needs that (Linux) and tells whether
// processWideBarrier() is there to use: true on Windows and on Linux kernels with the private
// expedited membarrier, false elsewhere. Call it once, before any thread depends on the barrier.
bool registerProcessWideBarrier();

// Every thread of the process executes a full memory barrier before this returns: its stores
// from before that point are visible to this thread afterwards, and its loads after that point see
// what this thread stored before the call. Only after registerProcessWideBarrier() gave true.
void processWideBarrier();
