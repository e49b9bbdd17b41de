// The socket library and the transport of the POP3 dialogue over a plain
// blocking socket.
#include <winsock2.h>
#include <windows.h>

#include "core/state.h"
#include "mail/transport.h"
#include "mail/winsock.h"

sockaddr_in server_address = { AF_INET, 0, {}, {} };

void StartWinsock(void)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        MessageBoxA(message_window, "UNABLE TO RUN WINSOCK 1.1 OR LATER!", "Quorvel",
                    MB_OK | MB_ICONINFORMATION);
        PostQuitMessage(0);
    }
}

void RecoverWinsock(void)
{
    if (WSAGetLastError() != WSAEINTR)
        return;
    WSACleanup();
    Sleep(1000);
    StartWinsock();
}

int TransportSend(PopConnection *connection, const char *data, uint32_t length)
{
    SOCKET socket = (SOCKET)connection->socket;
    while (length > 0) {
        int sent = send(socket, data, (int)length, 0);
        if (sent <= 0)
            return 0;
        data += sent;
        length -= (uint32_t)sent;
    }
    return 1;
}

int TransportReceive(PopConnection *connection, char *buffer, uint32_t room, uint32_t wait_ms)
{
    SOCKET socket = (SOCKET)connection->socket;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait = { (long)(wait_ms / 1000), (long)(wait_ms % 1000) * 1000 };
    int ready = select(0, &readable, 0, 0, &wait);
    if (ready == 0)
        return PIECE_TIMEOUT;
    if (ready == SOCKET_ERROR)
        return PIECE_WAIT_ERROR;
    int got = recv(socket, buffer, (int)room, 0);
    if (got == 0)
        return PIECE_CLOSED;
    if (got == SOCKET_ERROR)
        return PIECE_RECEIVE_ERROR;
    return got;
}

uint32_t TransportTicks(void)
{
    return GetTickCount();
}
