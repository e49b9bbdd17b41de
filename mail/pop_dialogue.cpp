#include "mail/pop_dialogue.h"

#include <stdio.h>
#include <string.h>

#include "mail/bearer_dialogue.h"
#include "mail/capabilities.h"
#include "mail/check_result.h"
#include "mail/header_scan.h"
#include "mail/pop_exchange.h"
#include "mail/uidl_list.h"

static const char TEXT_SCANF_ERROR[] = "scanf error";

int CredentialsSendable(const Account *account)
{
    return strpbrk(account->user, "\r\n") == 0 && strpbrk(account->password, "\r\n") == 0;
}

// Asks the server what it offers, once per run of the program; a server
// that does not know CAPA offers nothing beyond the basic commands.
static int AskCapabilities(CheckJob *job)
{
    ServerCapabilities *capabilities = &job->capabilities;
    if (capabilities->known)
        return 1;
    PopSend(job, "CAPA\r\n");
    PopReply reply = PopReadReply(job, STEP_CAPA, 1);
    if (reply == REPLY_FAILED)
        return 0;
    BeginCapabilities(capabilities);
    PopLineResult got;
    while ((got = PopReadLine(job, STEP_CAPA)) == POP_LINE)
        if (reply == REPLY_POSITIVE)
            AddCapabilityLine(capabilities, job->connection.reader.line);
    // A cut answer is forgotten with the rest of the failed dialogue.
    return got != POP_FAILED;
}

// Reads the whole list before anything is noted: a list cut short by a
// failure or spoilt by a bad line leaves no list in the result, and the
// account's slots stay as they were. With send clear, UIDL went out with
// the login.
static int ReadMessageList(CheckJob *job, int send)
{
    if (!PopExchange(job, send ? "UIDL\r\n" : 0, STEP_UIDL, 1))
        return 0;

    ListWindow window;
    BeginListWindow(&window, job->listed, job->share);
    PopLineResult got;
    while ((got = PopReadLine(job, STEP_UIDL)) == POP_LINE) {
        if (!AddListLine(&window, job->connection.reader.line)) {
            SetJobFailure(job, "%s", TEXT_SCANF_ERROR);
            return 0;
        }
    }
    if (got == POP_FAILED)
        return 0;
    NoteListedWindow(&job->result, &window);
    return 1;
}

static void FormatTop(char *command, size_t size, const ListedMessage *listed)
{
    snprintf(command, size, "TOP %u 1\r\n", (unsigned)listed->number);
}

// Reads the reply to the listed message's TOP, sending it first when send
// is set, and notes the header in the result.
static int FetchHeader(CheckJob *job, const ListedMessage *listed, int send)
{
    PopConnection *connection = &job->connection;
    char command[TEXT_SIZE];
    FormatTop(command, sizeof command, listed);
    if (!PopExchange(job, send ? command : 0, STEP_TOP, 1)) {
        // The replies that follow a refusal are read on: the rest of a cut
        // status line goes with it.
        if (connection->refused && PopReadLine(job, STEP_TOP) != POP_END)
            connection->refused = 0;
        return 0;
    }

    // TOP n 1 brings the body's first line too, which may be any length: it
    // is read through and dropped, and only the header counts against the
    // header's limit. The rest of a header over it is read through and
    // dropped as well: the message is listed with what the kept part gives,
    // and is not asked for again at every check.
    HeaderScan *scan = NextFetchedHeader(&job->result, listed);
    int oversized = 0;
    PopLineResult got;
    while ((got = PopReadLine(job, STEP_TOP)) == POP_LINE) {
        const ReplyReader *reader = &connection->reader;
        if (scan->ended || oversized)
            continue;
        if (reader->reply_bytes > HEADER_REPLY_BYTE_LIMIT)
            oversized = 1;
        else
            ScanHeaderLine(scan, reader->line, reader->line_length, reader->line_cut);
    }
    if (got == POP_FAILED)
        return 0;
    KeepFetchedHeader(&job->result);
    return 1;
}

// USER, PASS and UIDL in one write when the server takes commands ahead of
// their replies (never USER and PASS alone: the write would wait on the
// server's delayed acknowledgement). A refusal is read in order as in the
// lock-step dialogue, and what was sent after it is never read.
static int LogInAndList(CheckJob *job, int pipelined)
{
    const Account *account = &job->account;
    char commands[3 * TEXT_SIZE];
    if (!pipelined) {
        snprintf(commands, sizeof commands, "USER %s\r\n", account->user);
        if (!PopExchange(job, commands, STEP_USER, 0))
            return 0;
        snprintf(commands, sizeof commands, "PASS %s\r\n", account->password);
        int accepted = PopExchange(job, commands, STEP_PASS, 0);
        WipeText(commands, sizeof commands);
        return accepted && ReadMessageList(job, 1);
    }
    snprintf(commands, sizeof commands, "USER %s\r\nPASS %s\r\nUIDL\r\n", account->user,
             account->password);
    job->in_pipeline = 1;
    PopSend(job, commands);
    WipeText(commands, sizeof commands);
    int listed = PopExchange(job, 0, STEP_USER, 0) && PopExchange(job, 0, STEP_PASS, 0) &&
                 ReadMessageList(job, 0);
    job->in_pipeline = !listed;
    return listed;
}

