#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "config/token_endpoint.h"
#include "core/state.h"
#include "mail/account_check.h"
#include "mail/imap_check.h"
#include "mail/chain_warm_up.h"
#include "mail/check_result.h"
#include "mail/message_slots.h"

enum {
    PAUSE_AFTER_ACCOUNT_MS = 200,
    STOP_WAIT_MS = 1000,
    // At the program's end a kept connection logs out within the first
    // part of the stop's wait; what is still open then is closed.
    STOP_LOGOUT_MS = 600,
    STOP_ANSWER_WAIT_MS = 250,
    // A logout the user or the settings asked for waits longer for each answer.
    LOGOUT_ANSWER_WAIT_MS = 5000
};

// One thread per account that can be due at once, each with its job,
// obtained at start-up. The window thread builds a worker's job only while
// that worker waits (busy is 0), and reads its result once told of it,
// until it frees the worker again.
//
// A worker whose check kept its IMAP connection stays the account's: it
// watches the connection and posts each update as a result of its job,
// until the connection drops or it is told to log out.
struct CheckWorker {
    HANDLE thread;
    HANDLE ready;
    HANDLE wake;                 // ends the kept connection's wait: an order came
    HANDLE socket_event;         // what that wait watches the socket with
    CheckJob *job;
    uint32_t settings_version;   // the settings the job was built from
    int busy;                    // window thread: sent, and not yet freed
    int kept;                    // window thread: holds the account's kept connection
    int logging_out;             // window thread: told to log out
    volatile LONG order;         // a KeptOrder for the worker, taken by it
};
static CheckWorker workers[MAX_CHECK_WORKERS];
static int worker_count;
// The job the checks run in on the window thread when no worker started.
static CheckJob *here_job;
// Set once the first worker has warmed the chain engine; the others wait
// for it before their first check, as the one worker used to.
static HANDLE engine_warmed;

// The account test, on a thread of its own beside the checks: written by
// the window thread only while none runs.
static struct {
    volatile LONG running;   // set as it is sent, cleared once its outcome is written
    uint32_t number;
    HWND window;
} test_job;
static CheckJob *test_job_block;
static uint32_t last_test_number;
static AccountTestOutcome test_outcome;
static HANDLE test_thread;
static HANDLE test_ready;

static volatile LONG stop_requested;
// Guards the two test numbers below and the test's outcome: held for a
// store or a shutdown call, never longer.
static CRITICAL_SECTION test_lock;
static int lock_made;
// The test the test thread is in (0 between tests), and the last test its
// dialog gave up.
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
    // Tokens go back only when the test renewed them, and only to a dialog
    // that still waits for them.
    EnterCriticalSection(&test_lock);
    outcome->number = test_job.number;
    outcome->sign_in = result->sign_in;
    if (result->sign_in.token_refreshed && test_given_up != test_job.number) {
        memcpy(outcome->refresh_token, result->refresh_token, sizeof outcome->refresh_token);
    } else {
        WipeText(outcome->sign_in.access_token, sizeof outcome->sign_in.access_token);
        WipeText(outcome->refresh_token, sizeof outcome->refresh_token);
    }
    test_in_hand = 0;
    LeaveCriticalSection(&test_lock);
    WipeText(&job->result.sign_in, sizeof job->result.sign_in);
    WipeText(job->result.refresh_token, sizeof job->result.refresh_token);
}

// What the worker does with the kept connection once the window thread is
// done with the result before: the order it was given, else the watch.
static int NextKeptOutcome(CheckWorker *worker)
{
    CheckJob *job = worker->job;
    for (;;) {
        LONG order = InterlockedExchange(&worker->order, KEPT_ORDER_NONE);
        if (order == KEPT_ORDER_LOG_OUT) {
            EndKeptConnection(job, LOGOUT_ANSWER_WAIT_MS);
            return KEPT_DROPPED;
        }
        if (order == KEPT_ORDER_UPDATE)
            return RefreshKeptConnection(job);
        int outcome = WatchKeptConnection(job);
        if (outcome != KEPT_WOKEN || stop_requested)
            return outcome;
    }
}

// Posts the job's result; while the check kept its connection, waits for
// the window thread to be done with each result and posts the next. 0 when
// the program's end stopped it.
static int ServeKeptConnection(CheckWorker *worker, int index)
{
    for (;;) {
        int kept = worker->job->result.connection_kept;
        PostMessageA(message_window, CHECK_DONE_MESSAGE, (WPARAM)index, 0);
        if (!kept)
            return 1;
        WaitForSingleObject(worker->ready, INFINITE);
        if (stop_requested)
            return 0;
        NextKeptOutcome(worker);
        if (stop_requested)
            return 0;
    }
}

