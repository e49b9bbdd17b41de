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

uint32_t TransportTicks(void)
{
    return GetTickCount();
}
