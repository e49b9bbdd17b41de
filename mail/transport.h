// The seam under the POP3 dialogue: everything that moves bytes or reads the
// clock. The Winsock build implements it over a connected socket; an
// encrypted transport goes in here without touching the dialogue.
#pragma once

#include <stdint.h>

#include "mail/reply_reader.h"

enum PieceResult {
    PIECE_CLOSED = 0,         // the peer closed the connection
    PIECE_TIMEOUT = -1,       // nothing arrived within the wait
    PIECE_WAIT_ERROR = -2,    // the wait itself failed
    PIECE_RECEIVE_ERROR = -3  // receiving failed
};

struct PopConnection {
    uintptr_t socket;
    ReplyReader reader;
    uint32_t reply_started;   // TransportTicks() when the current reply began
    uint32_t check_started;   // TransportTicks() when the connection's check began
    uint32_t socket_wait_ms;  // the receive time-out the socket holds now
    int32_t encrypted;        // TLS carries the dialogue from here on
    int32_t refused;          // the last exchange ended in the server's "-ERR"
};

struct CheckJob;

// Each call works on the job's connection (job->connection).
// Hands the whole of data to the connection; the result is not examined by
// the dialogue, since a broken connection shows in the receive that follows.
int TransportSend(CheckJob *job, const char *data, uint32_t length);
// Waits at most wait_ms for bytes and takes up to room of them: the count
// taken, or a PieceResult.
int TransportReceive(CheckJob *job, char *buffer, uint32_t room, uint32_t wait_ms);
// Runs the TLS handshake over the connection, in the job's own TLS session,
// and checks the server's certificate against the account's server; from
// then on send and receive go through TLS. 0 with the failure text set when
// anything is wrong.
int TransportStartTls(CheckJob *job);
// Milliseconds of a monotonic clock.
uint32_t TransportTicks(void);

enum TransportReadiness {
    TRANSPORT_WAIT_FAILED = -1,
    TRANSPORT_QUIET = 0,      // wait_ms passed
    TRANSPORT_READABLE = 1,   // bytes or the close can be received
    TRANSPORT_WOKEN = 2       // the job's wake event was set
};
// Waits at most wait_ms, taking no byte, for the connection to have bytes
// (bytes TLS holds already count at once) or to close, or for the job's
// wake event: a TransportReadiness. Nothing runs while nothing happens.
int TransportWaitReady(CheckJob *job, uint32_t wait_ms);
