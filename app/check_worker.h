// The threads that run the checks' jobs (mail/check_job.h): name
// resolution, connection, TLS and the dialogue. Every due account's check
// runs at once on a worker of its own, so that a silent or slow server
// holds back no other account; the account test runs on a thread of its
// own beside them. The window thread builds each job from its state and
// applies each job's CheckResult as it comes; it never waits on the network.
#pragma once

#include <stdint.h>

#include "config/account_test.h"
#include "core/state.h"
#include "mail/check_socket.h"

// The message window hears of a finished check by this message; wparam is
// the worker's number.
#define CHECK_DONE_MESSAGE (WM_APP + 1)

enum { MAX_CHECK_WORKERS = MAX_ACCOUNTS };

// Started once at start-up, each worker with its job; 0 when not one
// worker could be made.
int StartCheckWorker(void);
// Closes the socket of every check in flight and waits a second at most for
// the threads to end; 0 when they did not end in that time.
int StopCheckWorker(void);

enum { CHECK_SENT = 1, NO_CHECK_WORKER = 0, CHECK_WORKERS_BUSY = -1 };
// Hands the account's check to a free worker as a job built from the state
// as it is now; ask_reachable: skip the account quietly when the check's
// lookup finds that its name has no address. CHECK_SENT, NO_CHECK_WORKER
// when there is none at all, CHECK_WORKERS_BUSY when each has a check.
int SendCheckJob(int account_index, int ask_reachable);
// Without a worker: the same job run here, holding the thread, and its
// result applied. 0 when not even the job could be had.
int RunCheckHere(int account_index, int ask_reachable);
// The result of the worker's finished job, valid until FreeCheckWorker.
const struct CheckResult *FinishedCheck(int worker);
// The settings version that job was sent with.
uint32_t FinishedCheckSettingsVersion(int worker);
// The window thread is done with the worker's result: it takes a job
// again, or, when the check kept its connection, goes on with it (logging
// out when checking is suspended or the settings changed meanwhile).
void FreeCheckWorker(int worker);

// A kept IMAP connection (mail/account_check.h) stays with the worker that
// opened it; each of its updates comes as CHECK_DONE_MESSAGE like a check's
// end, until a result without connection_kept frees the worker.
enum KeptOrder { KEPT_ORDER_NONE, KEPT_ORDER_UPDATE, KEPT_ORDER_LOG_OUT };
// Whether the worker's results are a kept connection's updates.
int WorkerHoldsConnection(int worker);
// Whether the account's connection is kept (and not logging out): it is
// not checked at its interval then.
int AccountConnectionKept(int account_index);
// Tells every kept connection to bring its account up to date now, or to
// log out.
void OrderKeptConnections(int order);
// Logs out the kept connections opened with settings changed since.
void EndOutdatedConnections(void);

// A test of an account as a dialog holds it, typed and not saved. It runs
// on a thread of its own, beside any checks, in a job of its own: nothing
// the program shows, tracks or stores changes. The outcome comes to window
// as ACCOUNT_TEST_DONE_MESSAGE with the test's number in wparam
// (config/account_test.h).

// Starts the test of typed, with the sign-in typed_sign_in, as account
// account_index; its number, or 0 when there is no test thread or another
// test still runs.
uint32_t SendAccountTest(HWND__ *window, int account_index, const Account *typed,
                         const SignInState *typed_sign_in);
// The dialog is done with test number: one still to run is not run, one
// that runs ends at once (its connection is closed), and a finished one's
// tokens are wiped.
void EndAccountTest(uint32_t number);
// The outcome of test number once its message came; 0 for another number.
// Valid until the next SendAccountTest. Its new messages are counted as it
// is read, against the message table as it is then.
const AccountTestOutcome *FinishedAccountTest(uint32_t number);

