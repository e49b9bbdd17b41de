// The socket of a check in flight, where the stop can close it: closing is
// what ends a wait in recv. Each job has a slot of its own (CheckJob's
// socket_slot), so checks side by side are each stopped; one lock of the
// engine's guards the slots, and the code that runs the jobs only gives
// them up.
#pragma once

#include <stdint.h>

struct CheckJob;

// The job's socket, for the stop to close; the check publishes it, and takes
// it back before it closes it itself: 0 when the stop closed it.
void PublishCheckSocket(CheckJob *job, uintptr_t socket);
int TakeBackCheckSocket(CheckJob *job);
// Ends the job's connection and any it would open: from any thread, for the
// program's end or a test its dialog no longer waits for.
void GiveUpCheckSocket(CheckJob *job);
