#include "mail/pop_exchange.h"

#include <stdio.h>
#include <string.h>

static void SetConnectionFailure(const char *format, const Account *account)
{
    snprintf(app->error_text, sizeof app->error_text, format, account->server);
    last_error = app->error_text;
}

void SetStepFailure(const Account *account, int step)
{
    char *text = app->error_text;
    size_t size = sizeof app->error_text;
    switch (step) {
    case STEP_GREETING:
        snprintf(text, size, "Unable to connect POP3 TCP/IP service on %s", account->server);
        break;
    case STEP_USER:
    case STEP_CAPA:
    case STEP_AUTH:
        snprintf(text, size, "Unable to login POP3 account: %s at %s", account->user, account->server);
        break;
    case STEP_PASS:
        snprintf(text, size, "Password denied: %s at %s", account->user, account->server);
        break;
    case STEP_UIDL:
        snprintf(text, size, "Unable to get email list: %s@%s", account->user, account->server);
        break;
    case STEP_STLS:
        SetSecurityFailure(account, SECURE_STLS_REFUSED);
        return;
    default:
        snprintf(text, size, "Unable to read email header: %s@%s", account->user, account->server);
        break;
    }
    last_error = text;
}

void SetSignInExpired(const Account *account)
{
    snprintf(app->error_text, sizeof app->error_text, "Sign in to %s again in Account Setup",
             account->user);
    last_error = app->error_text;
}

void SetPasswordNeeded(const Account *account, int kept_unopened)
{
    snprintf(app->error_text, sizeof app->error_text,
             kept_unopened ? "Enter the password of %s again in Account Setup"
                           : "Enter the password of %s in Account Setup",
             account->user);
    last_error = app->error_text;
}

void SetPlainSignInRefused(const Account *account)
{
    snprintf(app->error_text, sizeof app->error_text,
             "Signing in needs an encrypted connection to %s", account->server);
    last_error = app->error_text;
}

void SetSecurityFailure(const Account *account, SecurityFailure failure)
{
    static const char *const formats[] = {
        "TLS handshake failed with %s",
        "Untrusted certificate from %s",
        "Certificate name does not match %s",
        "Expired certificate from %s",
        "STLS refused by %s",
        "Revoked certificate from %s",
    };
    snprintf(app->error_text, sizeof app->error_text, formats[failure], account->server);
    last_error = app->error_text;
}

// "-ERR [CODE] ...": codes of RFC 2449 and RFC 3206 that say the mailbox
// cannot be used just now (another session holds it, logins come too
// often, the server is short of something), not that the login was wrong.
int BusyResponseCode(const char *line)
{
    static const char *const codes[] = {"IN-USE", "LOGIN-DELAY", "SYS/TEMP"};
    if (strncmp(line, "-ERR [", 6) != 0)
        return 0;
    const char *code = line + 6;
    for (const char *busy : codes) {
        size_t i = 0;
        while (busy[i] && code[i] && (code[i] >= 'a' && code[i] <= 'z' ? code[i] - 32 : code[i]) == busy[i])
            i++;
        // A code may carry further levels of its own: [SYS/TEMP/...].
        if (!busy[i] && (code[i] == ']' || code[i] == '/'))
            return 1;
    }
    return 0;
}

void SetBusyFailure(const Account *account)
{
    snprintf(app->error_text, sizeof app->error_text,
             "%s@%s is busy; Quorvel tries again at the next check", account->user,
             account->server);
    last_error = app->error_text;
    mailbox_busy = 1;
}

static uint64_t ReplyByteLimit(int step, int multi_line)
{
    if (!multi_line)
        return STATUS_REPLY_BYTE_LIMIT;
    return step == STEP_UIDL ? LIST_REPLY_BYTE_LIMIT : HEADER_REPLY_BYTE_LIMIT;
}

void PopConnectionBegin(PopConnection *connection, uintptr_t socket)
{
    connection->socket = socket;
    connection->reply_started = 0;
    connection->check_started = TransportTicks();
    connection->socket_wait_ms = 0;
    connection->encrypted = 0;
    connection->refused = 0;
    ReaderReset(&connection->reader, receive_buffer, RECEIVE_LIMIT);
}

