// An account's check as the program makes one, run on the calling thread:
// a job built from the state, run, and its result applied to the state.
#pragma once

#include "mail/check_job.h"

// RunCheckJob's answer (0: the name has no address and ask_reachable was set).
int CheckAccountHere(int account_index, int ask_reachable = 0);
// The job of the last CheckAccountHere, or one to build and run elsewhere;
// obtained once, for the test program's run.
CheckJob *TestCheckJob(void);
