#include <winsock2.h>
#include <windows.h>

#include "mail/check_job.h"
#include "mail/check_socket.h"

// Guards every job's socket slot: held for a store or a close, never longer.
static SRWLOCK slot_lock = SRWLOCK_INIT;

void PublishCheckSocket(CheckJob *job, uintptr_t socket)
{
    AcquireSRWLockExclusive(&slot_lock);
    job->socket_slot.socket = socket;
    // A job given up gets no further than this connection.
    if (job->socket_slot.given_up && socket != CHECK_SOCKET_NONE) {
        closesocket((SOCKET)socket);
        job->socket_slot.socket = CHECK_SOCKET_NONE;
    }
    ReleaseSRWLockExclusive(&slot_lock);
}

int TakeBackCheckSocket(CheckJob *job)
{
    AcquireSRWLockExclusive(&slot_lock);
    int ours = job->socket_slot.socket != CHECK_SOCKET_NONE;
    job->socket_slot.socket = CHECK_SOCKET_NONE;
    ReleaseSRWLockExclusive(&slot_lock);
    return ours;
}

void GiveUpCheckSocket(CheckJob *job)
{
    AcquireSRWLockExclusive(&slot_lock);
    job->socket_slot.given_up = 1;
    if (job->socket_slot.socket != CHECK_SOCKET_NONE)
        closesocket((SOCKET)job->socket_slot.socket);
    job->socket_slot.socket = CHECK_SOCKET_NONE;
    ReleaseSRWLockExclusive(&slot_lock);
}
