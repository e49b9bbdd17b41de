// The socket library and the plain socket under the transport.
#pragma once

// 0 when the library cannot be had; the program's frame tells the user.
int StartWinsock(void);
// Starts the library afresh after a call it interrupted.
void RecoverWinsock(void);

#include <stdint.h>

struct CheckJob;

// The plain socket under the transport, also under TLS: the whole of data
// sent (0 when the socket failed), and a receive that waits at most wait_ms
// with the PieceResult codes of TransportReceive.
int SocketSend(CheckJob *job, const char *data, uint32_t length);
int SocketReceive(CheckJob *job, char *buffer, uint32_t room, uint32_t wait_ms);