enum { TOP_BATCH_BYTES = 1024 };

// Sends the TOPs of wanted[from..] that fit one batch in one write; the
// index after the last one sent. A batch is small beside any socket buffer,
// so the write never waits on a server that is busy writing its replies.
static uint32_t SendTopBatch(CheckJob *job, const ListedMessage *const *wanted, uint32_t from,
                             uint32_t count)
{
    char batch[TOP_BATCH_BYTES];
    size_t used = 0;
    uint32_t limit = job->limits.top_batch_commands > 0 ? job->limits.top_batch_commands : 1;
    uint32_t next = from;
    while (next < count && next - from < limit) {
        char command[TEXT_SIZE];
        FormatTop(command, sizeof command, wanted[next]);
        size_t length = strlen(command);
        if (used + length >= sizeof batch)
            break;
        memcpy(batch + used, command, length);
        used += length;
        next++;
    }
    batch[used] = '\0';
    PopSend(job, batch);
    return next;
}

// Headers of the listed messages whose header the window thread does not
// have, in list order. Pipelined, at most two batches are out at a time:
// the server works on the second while the first's replies are read, and
// the next batch goes out as soon as the first is read whole.
static int FetchNewHeaders(CheckJob *job, int pipelined)
{
    const ListedMessage *wanted[MAX_MESSAGES];
    uint32_t count = ListedNotKnown(job, wanted);
    // A message the server will not give the header of (unreadable, or
    // deleted since the list) stays without it until the next check; the
    // others are still read. Only a broken connection ends the check here.
    uint32_t read = 0;
    uint32_t refused = 0;
    char refusal[TEXT_SIZE] = "";
    uint32_t sent = 0;
    uint32_t batch_ends[2];
    int batches_out = 0;
    job->in_pipeline = pipelined && count > 0;
    for (uint32_t done = 0; done < count; done++) {
        if (pipelined) {
            while (batches_out < 2 && sent < count) {
                sent = SendTopBatch(job, wanted, sent, count);
                batch_ends[batches_out++] = sent;
            }
        }
        if (FetchHeader(job, wanted[done], !pipelined)) {
            read++;
        } else {
            if (!job->connection.refused)
                return 0;
            refused++;
            CopyText(refusal, sizeof refusal, job->result.error_text);
            job->result.failed = 0;
            job->result.error_text[0] = '\0';
        }
        if (pipelined && done + 1 == batch_ends[0]) {
            batch_ends[0] = batch_ends[1];
            batches_out--;
        }
    }
    job->in_pipeline = 0;
    if (refused > 0 && read == 0) {
        SetJobFailure(job, "%s", refusal);
        return 0;
    }
    return 1;
}

static int RunDialogue(CheckJob *job)
{
    const Account *account = &job->account;

    // A bearer token is as good as a password to whoever reads it.
    if (account->sign_in != SIGN_IN_PASSWORD && account->security == SECURITY_NONE) {
        SetPlainSignInRefused(job);
        return 0;
    }
    if (account->security == SECURITY_TLS && !TransportStartTls(job))
        return 0;
    if (!PopExchange(job, 0, STEP_GREETING, 0))
        return 0;
    if (account->security == SECURITY_STARTTLS) {
        if (!PopExchange(job, "STLS\r\n", STEP_STLS, 0))
            return 0;
        // Lines that came with the +OK were not sent under TLS and may be
        // someone's forgery of the replies to come.
        ReaderDiscardPending(&job->connection.reader);
        if (!TransportStartTls(job))
            return 0;
    }
    if (!AskCapabilities(job))
        return 0;
    int pipelined = (job->capabilities.flags & CAPABILITY_PIPELINING) != 0 &&
                    !job->capabilities.lock_step;
    if (account->sign_in != SIGN_IN_PASSWORD) {
        // AUTH goes lock-step: a refusal's challenge must be answered before
        // anything else is sent.
        return BearerLogin(job) && ReadMessageList(job, 1) && FetchNewHeaders(job, pipelined);
    }
    return LogInAndList(job, pipelined) && FetchNewHeaders(job, pipelined);
}

int RunAccountDialogue(CheckJob *job)
{
    if (RunDialogue(job))
        return 1;
    // A pipelined session that ran out of time, or met a reply that fits no
    // command, while commands written ahead were still unanswered: the
    // server (or something in front of it, such as a proxy that passes on
    // one command per read) does not take commands ahead. Lock-step works
    // with every server.
    if (job->in_pipeline && (job->timed_out || job->out_of_step))
        job->capabilities.lock_step = 1;
    // The server may have changed since it was asked.
    job->capabilities.known = 0;
    return 0;
}
