// One request-and-reply step of a POP3 dialogue.
#pragma once

#include "core/state.h"
#include "mail/check_job.h"
#include "mail/transport.h"

enum PopStep {
    STEP_GREETING = 1,
    STEP_USER = 2,
    STEP_PASS = 3,
    STEP_UIDL = 4,
    STEP_TOP = 5,
    STEP_STLS = 6,
    STEP_CAPA = 7,
    STEP_AUTH = 8
};

// What went wrong in securing a connection; each has its own failure text.
enum SecurityFailure {
    SECURE_HANDSHAKE_FAILED,
    SECURE_UNTRUSTED,
    SECURE_NAME_MISMATCH,
    SECURE_EXPIRED,
    SECURE_STLS_REFUSED,
    SECURE_REVOKED
};

enum PopReply {
    REPLY_FAILED = 0,    // nothing usable came; the result's error_text says why
    REPLY_POSITIVE = 1,
    REPLY_NEGATIVE = 2   // the status line did not begin with "+"; no failure text yet
};

enum PopLineResult {
    POP_FAILED = 0,
    POP_LINE = 1,
    POP_END = 2
};

// Opens the job's connection over socket, reading into the job's buffer.
void PopConnectionBegin(CheckJob *job, uintptr_t socket);

// Sends command (none for the greeting) and reads the status line. For a
// one-line reply the whole reply has been read on success; for a multi-line
// one its lines follow through PopReadLine. On failure the job's result
// holds the reason.
int PopExchange(CheckJob *job, const char *command, int step, int multi_line);
// Hands commands (one or several, in one write) to the connection.
void PopSend(CheckJob *job, const char *commands);
// Reads the status line of the next reply, as PopExchange does after sending.
// A positive one-line reply has been read whole.
PopReply PopReadReply(CheckJob *job, int step, int multi_line);
// Like PopExchange for a one-line reply, but leaves judging the status line
// to the caller: 1 with a copy of it in status (cut to size); 0 when the
// connection failed, with the failure text set.
int PopExchangeStatus(CheckJob *job, const char *command, int step, char *status, size_t size);
// The next line of a multi-line reply, in job->connection.reader.line.
PopLineResult PopReadLine(CheckJob *job, int step);

// Formats a failure of the step's kind into the result.
void SetStepFailure(CheckJob *job, int step);
// "Sign in to <user> again in Account Setup".
void SetSignInExpired(CheckJob *job);
// "Enter the password of <user> again in Account Setup" when the stored one
// could not be opened (kept_unopened), else "... of <user> in Account Setup".
void SetPasswordNeeded(CheckJob *job, int kept_unopened);
// "Signing in needs an encrypted connection to <server>".
void SetPlainSignInRefused(CheckJob *job);
// Whether a -ERR status line carries a response code that means "not now".
int BusyResponseCode(const char *line);
// Formats the failure of a login the server could not take just now into
// the result and marks the mailbox busy.
void SetBusyFailure(CheckJob *job);
// Formats a failure to secure the connection into the result.
void SetSecurityFailure(CheckJob *job, SecurityFailure failure);
