// TLS through SChannel over the connected socket of a POP3 dialogue. One
// session exists at a time (the program checks one account at a time), in
// static storage; TransportStartTls (mail/transport.h) begins it.
#pragma once

#include <stdint.h>

struct PopConnection;

// Encrypt and send, or receive and decrypt, with the results of
// TransportSend and TransportReceive.
int TlsSend(PopConnection *connection, const char *data, uint32_t length);
int TlsReceive(PopConnection *connection, char *buffer, uint32_t room, uint32_t wait_ms);
// Sends close_notify when a session is up and releases its handles; does
// nothing for a plain connection.
void TlsEnd(PopConnection *connection);
