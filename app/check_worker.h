// The thread that runs every check's job (mail/check_job.h): name
// resolution, connection, TLS and the dialogue, one account at a time. The
// window thread builds each job from its state, and applies the job's
// CheckResult when it comes; it never waits on the network.
#pragma once

#include <stdint.h>

#include "config/account_test.h"
#include "core/state.h"
#include "mail/check_socket.h"

// The message window hears of a finished check by this message.
#define CHECK_DONE_MESSAGE (WM_APP + 1)

// Started once at start-up; 0 when the thread could not be made.
int StartCheckWorker(void);
// Closes the socket of a check in flight and waits a second at most for the
// thread to end; 0 when it did not end in that time.
int StopCheckWorker(void);

// Hands the account's check to the worker as a job built from the state as
// it is now; ask_reachable: skip the account quietly when the check's lookup
// finds that its name has no address.
// 0 when there is no worker.
int SendCheckJob(int account_index, int ask_reachable);
// Without a worker: the same job run here, holding the thread, and its
// result applied. 0 when not even the job could be had.
int RunCheckHere(int account_index, int ask_reachable);
// The result of the last finished job, valid until the next SendCheckJob.
const struct CheckResult *FinishedCheck(void);
// The settings version that job was sent with.
uint32_t FinishedCheckSettingsVersion(void);

// A test of an account as a dialog holds it, typed and not saved. The worker
// runs it between checks, in a job of its own: nothing the program shows,
// tracks or stores changes. The outcome comes to window
// as ACCOUNT_TEST_DONE_MESSAGE with the test's number in wparam
// (config/account_test.h).

// Starts the test of typed as account account_index; its number, or 0 when
// there is no worker or another test still runs.
uint32_t SendAccountTest(HWND__ *window, int account_index, const Account *typed);
// The dialog is done with test number: one still to run is not run, one
// that runs ends at once (its connection is closed), and a finished one's
// tokens are wiped.
void EndAccountTest(uint32_t number);
// The outcome of test number once its message came; 0 for another number.
// Valid until the next SendAccountTest. Its new messages are counted as it
// is read, against the message table as it is then.
const AccountTestOutcome *FinishedAccountTest(uint32_t number);

