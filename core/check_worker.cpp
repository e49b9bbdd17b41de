/*
 * Runs account checks on a second thread, one job at a time. SendCheckJob copies the state into
 * the worker's blocks and sets an event; the worker checks the account, fills worker_result and
 * posts CHECK_DONE_MESSAGE. The blocks and the job have no lock: they belong to the worker from
 * the event until that message, and to the window thread otherwise. Only the socket is shared
 * during a check, so that StopCheckWorker can close it.
 */
#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "core/check_cycle.h"
#include "core/check_worker.h"
#include "core/state.h"
#include "mail/account_check.h"
#include "mail/check_result.h"

enum { PAUSE_AFTER_ACCOUNT_MS = 200, STOP_WAIT_MS = 1000 };

// The job, written by the window thread only while the worker waits for one.
static struct {
    int account;
    int ask_reachable;
    uint32_t settings_version;
} job;

static HANDLE worker_thread;
static HANDLE job_ready;
static volatile LONG stop_requested;
// Guards check_socket only: held for a store or a shutdown call, never longer.
static CRITICAL_SECTION socket_lock;
static SOCKET check_socket = INVALID_SOCKET;

void PublishCheckSocket(uintptr_t socket)
{
    // Without a worker no other thread could close the socket, and the lock may not exist.
    if (!worker_thread)
        return;
    EnterCriticalSection(&socket_lock);
    check_socket = (SOCKET)socket;
    LeaveCriticalSection(&socket_lock);
}

// 1 when the caller still owns the socket and has to close it, 0 when StopCheckWorker already did.
// Closing it twice could hit a handle reused since.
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
    // A skipped account still goes through NoteCheckOutcome, with the status just cleared.
    if (!job.ask_reachable || ServerReachable(app->accounts[job.account].server))
        CheckAccount(job.account);
    NoteCheckOutcome();
    check_result = 0;
}

static DWORD WINAPI CheckWorkerMain(void *)
{
    // These pointers are thread_local, so the checking code called from here works on the worker's
    // copies.
    app = worker_app;
    message_table = worker_table;
    filter_list = worker_filter;
    listed_messages = worker_listed;
    for (;;) {
        WaitForSingleObject(job_ready, INFINITE);
        if (stop_requested)
            break;
        RunJob();
        if (stop_requested)
            break;
        PostMessageA(message_window, CHECK_DONE_MESSAGE, 0, 0);
        // A job sent during this pause is not lost: the auto-reset event stays set until the next
        // wait.
        Sleep(PAUSE_AFTER_ACCOUNT_MS);
    }
    return 0;
}

int StartCheckWorker(void)
{
    InitializeCriticalSection(&socket_lock);
    stop_requested = 0;
    job_ready = CreateEventA(0, FALSE, FALSE, 0);
    worker_thread = job_ready ? CreateThread(0, 0, CheckWorkerMain, 0, 0, 0) : 0;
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
    // Wakes a worker that is waiting for a job, so that it sees stop_requested.
    SetEvent(job_ready);
    int ended = WaitForSingleObject(worker_thread, STOP_WAIT_MS) == WAIT_OBJECT_0;
    // After a timeout the thread may still use the lock and the event, so they are kept.
    if (ended) {
        CloseHandle(worker_thread);
        CloseHandle(job_ready);
        DeleteCriticalSection(&socket_lock);
        worker_thread = 0;
        job_ready = 0;
    }
    return ended;
}

// Call only when no job is in flight, since the copies overwrite what the worker reads.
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

// ServeCheckCycle compares this with settings_version and discards a result whose settings changed
// during the check.
uint32_t FinishedCheckSettingsVersion(void)
{
    return job.settings_version;
}
