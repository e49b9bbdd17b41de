// The socket of the check in flight, where the program's end can close it:
// closing is what ends a wait in recv. The worker that runs the checks keeps
// it; the engine only publishes and takes it back.
#pragma once

#include <stdint.h>

// The check's socket, for the stop to close; the checks publish it, and take
// it back before they close it themselves: 0 when the stop closed it.
void PublishCheckSocket(uintptr_t socket);
int TakeBackCheckSocket(void);
