// The socket library and the transport of the POP3 dialogue over a plain
// blocking socket.
#include <winsock2.h>
#include <windows.h>

#include "core/state.h"
#include "mail/check_job.h"
#include "mail/tls_transport.h"
#include "mail/transport.h"
#include "mail/winsock.h"

int StartWinsock(void)
{
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

// A library that cannot be started again fails the checks that follow, as
// no connection.
void RecoverWinsock(void)
{
    if (WSAGetLastError() != WSAEINTR)
        return;
    WSACleanup();
    Sleep(1000);
    StartWinsock();
}

int SocketSend(CheckJob *job, const char *data, uint32_t length)
{
    SOCKET socket = (SOCKET)job->connection.socket;
    while (length > 0) {
        int sent = send(socket, data, (int)length, 0);
        if (sent <= 0)
            return 0;
        data += sent;
        length -= (uint32_t)sent;
    }
    return 1;
}

// The wait is the socket's receive time-out rather than a select before
// every receive: under Wine each socket call is a round trip to its server,
// and one call per piece halves the cost of reading a reply. The time-out is
// set again only when the wait changes.
int SocketReceive(CheckJob *job, char *buffer, uint32_t room, uint32_t wait_ms)
{
    PopConnection *connection = &job->connection;
    SOCKET socket = (SOCKET)connection->socket;
    if (wait_ms == 0)
        return PIECE_TIMEOUT;
    if (connection->socket_wait_ms != wait_ms) {
        DWORD timeout = wait_ms;
        if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout) != 0)
            return PIECE_WAIT_ERROR;
        connection->socket_wait_ms = wait_ms;
    }
    int got = recv(socket, buffer, (int)room, 0);
    if (got == 0)
        return PIECE_CLOSED;
    if (got == SOCKET_ERROR)
        return WSAGetLastError() == WSAETIMEDOUT ? PIECE_TIMEOUT : PIECE_RECEIVE_ERROR;
    return got;
}

int TransportSend(CheckJob *job, const char *data, uint32_t length)
{
    if (job->connection.encrypted)
        return TlsSend(job, data, length);
    return SocketSend(job, data, length);
}

int TransportReceive(CheckJob *job, char *buffer, uint32_t room, uint32_t wait_ms)
{
    if (job->connection.encrypted)
        return TlsReceive(job, buffer, room, wait_ms);
    return SocketReceive(job, buffer, room, wait_ms);
}

// The socket is watched by an event only for the wait, then put back the
// way the rest of the transport uses it: WSAEventSelect makes a socket
// non-blocking, and Microsoft documents that it stays so until the
// selection is cancelled and FIONBIO cleared.
static int WaitSocketReady(CheckJob *job, uint32_t wait_ms)
{
    SOCKET socket = (SOCKET)job->connection.socket;
    HANDLE socket_event = (HANDLE)job->socket_event;
    HANDLE wake = (HANDLE)job->wake_event;
    if (!socket_event)
        return TRANSPORT_WAIT_FAILED;
    WSAResetEvent(socket_event);
    // Bytes already waiting set the event at once.
    if (WSAEventSelect(socket, socket_event, FD_READ | FD_CLOSE) != 0)
        return TRANSPORT_WAIT_FAILED;
    HANDLE events[2] = {socket_event, wake};
    DWORD count = wake ? 2 : 1;
    DWORD waited = WaitForMultipleObjects(count, events, FALSE, wait_ms);
    u_long blocking = 0;
    int restored = WSAEventSelect(socket, 0, 0) == 0 && ioctlsocket(socket, FIONBIO, &blocking) == 0;
    WSAResetEvent(socket_event);
    if (!restored)
        return TRANSPORT_WAIT_FAILED;
    if (waited == WAIT_OBJECT_0)
        return TRANSPORT_READABLE;
    if (waited == WAIT_OBJECT_0 + 1)
        return TRANSPORT_WOKEN;
    if (waited == WAIT_TIMEOUT)
        return TRANSPORT_QUIET;
    return TRANSPORT_WAIT_FAILED;
}

int TransportWaitReady(CheckJob *job, uint32_t wait_ms)
{
    // A wake set meanwhile is answered before any bytes.
    if (job->wake_event && WaitForSingleObject((HANDLE)job->wake_event, 0) == WAIT_OBJECT_0)
        return TRANSPORT_WOKEN;
    if (job->connection.encrypted && TlsHoldsBytes(job))
        return TRANSPORT_READABLE;
    return WaitSocketReady(job, wait_ms);
}

uint32_t TransportTicks(void)
{
    return GetTickCount();
}
