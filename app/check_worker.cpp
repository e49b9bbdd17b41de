#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "core/state.h"
#include "mail/account_check.h"
#include "mail/chain_warm_up.h"
#include "mail/check_result.h"
#include "mail/message_slots.h"

enum { PAUSE_AFTER_ACCOUNT_MS = 200, STOP_WAIT_MS = 1000 };

// The job, written by the window thread only while the worker waits for one.
static struct {
    int account;
    int ask_reachable;
    uint32_t settings_version;
} job;

// The account test, written by the window thread only while none runs.
static struct {
    volatile LONG running;   // set as it is sent, cleared once its outcome is written
    uint32_t number;
    HWND window;
    int account;
} test_job;
static uint32_t last_test_number;
// The test's own copies: a test never reads or writes the worker's.
static AppState test_app;
static MessageSlot test_table[MAX_MESSAGES];
static char test_filter[FILTER_LIST_SIZE];
static CheckResult test_result;
static AccountTestOutcome test_outcome;

// The last job's result: the worker's own block, obtained as it starts.
static CheckResult *worker_result;

static HANDLE worker_thread;
static HANDLE job_ready;
static HANDLE test_ready;
static volatile LONG stop_requested;
// Guards check_socket and the two test numbers below: held for a store or a
// shutdown call, never longer.
static CRITICAL_SECTION socket_lock;
static SOCKET check_socket = INVALID_SOCKET;
// The test the worker is in (0 in a job or between them), whose connection
// is then the published one, and the last test its dialog gave up.
static uint32_t test_in_hand;
static uint32_t test_given_up;

void PublishCheckSocket(uintptr_t socket)
{
    if (!worker_thread)
        return;
    EnterCriticalSection(&socket_lock);
    check_socket = (SOCKET)socket;
    // A test given up gets no further than this connection.
    if (test_in_hand && test_in_hand == test_given_up && check_socket != INVALID_SOCKET) {
        closesocket(check_socket);
        check_socket = INVALID_SOCKET;
    }
    LeaveCriticalSection(&socket_lock);
}

int TakeBackCheckSocket(void)
{
    if (!worker_thread)
        return 1;
    EnterCriticalSection(&socket_lock);
    int ours = check_socket != INVALID_SOCKET;
    check_socket = INVALID_SOCKET;
    LeaveCriticalSection(&socket_lock);
    return ours;
}

static void RunJob(void)
{
    static uint32_t known_version;
    // What servers offer is learnt again after the accounts changed.
    if (job.settings_version != known_version) {
        memset(server_capabilities, 0, sizeof server_capabilities);
        known_version = job.settings_version;
    }
    last_error = 0;
    no_connection = 0;
    mailbox_busy = 0;
    new_visible_count = 0;
    BeginCheckResult(worker_result, job.account);
    check_result = worker_result;
    if (job.ask_reachable)
        CheckAccountIfNamed(job.account);
    else
        CheckAccount(job.account);
    NoteCheckOutcome();
    check_result = 0;
}

static int HeaderFetched(const CheckResult *result, const MessageSlot *slot)
{
    for (uint32_t h = 0; h < result->header_count; h++)
        if (SameId(result->headers[h].uidl, result->headers[h].uidl_hash, slot->uidl, slot->uidl_hash))
            return 1;
    return 0;
}

// The account's new messages as the test's copy of the table has them: taken
// in by this check (their header read, or still to read) and not quiet.
static uint32_t CountNewMessages(int account)
{
    uint32_t count = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &test_table[i];
        if (slot->account == account && slot->present && !slot->quiet &&
            (slot->fresh || HeaderFetched(&test_result, slot)))
            count++;
    }
    return count;
}

// The same check as a job's, on the test's copies. The engine still reaches
// its state through the thread's pointers and the per-account capabilities,
// so for the test's length this thread points them at the test's copies and
// gives the account's capabilities back after; the receive buffer, the
// connection's address, the TLS context and the published socket are the
// worker's alone, which is why the test runs on this thread between jobs.
// Marks the test as the one whose connection is published; 0 when its
// dialog has given it up already.
static int TakeTestInHand(uint32_t number)
{
    EnterCriticalSection(&socket_lock);
    test_in_hand = number;
    int wanted = test_given_up != number;
    LeaveCriticalSection(&socket_lock);
    return wanted;
}

