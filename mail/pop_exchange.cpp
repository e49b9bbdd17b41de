#include "mail/pop_exchange.h"

#include <string.h>

static void SetConnectionFailure(CheckJob *job, const char *format)
{
    SetJobFailure(job, format, job->account.server);
}

void SetStepFailure(CheckJob *job, int step)
{
    const Account *account = &job->account;
    switch (step) {
    case STEP_GREETING:
        SetJobFailure(job, "Unable to connect POP3 TCP/IP service on %s", account->server);
        break;
    case STEP_USER:
    case STEP_CAPA:
    case STEP_AUTH:
        SetJobFailure(job, "Unable to login POP3 account: %s at %s", account->user, account->server);
        break;
    case STEP_PASS:
        SetJobFailure(job, "Password denied: %s at %s", account->user, account->server);
        break;
    case STEP_UIDL:
        SetJobFailure(job, "Unable to get email list: %s@%s", account->user, account->server);
        break;
    case STEP_STLS:
        SetSecurityFailure(job, SECURE_STLS_REFUSED);
        break;
    default:
        SetJobFailure(job, "Unable to read email header: %s@%s", account->user, account->server);
        break;
    }
}

void SetSignInExpired(CheckJob *job)
{
    SetJobFailure(job, "Sign in to %s again in Account Setup", job->account.user);
}

void SetPasswordNeeded(CheckJob *job, int kept_unopened)
{
    SetJobFailure(job,
                  kept_unopened ? "Enter the password of %s again in Account Setup"
                                : "Enter the password of %s in Account Setup",
                  job->account.user);
}

void SetPlainSignInRefused(CheckJob *job)
{
    SetJobFailure(job, "Signing in needs an encrypted connection to %s", job->account.server);
}

void SetSecurityFailure(CheckJob *job, SecurityFailure failure)
{
    static const char *const formats[] = {
        "TLS handshake failed with %s",
        "Untrusted certificate from %s",
        "Certificate name does not match %s",
        "Expired certificate from %s",
        "STLS refused by %s",
        "Revoked certificate from %s",
    };
    SetJobFailure(job, formats[failure], job->account.server);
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
        // Letters a to z are folded to upper case, so "[in-use]" matches too. The test after the
        // loop wants the whole code followed by ']' or '/', which keeps "[IN-USED]" from counting
        // as busy.
        while (busy[i] && code[i] && (code[i] >= 'a' && code[i] <= 'z' ? code[i] - 32 : code[i]) == busy[i])
            i++;
        // A code may carry further levels of its own: [SYS/TEMP/...].
        if (!busy[i] && (code[i] == ']' || code[i] == '/'))
            return 1;
    }
    return 0;
}

void SetBusyFailure(CheckJob *job)
{
    SetJobFailure(job, "%s@%s is busy; Quorvel tries again at the next check", job->account.user,
                  job->account.server);
    job->result.mailbox_busy = 1;
}

static uint64_t ReplyByteLimit(int step, int multi_line)
{
    if (!multi_line)
        return STATUS_REPLY_BYTE_LIMIT;
    if (step == STEP_UIDL)
        return LIST_REPLY_BYTE_LIMIT;
    // The header's limit is the dialogue's to apply: what follows the header
    // is read through whatever its length, within the reply's time.
    if (step == STEP_TOP)
        return TOP_REPLY_BYTE_LIMIT;
    return HEADER_REPLY_BYTE_LIMIT;
}

void PopConnectionBegin(CheckJob *job, uintptr_t socket)
{
    PopConnection *connection = &job->connection;
    connection->socket = socket;
    connection->reply_started = 0;
    connection->check_started = TransportTicks();
    connection->socket_wait_ms = 0;
    connection->encrypted = 0;
    connection->refused = 0;
    ReaderReset(&connection->reader, job->receive_buffer, RECEIVE_LIMIT);
}