static DWORD WINAPI CheckWorkerMain(void *parameter)
{
    int index = (int)(intptr_t)parameter;
    CheckWorker *worker = &workers[index];
    // Before any check: the first check's certificate then costs no more
    // than a later one's. The first check is due a second after start-up.
    if (index == 0) {
        WarmCertificateEngine();
        SetEvent(engine_warmed);
    } else {
        WaitForSingleObject(engine_warmed, INFINITE);
    }
    for (;;) {
        WaitForSingleObject(worker->ready, INFINITE);
        if (stop_requested)
            break;
        RunCheckJob(worker->job);
        if (stop_requested || !ServeKeptConnection(worker, index))
            break;
        Sleep(PAUSE_AFTER_ACCOUNT_MS);
    }
    // At the program's end a kept connection still logs out, briefly.
    if (worker->job->result.connection_kept)
        EndKeptConnection(worker->job, STOP_ANSWER_WAIT_MS);
    return 0;
}

static DWORD WINAPI TestWorkerMain(void *)
{
    for (;;) {
        WaitForSingleObject(test_ready, INFINITE);
        if (stop_requested)
            break;
        RunAccountTest();
        HWND window = test_job.window;
        uint32_t number = test_job.number;
        InterlockedExchange(&test_job.running, 0);
        if (stop_requested)
            break;
        // A window that has closed meanwhile is gone, and the post with it.
        PostMessageA(window, ACCOUNT_TEST_DONE_MESSAGE, number, 0);
    }
    return 0;
}

static CheckJob *ObtainJob(void)
{
    CheckJob *job = (CheckJob *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CheckJob));
    if (job)
        job->socket_slot.socket = CHECK_SOCKET_NONE;
    return job;
}

static void ReleaseJob(CheckJob **job)
{
    if (*job)
        HeapFree(GetProcessHeap(), 0, *job);
    *job = 0;
}

static void CloseEvent(HANDLE *event)
{
    if (*event)
        CloseHandle(*event);
    *event = 0;
}

// Obtains worker index's job and event and starts its thread; 0 when any
// of them could not be had (nothing of it is kept then).
static int StartWorker(int index)
{
    CheckWorker *worker = &workers[index];
    worker->job = ObtainJob();
    worker->ready = CreateEventA(0, FALSE, FALSE, 0);
    worker->wake = CreateEventA(0, FALSE, FALSE, 0);
    // Manual-reset, as WSACreateEvent makes them: WSAEventSelect takes any
    // event object.
    worker->socket_event = CreateEventA(0, TRUE, FALSE, 0);
    worker->busy = worker->kept = worker->logging_out = 0;
    worker->order = KEPT_ORDER_NONE;
    if (worker->job) {
        worker->job->wake_event = worker->wake;
        worker->job->socket_event = worker->socket_event;
    }
    worker->thread = worker->job && worker->ready && worker->wake && worker->socket_event
                         ? CreateThread(0, 0, CheckWorkerMain, (void *)(intptr_t)index, 0, 0)
                         : 0;
    if (!worker->thread) {
        ReleaseJob(&worker->job);
        CloseEvent(&worker->ready);
        CloseEvent(&worker->wake);
        CloseEvent(&worker->socket_event);
        return 0;
    }
    return 1;
}

int StartCheckWorker(void)
{
    stop_requested = 0;
    worker_count = 0;
    here_job = ObtainJob();
    test_job_block = ObtainJob();
    if (!here_job || !test_job_block) {
        ReleaseJob(&here_job);
        ReleaseJob(&test_job_block);
        return 0;
    }
    InitializeCriticalSection(&test_lock);
    lock_made = 1;
    engine_warmed = CreateEventA(0, TRUE, FALSE, 0);
    // A worker that cannot start leaves its accounts to the others.
    while (engine_warmed && worker_count < MAX_CHECK_WORKERS && StartWorker(worker_count))
        worker_count++;
    test_job.running = 0;
    test_ready = CreateEventA(0, FALSE, FALSE, 0);
    test_thread = test_ready ? CreateThread(0, 0, TestWorkerMain, 0, 0, 0) : 0;
    if (!test_thread)
        CloseEvent(&test_ready);
    // Without any worker the cycle runs its checks here, in a job of its own.
    return worker_count > 0;
}