static void RunAccountTest(void)
{
    int account = test_job.account;
    int wanted = TakeTestInHand(test_job.number);
    ServerCapabilities known = server_capabilities[account];
    memset(&server_capabilities[account], 0, sizeof server_capabilities[account]);
    app = &test_app;
    message_table = test_table;
    filter_list = test_filter;
    last_error = 0;
    no_connection = 0;
    mailbox_busy = 0;
    new_visible_count = 0;
    BeginCheckResult(&test_result, account);
    check_result = &test_result;
    if (wanted)
        CheckAccount(account);
    NoteCheckOutcome();
    check_result = 0;

    AccountTestOutcome *outcome = &test_outcome;
    outcome->connected = !test_result.failed && test_result.list_read;
    outcome->messages = test_result.listed_total;
    outcome->new_messages = outcome->connected ? CountNewMessages(account) : 0;
    CopyText(outcome->error_text, sizeof outcome->error_text, test_result.error_text);
    outcome->token_expiry = test_result.token_expiry;
    outcome->token_lifetime_ms = test_result.token_lifetime_ms;
    outcome->token_refreshed = test_result.token_refreshed;
    outcome->sign_in_refused = test_result.sign_in_refused;
    // Tokens go back only when the test renewed them, and only to a dialog
    // that still waits for them.
    EnterCriticalSection(&socket_lock);
    outcome->number = test_job.number;
    if (test_result.token_refreshed && test_given_up != test_job.number) {
        memcpy(outcome->access_token, test_result.access_token, sizeof outcome->access_token);
        memcpy(outcome->refresh_token, test_result.refresh_token, sizeof outcome->refresh_token);
    } else {
        WipeText(outcome->access_token, sizeof outcome->access_token);
        WipeText(outcome->refresh_token, sizeof outcome->refresh_token);
    }
    test_in_hand = 0;
    LeaveCriticalSection(&socket_lock);
    WipeText(test_result.access_token, sizeof test_result.access_token);
    WipeText(test_result.refresh_token, sizeof test_result.refresh_token);
    WipeText(&test_app, sizeof test_app);

    server_capabilities[account] = known;
    app = worker_app;
    message_table = worker_table;
    filter_list = worker_filter;
}

static DWORD WINAPI CheckWorkerMain(void *)
{
    // Before any check: the first check's certificate then costs no more
    // than a later one's. The first check is due a second after start-up.
    WarmCertificateEngine();
    app = worker_app;
    message_table = worker_table;
    filter_list = worker_filter;
    listed_messages = worker_listed;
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
        RunJob();
        if (stop_requested)
            break;
        PostMessageA(message_window, CHECK_DONE_MESSAGE, 0, 0);
        Sleep(PAUSE_AFTER_ACCOUNT_MS);
    }
    return 0;
}

int StartCheckWorker(void)
{
    worker_result = (CheckResult *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CheckResult));
    if (!worker_result)
        return 0;
    InitializeCriticalSection(&socket_lock);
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
        DeleteCriticalSection(&socket_lock);
        HeapFree(GetProcessHeap(), 0, worker_result);
        worker_result = 0;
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
    EnterCriticalSection(&socket_lock);
    if (check_socket != INVALID_SOCKET) {
        closesocket(check_socket);
        check_socket = INVALID_SOCKET;
    }
    LeaveCriticalSection(&socket_lock);
    SetEvent(job_ready);
    int ended = WaitForSingleObject(worker_thread, STOP_WAIT_MS) == WAIT_OBJECT_0;
    if (ended) {
        CloseHandle(worker_thread);
        CloseHandle(job_ready);
        CloseHandle(test_ready);
        DeleteCriticalSection(&socket_lock);
        HeapFree(GetProcessHeap(), 0, worker_result);
        worker_result = 0;
        worker_thread = 0;
        job_ready = test_ready = 0;
    }
    return ended;
}

int SendCheckJob(int account_index, int ask_reachable)
{
    if (!worker_thread)
        return 0;
    *worker_app = *app;
    memcpy(worker_table, message_table, MAX_MESSAGES * sizeof(MessageSlot));
    memcpy(worker_filter, filter_list, FILTER_LIST_SIZE);
    job.account = account_index;
    job.ask_reachable = ask_reachable;
    job.settings_version = settings_version;
    SetEvent(job_ready);
    return 1;
}

const CheckResult *FinishedCheck(void)
{
    return worker_result;
}

uint32_t FinishedCheckSettingsVersion(void)
{
    return job.settings_version;
}

uint32_t SendAccountTest(HWND window, int account_index, const Account *typed)
{
    if (!worker_thread || account_index < 0 || account_index >= MAX_ACCOUNTS || test_job.running)
        return 0;
    test_app = *app;
    Account *account = &test_app.accounts[account_index];
    *account = *typed;
    account->active = 1;
    test_app.trial_check = 1;
    memcpy(test_table, message_table, sizeof test_table);
    memcpy(test_filter, filter_list, sizeof test_filter);
    test_job.window = window;
    test_job.account = account_index;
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
    EnterCriticalSection(&socket_lock);
    test_given_up = number;
    if (test_in_hand == number) {
        // Closing is what ends a wait in recv or select, as at the program's end.
        if (check_socket != INVALID_SOCKET)
            closesocket(check_socket);
        check_socket = INVALID_SOCKET;
    } else if (test_outcome.number == number) {
        WipeText(test_outcome.access_token, sizeof test_outcome.access_token);
        WipeText(test_outcome.refresh_token, sizeof test_outcome.refresh_token);
    }
    LeaveCriticalSection(&socket_lock);
}

const AccountTestOutcome *FinishedAccountTest(uint32_t number)
{
    if (test_job.running || test_outcome.number != number || number == 0)
        return 0;
    return &test_outcome;
}
