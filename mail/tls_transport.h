// TLS through SChannel over the connected socket of a POP3 dialogue. Each
// check job holds its own session (CheckJob's tls_session storage);
// TransportStartTls (mail/transport.h) begins it.
#pragma once

#include <stdint.h>

struct CheckJob;

// Encrypt and send, or receive and decrypt, with the results of
// TransportSend and TransportReceive.
int TlsSend(CheckJob *job, const char *data, uint32_t length);
int TlsReceive(CheckJob *job, char *buffer, uint32_t room, uint32_t wait_ms);
// Whether records already received hold plaintext (or a failure) for the
// next receive, without waiting: the socket may have nothing more to say.
int TlsHoldsBytes(CheckJob *job);
// Sends close_notify when a session is up and releases its handles; does
// nothing for a plain connection.
void TlsEnd(CheckJob *job);
