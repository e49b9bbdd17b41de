#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "config/token_endpoint.h"
#include "core/state.h"
#include "mail/account_check.h"
#include "mail/chain_warm_up.h"
#include "mail/check_result.h"
#include "mail/message_slots.h"

enum { PAUSE_AFTER_ACCOUNT_MS = 200, STOP_WAIT_MS = 1000 };

// The jobs, obtained as the worker starts: the cycle's checks and the
// account test each have one. The window thread builds a job only while the
// worker does not run it.
static CheckJob *check_job;
static CheckJob *test_job_block;
static uint32_t job_settings_version;

// The account test, written by the window thread only while none runs.
static struct {
    volatile LONG running;   // set as it is sent, cleared once its outcome is written
    uint32_t number;
    HWND window;
} test_job;
static uint32_t last_test_number;
static AccountTestOutcome test_outcome;

static HANDLE worker_thread;
static HANDLE job_ready;
static HANDLE test_ready;
static volatile LONG stop_requested;
// Guards the two test numbers below and the test's outcome: held for a
// store or a shutdown call, never longer.
static CRITICAL_SECTION test_lock;
// The test the worker is in (0 in a check or between them), and the last
// test its dialog gave up.
static uint32_t test_in_hand;
static uint32_t test_given_up;

// Marks the test as the one whose connection is published; 0 when its
// dialog has given it up already.
static int TakeTestInHand(uint32_t number)
{
    EnterCriticalSection(&test_lock);
    test_in_hand = number;
    int wanted = test_given_up != number;
    if (!wanted)
        GiveUpCheckSocket(test_job_block);
    LeaveCriticalSection(&test_lock);
    return wanted;
}

// The test's own job, built from the typed settings: nothing the program
// shows, tracks or stores changes, and the capabilities it learns are not
// kept.
static void RunAccountTest(void)
{
    CheckJob *job = test_job_block;
    if (TakeTestInHand(test_job.number))
        RunCheckJob(job);
    else
        FinishJobResult(job);
    const CheckResult *result = &job->result;

    AccountTestOutcome *outcome = &test_outcome;
    outcome->connected = !result->failed && result->list_read;
    outcome->messages = result->listed_total;
    outcome->new_messages = 0;   // counted on the window thread as the outcome is read
    CopyText(outcome->error_text, sizeof outcome->error_text, result->error_text);
    outcome->token_expiry = result->token_expiry;
    outcome->token_lifetime_ms = result->token_lifetime_ms;
    outcome->token_refreshed = result->token_refreshed;
    outcome->sign_in_refused = result->sign_in_refused;
    // Tokens go back only when the test renewed them, and only to a dialog
    // that still waits for them.
    EnterCriticalSection(&test_lock);
    outcome->number = test_job.number;
    if (result->token_refreshed && test_given_up != test_job.number) {
        memcpy(outcome->access_token, result->access_token, sizeof outcome->access_token);
        memcpy(outcome->refresh_token, result->refresh_token, sizeof outcome->refresh_token);
    } else {
        WipeText(outcome->access_token, sizeof outcome->access_token);
        WipeText(outcome->refresh_token, sizeof outcome->refresh_token);
    }
    test_in_hand = 0;
    LeaveCriticalSection(&test_lock);
    WipeText(job->result.access_token, sizeof job->result.access_token);
    WipeText(job->result.refresh_token, sizeof job->result.refresh_token);
}

static DWORD WINAPI CheckWorkerMain(void *)
{
    // Before any check: the first check's certificate then costs no more
    // than a later one's. The first check is due a second after start-up.
    WarmCertificateEngine();
    HANDLE work[2] = {job_ready, test_ready};
    for (;;) {
        // A check waiting goes first; a test waits for it.
        DWORD woken = WaitForMultipleObjects(2, work, FALSE, INFINITE);
        if (stop_requested)
            break;
        if (woken == WAIT_OBJECT_0 + 1) {
            RunAccountTest();
            HWND window = test_job.window;
            uint32_t number = test_job.number;
            InterlockedExchange(&test_job.running, 0);
            if (stop_requested)
                break;
            // A window that has closed meanwhile is gone, and the post with it.
            PostMessageA(window, ACCOUNT_TEST_DONE_MESSAGE, number, 0);
            continue;
        }
        RunCheckJob(check_job);
        if (stop_requested)
            break;
        PostMessageA(message_window, CHECK_DONE_MESSAGE, 0, 0);
        Sleep(PAUSE_AFTER_ACCOUNT_MS);
    }
    return 0;
}

static void ReleaseJobs(void)
{
    if (check_job)
        HeapFree(GetProcessHeap(), 0, check_job);
    if (test_job_block)
        HeapFree(GetProcessHeap(), 0, test_job_block);
    check_job = test_job_block = 0;
}