int StopCheckWorker(void)
{
    if (!lock_made)
        return 1;
    InterlockedExchange(&stop_requested, 1);
    // Closing the sockets is what ends a wait in select under Wine; each
    // check then fails at once and leaves its socket to us. A kept
    // connection is woken instead, to log out first.
    HANDLE threads[MAX_CHECK_WORKERS + 1];
    DWORD count = 0;
    int any_kept = 0;
    for (int w = 0; w < worker_count; w++) {
        if (workers[w].kept)
            any_kept = 1;
        else
            GiveUpCheckSocket(workers[w].job);
        SetEvent(workers[w].wake);
        SetEvent(workers[w].ready);
        threads[count++] = workers[w].thread;
    }
    GiveUpCheckSocket(test_job_block);
    if (test_thread) {
        SetEvent(test_ready);
        threads[count++] = test_thread;
    }
    // A first worker that never warmed the engine would hold back the others.
    if (engine_warmed)
        SetEvent(engine_warmed);
    DWORD wait_left = STOP_WAIT_MS;
    if (any_kept && WaitForMultipleObjects(count, threads, TRUE, STOP_LOGOUT_MS) != WAIT_OBJECT_0) {
        // A server slow to answer the logout is left without it.
        for (int w = 0; w < worker_count; w++)
            GiveUpCheckSocket(workers[w].job);
        wait_left = STOP_WAIT_MS - STOP_LOGOUT_MS;
    }
    int ended = count == 0 || WaitForMultipleObjects(count, threads, TRUE, wait_left) == WAIT_OBJECT_0;
    if (ended) {
        for (int w = 0; w < worker_count; w++) {
            CloseHandle(workers[w].thread);
            workers[w].thread = 0;
            CloseEvent(&workers[w].ready);
            CloseEvent(&workers[w].wake);
            CloseEvent(&workers[w].socket_event);
            ReleaseJob(&workers[w].job);
            workers[w].busy = workers[w].kept = workers[w].logging_out = 0;
        }
        worker_count = 0;
        if (test_thread)
            CloseHandle(test_thread);
        test_thread = 0;
        CloseEvent(&test_ready);
        CloseEvent(&engine_warmed);
        DeleteCriticalSection(&test_lock);
        lock_made = 0;
        ReleaseJob(&here_job);
        ReleaseJob(&test_job_block);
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
    if (worker_count == 0)
        return NO_CHECK_WORKER;
    int index = 0;
    while (index < worker_count && workers[index].busy)
        index++;
    if (index == worker_count)
        return CHECK_WORKERS_BUSY;
    CheckWorker *worker = &workers[index];
    ForgetCapabilitiesOfOldSettings();
    BuildCheckJob(worker->job, account_index, &settings->accounts[account_index],
                  &tray_model->account_runtime[account_index].sign_in, ask_reachable, 0,
                  RenewAccessToken);
    // While suspended, a check the user asks for logs out again.
    worker->job->keep_connection = keep_idle_connections && !suspended;
    worker->settings_version = settings_version;
    worker->busy = 1;
    worker->kept = worker->logging_out = 0;
    worker->order = KEPT_ORDER_NONE;
    SetEvent(worker->ready);
    return CHECK_SENT;
}

int RunCheckHere(int account_index, int ask_reachable)
{
    if (!here_job)
        return 0;
    ForgetCapabilitiesOfOldSettings();
    BuildCheckJob(here_job, account_index, &settings->accounts[account_index],
                  &tray_model->account_runtime[account_index].sign_in, ask_reachable, 0,
                  RenewAccessToken);
    RunCheckJob(here_job);
    ApplyCheckResult(&here_job->result);
    return 1;
}

const CheckResult *FinishedCheck(int worker)
{
    return &workers[worker].job->result;
}

uint32_t FinishedCheckSettingsVersion(int worker)
{
    return workers[worker].settings_version;
}

static void OrderWorker(CheckWorker *worker, int order)
{
    if (order == KEPT_ORDER_LOG_OUT) {
        worker->logging_out = 1;
        InterlockedExchange(&worker->order, KEPT_ORDER_LOG_OUT);
    } else {
        // A logout ordered before is not undone.
        InterlockedCompareExchange(&worker->order, order, KEPT_ORDER_NONE);
    }
    SetEvent(worker->wake);
}

void FreeCheckWorker(int worker)
{
    if (worker < 0 || worker >= worker_count)
        return;
    CheckWorker *held = &workers[worker];
    if (!held->job->result.connection_kept) {
        held->busy = held->kept = held->logging_out = 0;
        return;
    }
    // The worker goes on with the connection, knowing what is shown now.
    held->kept = 1;
    if (suspended || held->settings_version != settings_version)
        OrderWorker(held, KEPT_ORDER_LOG_OUT);
    RefreshKnownIds(held->job);
    SetEvent(held->ready);
}

int WorkerHoldsConnection(int worker)
{
    return worker >= 0 && worker < worker_count && workers[worker].kept;
}

int AccountConnectionKept(int account_index)
{
    for (int w = 0; w < worker_count; w++)
        if (workers[w].kept && !workers[w].logging_out && workers[w].job->account_index == account_index)
            return 1;
    return 0;
}

void OrderKeptConnections(int order)
{
    for (int w = 0; w < worker_count; w++)
        if (workers[w].kept && !workers[w].logging_out)
            OrderWorker(&workers[w], order);
}

void EndOutdatedConnections(void)
{
    for (int w = 0; w < worker_count; w++)
        if (workers[w].kept && !workers[w].logging_out && workers[w].settings_version != settings_version)
            OrderWorker(&workers[w], KEPT_ORDER_LOG_OUT);
}

uint32_t SendAccountTest(HWND window, int account_index, const Account *typed,
                         const SignInState *typed_sign_in)
{
    if (!test_thread || account_index < 0 || account_index >= MAX_ACCOUNTS || test_job.running)
        return 0;
    BuildCheckJob(test_job_block, account_index, typed, typed_sign_in, 0, 1, RenewAccessToken);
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
    if (!test_thread || number == 0)
        return;
    EnterCriticalSection(&test_lock);
    test_given_up = number;
    if (test_in_hand == number) {
        // Closing is what ends a wait in recv or select, as at the program's end.
        GiveUpCheckSocket(test_job_block);
    } else if (test_outcome.number == number) {
        WipeText(test_outcome.sign_in.access_token, sizeof test_outcome.sign_in.access_token);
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