// Takes the next piece of the reply into the reader. Each wait is bounded by
// the receive time-out, the whole reply by the reply time limit and the
// whole check by the check time limit, so a server that trickles bytes, or
// answers each reply just in time, cannot hold the account's check for long.
static int ReceiveMore(CheckJob *job, int step)
{
    PopConnection *connection = &job->connection;
    const CheckLimits *limits = &job->limits;
    uint32_t receive_timeout_ms = limits->receive_timeout_ms;
    uint32_t reply_time_limit_ms = limits->reply_time_limit_ms;
    uint32_t check_time_limit_ms = limits->check_time_limit_ms;
    uint32_t now = TransportTicks();
    uint32_t check_spent = now - connection->check_started;
    if (check_spent >= check_time_limit_ms) {
        job->timed_out = 1;
        SetConnectionFailure(job, "TIME-OUT on %s ");
        return 0;
    }
    uint32_t check_left = check_time_limit_ms - check_spent;
    uint32_t spent = now - connection->reply_started;
    if (spent >= reply_time_limit_ms) {
        job->timed_out = 1;
        SetStepFailure(job, step);
        return 0;
    }
    uint32_t left = reply_time_limit_ms - spent;
    uint32_t wait = receive_timeout_ms < left ? receive_timeout_ms : left;
    int check_bound = check_left < wait;
    if (check_bound)
        wait = check_left;

    uint32_t room;
    char *space = ReaderSpace(&connection->reader, &room);
    int got = TransportReceive(job, space, room, wait);
    if (got > 0) {
        ReaderReceived(&connection->reader, (uint32_t)got);
        return 1;
    }
    switch (got) {
    case PIECE_TIMEOUT:
        job->timed_out = 1;
        if (wait < receive_timeout_ms && !check_bound)
            SetStepFailure(job, step);
        else
            SetConnectionFailure(job, "TIME-OUT on %s ");
        break;
    case PIECE_CLOSED:
        SetConnectionFailure(job, "Disconnected: %s ");
        break;
    default:
        SetConnectionFailure(job, "SOCKET error on %s ");
        break;
    }
    return 0;
}

// The next line or the end of the reply; 0 after a failure.
static int TakeLine(CheckJob *job, int step)
{
    PopConnection *connection = &job->connection;
    for (;;) {
        switch (ReaderNextLine(&connection->reader)) {
        case READER_LINE:
            return POP_LINE;
        case READER_END:
            return POP_END;
        case READER_OVERSIZE:
            SetStepFailure(job, step);
            return POP_FAILED;
        case READER_MORE:
            if (!ReceiveMore(job, step))
                return POP_FAILED;
            break;
        }
    }
}

void PopSend(CheckJob *job, const char *commands)
{
    TransportSend(job, commands, (uint32_t)strlen(commands));
}

PopReply PopReadReply(CheckJob *job, int step, int multi_line)
{
    PopConnection *connection = &job->connection;
    job->step = step;
    connection->reply_started = TransportTicks();
    connection->refused = 0;
    ReaderBeginReply(&connection->reader, multi_line, ReplyByteLimit(step, multi_line));
    if (TakeLine(job, step) != POP_LINE)
        return REPLY_FAILED;
    if (connection->reader.line[0] != '+') {
        connection->refused = connection->reader.line[0] == '-';
        job->out_of_step |= !connection->refused;
        return REPLY_NEGATIVE;
    }
    if (multi_line)
        return REPLY_POSITIVE;
    // The reply counts only once its line has ended; the drain of a cut
    // status line belongs to it too.
    return TakeLine(job, step) == POP_END ? REPLY_POSITIVE : REPLY_FAILED;
}

int PopExchange(CheckJob *job, const char *command, int step, int multi_line)
{
    if (command)
        PopSend(job, command);
    PopReply reply = PopReadReply(job, step, multi_line);
    if (reply == REPLY_NEGATIVE) {
        if ((step == STEP_USER || step == STEP_PASS) && BusyResponseCode(job->connection.reader.line))
            SetBusyFailure(job);
        else
            SetStepFailure(job, step);
    }
    return reply == REPLY_POSITIVE;
}

int PopExchangeStatus(CheckJob *job, const char *command, int step, char *status, size_t size)
{
    PopConnection *connection = &job->connection;
    job->step = step;
    if (command)
        PopSend(job, command);
    connection->reply_started = TransportTicks();
    ReaderBeginReply(&connection->reader, 0, STATUS_REPLY_BYTE_LIMIT);
    if (TakeLine(job, step) != POP_LINE)
        return 0;
    CopyText(status, size, connection->reader.line);
    return TakeLine(job, step) == POP_END;
}

PopLineResult PopReadLine(CheckJob *job, int step)
{
    return (PopLineResult)TakeLine(job, step);
}
