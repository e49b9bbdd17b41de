// One copy of the program at a time, through a named mutex.
#pragma once

// 1 when another copy holds the mutex of that name; otherwise this copy
// takes it, holds it until it ends, and 0 is the answer.
int AnotherCopyRunning(const char *mutex_name);