int StartCheckWorker(void)
{
    check_job = (CheckJob *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CheckJob));
    test_job_block = (CheckJob *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CheckJob));
    if (!check_job || !test_job_block) {
        ReleaseJobs();
        return 0;
    }
    check_job->socket_slot.socket = test_job_block->socket_slot.socket = CHECK_SOCKET_NONE;
    InitializeCriticalSection(&test_lock);
    stop_requested = 0;
    job_ready = CreateEventA(0, FALSE, FALSE, 0);
    test_ready = CreateEventA(0, FALSE, FALSE, 0);
    test_job.running = 0;
    worker_thread = job_ready && test_ready ? CreateThread(0, 0, CheckWorkerMain, 0, 0, 0) : 0;
    if (!worker_thread) {
        if (job_ready)
            CloseHandle(job_ready);
        if (test_ready)
            CloseHandle(test_ready);
        job_ready = test_ready = 0;
        DeleteCriticalSection(&test_lock);
        // Kept: the cycle then runs its checks here in the same job.
        test_job_block->socket_slot.socket = CHECK_SOCKET_NONE;
    }
    return worker_thread != 0;
}

int StopCheckWorker(void)
{
    if (!worker_thread)
        return 1;
    InterlockedExchange(&stop_requested, 1);
    // Closing the socket is what ends a wait in select under Wine; the
    // check then fails at once and leaves the socket to us.
    GiveUpCheckSocket(check_job);
    GiveUpCheckSocket(test_job_block);
    SetEvent(job_ready);
    int ended = WaitForSingleObject(worker_thread, STOP_WAIT_MS) == WAIT_OBJECT_0;
    if (ended) {
        CloseHandle(worker_thread);
        CloseHandle(job_ready);
        CloseHandle(test_ready);
        DeleteCriticalSection(&test_lock);
        worker_thread = 0;
        ReleaseJobs();
        job_ready = test_ready = 0;
    }
    return ended;
}

// What servers offer is learnt again after the accounts changed; a server
// found not to take commands ahead stays lock-step for the run.
static void ForgetCapabilitiesOfOldSettings(void)
{
    static uint32_t known_version;
    if (settings_version == known_version)
        return;
    for (ServerCapabilities &capabilities : server_capabilities) {
        int32_t lock_step = capabilities.lock_step;
        memset(&capabilities, 0, sizeof capabilities);
        capabilities.lock_step = lock_step;
    }
    known_version = settings_version;
}

int SendCheckJob(int account_index, int ask_reachable)
{
    if (!worker_thread)
        return 0;
    ForgetCapabilitiesOfOldSettings();
    BuildCheckJob(check_job, account_index, &settings->accounts[account_index], ask_reachable, 0,
                  RenewAccessToken);
    job_settings_version = settings_version;
    SetEvent(job_ready);
    return 1;
}

int RunCheckHere(int account_index, int ask_reachable)
{
    if (!check_job)
        return 0;
    ForgetCapabilitiesOfOldSettings();
    BuildCheckJob(check_job, account_index, &settings->accounts[account_index], ask_reachable, 0,
                  RenewAccessToken);
    RunCheckJob(check_job);
    ApplyCheckResult(&check_job->result);
    return 1;
}

const CheckResult *FinishedCheck(void)
{
    return &check_job->result;
}

uint32_t FinishedCheckSettingsVersion(void)
{
    return job_settings_version;
}

uint32_t SendAccountTest(HWND window, int account_index, const Account *typed)
{
    if (!worker_thread || account_index < 0 || account_index >= MAX_ACCOUNTS || test_job.running)
        return 0;
    BuildCheckJob(test_job_block, account_index, typed, 0, 1, RenewAccessToken);
    test_job.window = window;
    if (++last_test_number == 0)
        last_test_number = 1;
    test_job.number = last_test_number;
    InterlockedExchange(&test_job.running, 1);
    SetEvent(test_ready);
    return test_job.number;
}

void EndAccountTest(uint32_t number)
{
    if (!worker_thread || number == 0)
        return;
    EnterCriticalSection(&test_lock);
    test_given_up = number;
    if (test_in_hand == number) {
        // Closing is what ends a wait in recv or select, as at the program's end.
        GiveUpCheckSocket(test_job_block);
    } else if (test_outcome.number == number) {
        WipeText(test_outcome.access_token, sizeof test_outcome.access_token);
        WipeText(test_outcome.refresh_token, sizeof test_outcome.refresh_token);
    }
    LeaveCriticalSection(&test_lock);
}

const AccountTestOutcome *FinishedAccountTest(uint32_t number)
{
    if (test_job.running || test_outcome.number != number || number == 0)
        return 0;
    // Counted here, on the window thread, from the table as it is now; the
    // table itself is not changed.
    test_outcome.new_messages = test_outcome.connected ? CountNewMessages(&test_job_block->result) : 0;
    return &test_outcome;
}
