// The thread that does the network part of every check: name resolution,
// connection, TLS and the dialogue, one account at a time. It works on
// copies of the state and hands back a CheckResult; the window thread
// applies it and never waits on the network.
#pragma once

#include <stdint.h>

#include "mail/check_socket.h"

// The message window hears of a finished check by this message.
#define CHECK_DONE_MESSAGE (WM_APP + 1)

// Started once at start-up; 0 when the thread could not be made.
int StartCheckWorker(void);
// Closes the socket of a check in flight and waits a second at most for the
// thread to end; 0 when it did not end in that time.
int StopCheckWorker(void);

// Hands the account's check to the worker with copies of the state as it is
// now; ask_reachable: skip the account quietly when its name has no address.
// 0 when there is no worker.
int SendCheckJob(int account_index, int ask_reachable);
// The result of the last finished job, valid until the next SendCheckJob.
const struct CheckResult *FinishedCheck(void);
// The settings version that job was sent with.
uint32_t FinishedCheckSettingsVersion(void);