// Takes the next piece of the reply into the reader. Each wait is bounded by
// receive_timeout_ms, the whole reply by reply_time_limit_ms and the whole
// check by check_time_limit_ms, so a server that trickles bytes, or answers
// each reply just in time, cannot hold the account's check for long.
static int ReceiveMore(PopConnection *connection, const Account *account, int step)
{
    uint32_t now = TransportTicks();
    uint32_t check_spent = now - connection->check_started;
    if (check_spent >= check_time_limit_ms) {
        SetConnectionFailure("TIME-OUT on %s ", account);
        return 0;
    }
    uint32_t check_left = check_time_limit_ms - check_spent;
    uint32_t spent = now - connection->reply_started;
    if (spent >= reply_time_limit_ms) {
        SetStepFailure(account, step);
        return 0;
    }
    uint32_t left = reply_time_limit_ms - spent;
    uint32_t wait = receive_timeout_ms < left ? receive_timeout_ms : left;
    int check_bound = check_left < wait;
    if (check_bound)
        wait = check_left;

    uint32_t room;
    char *space = ReaderSpace(&connection->reader, &room);
    int got = TransportReceive(connection, space, room, wait);
    if (got > 0) {
        ReaderReceived(&connection->reader, (uint32_t)got);
        return 1;
    }
    switch (got) {
    case PIECE_TIMEOUT:
        if (wait < receive_timeout_ms && !check_bound)
            SetStepFailure(account, step);
        else
            SetConnectionFailure("TIME-OUT on %s ", account);
        break;
    case PIECE_CLOSED:
        SetConnectionFailure("Disconnected: %s ", account);
        break;
    default:
        SetConnectionFailure("SOCKET error on %s ", account);
        break;
    }
    return 0;
}

// The next line or the end of the reply; 0 after a failure.
static int TakeLine(PopConnection *connection, const Account *account, int step)
{
    for (;;) {
        switch (ReaderNextLine(&connection->reader)) {
        case READER_LINE:
            return POP_LINE;
        case READER_END:
            return POP_END;
        case READER_OVERSIZE:
            SetStepFailure(account, step);
            return POP_FAILED;
        case READER_MORE:
            if (!ReceiveMore(connection, account, step))
                return POP_FAILED;
            break;
        }
    }
}

void PopSend(PopConnection *connection, const char *commands)
{
    TransportSend(connection, commands, (uint32_t)strlen(commands));
}

PopReply PopReadReply(PopConnection *connection, const Account *account, int step, int multi_line)
{
    check_busy = step;
    connection->reply_started = TransportTicks();
    connection->refused = 0;
    ReaderBeginReply(&connection->reader, multi_line, ReplyByteLimit(step, multi_line));
    if (TakeLine(connection, account, step) != POP_LINE)
        return REPLY_FAILED;
    if (connection->reader.line[0] != '+') {
        connection->refused = connection->reader.line[0] == '-';
        return REPLY_NEGATIVE;
    }
    if (multi_line)
        return REPLY_POSITIVE;
    // The reply counts only once its line has ended; the drain of a cut
    // status line belongs to it too.
    return TakeLine(connection, account, step) == POP_END ? REPLY_POSITIVE : REPLY_FAILED;
}

int PopExchange(PopConnection *connection, const Account *account, const char *command,
                int step, int multi_line)
{
    if (command)
        PopSend(connection, command);
    PopReply reply = PopReadReply(connection, account, step, multi_line);
    if (reply == REPLY_NEGATIVE) {
        if ((step == STEP_USER || step == STEP_PASS) && BusyResponseCode(connection->reader.line))
            SetBusyFailure(account);
        else
            SetStepFailure(account, step);
    }
    return reply == REPLY_POSITIVE;
}

int PopExchangeStatus(PopConnection *connection, const Account *account, const char *command,
                      int step, char *status, size_t size)
{
    check_busy = step;
    if (command)
        PopSend(connection, command);
    connection->reply_started = TransportTicks();
    ReaderBeginReply(&connection->reader, 0, STATUS_REPLY_BYTE_LIMIT);
    if (TakeLine(connection, account, step) != POP_LINE)
        return 0;
    CopyText(status, size, connection->reader.line);
    return TakeLine(connection, account, step) == POP_END;
}

PopLineResult PopReadLine(PopConnection *connection, const Account *account, int step)
{
    return (PopLineResult)TakeLine(connection, account, step);
}
