#include "mail/pop_dialogue.h"

#include <stdio.h>
#include <string.h>

#include "mail/bearer_dialogue.h"
#include "mail/capabilities.h"
#include "mail/check_result.h"
#include "mail/header_scan.h"
#include "mail/message_slots.h"
#include "mail/pop_exchange.h"
#include "mail/seen_messages.h"
#include "mail/uidl_list.h"

static const char TEXT_SCANF_ERROR[] = "scanf error";

int CredentialsSendable(const Account *account)
{
    return strpbrk(account->user, "\r\n") == 0 && strpbrk(account->password, "\r\n") == 0;
}

// Asks the server what it offers, once per run of the program; a server
// that does not know CAPA offers nothing beyond the basic commands.
static int AskCapabilities(PopConnection *connection, int account_index)
{
    ServerCapabilities *capabilities = &server_capabilities[account_index];
    if (capabilities->known)
        return 1;
    const Account *account = &app->accounts[account_index];
    PopSend(connection, "CAPA\r\n");
    PopReply reply = PopReadReply(connection, account, STEP_CAPA, 1);
    if (reply == REPLY_FAILED)
        return 0;
    BeginCapabilities(capabilities);
    PopLineResult got;
    while ((got = PopReadLine(connection, account, STEP_CAPA)) == POP_LINE)
        if (reply == REPLY_POSITIVE)
            AddCapabilityLine(capabilities, connection->reader.line);
    // A cut answer is forgotten with the rest of the failed dialogue.
    return got != POP_FAILED;
}

// Reads the whole list before anything changes: a list cut short by a
// failure or spoilt by a bad line leaves the account's slots as they were.
// With send clear, UIDL went out with the login.
static int ReadMessageList(PopConnection *connection, int account_index, int send)
{
    const Account *account = &app->accounts[account_index];
    if (!PopExchange(connection, account, send ? "UIDL\r\n" : 0, STEP_UIDL, 1))
        return 0;

    ListWindow window;
    BeginListWindow(&window, listed_messages, AccountShare());
    PopLineResult got;
    while ((got = PopReadLine(connection, account, STEP_UIDL)) == POP_LINE) {
        if (!AddListLine(&window, connection->reader.line)) {
            last_error = TEXT_SCANF_ERROR;
            return 0;
        }
    }
    if (got == POP_FAILED)
        return 0;
    NoteListedWindow(&window);
    ApplyListedMessages(account_index, &window);
    NoteListedMessages(account_index, &window);
    return 1;
}

static void FormatTop(char *command, size_t size, const MessageSlot *slot)
{
    snprintf(command, size, "TOP %u 1\r\n", (unsigned)slot->number);
}

// Reads the reply to the slot's TOP, sending it first when send is set.
static int FetchHeader(PopConnection *connection, const Account *account, MessageSlot *slot,
                       int send)
{
    char command[TEXT_SIZE];
    FormatTop(command, sizeof command, slot);
    if (!PopExchange(connection, account, send ? command : 0, STEP_TOP, 1)) {
        // The replies that follow a refusal are read on: the rest of a cut
        // status line goes with it.
        if (connection->refused && PopReadLine(connection, account, STEP_TOP) != POP_END)
            connection->refused = 0;
        return 0;
    }

    HeaderScan scan;
    BeginHeaderScan(&scan);
    PopLineResult got;
    while ((got = PopReadLine(connection, account, STEP_TOP)) == POP_LINE) {
        const ReplyReader *reader = &connection->reader;
        ScanHeaderLine(&scan, reader->line, reader->line_length, reader->line_cut);
    }
    if (got == POP_FAILED)
        return 0;
    NoteFetchedHeader(slot, &scan);
    ApplyHeaderScan(&scan, slot);
    return 1;
}

// USER, PASS and UIDL in one write when the server takes commands ahead of
// their replies (never USER and PASS alone: the write would wait on the
// server's delayed acknowledgement). A refusal is read in order as in the
// lock-step dialogue, and what was sent after it is never read.
static int LogInAndList(PopConnection *connection, int account_index, int pipelined)
{
    const Account *account = &app->accounts[account_index];
    char commands[3 * TEXT_SIZE];
    if (!pipelined) {
        snprintf(commands, sizeof commands, "USER %s\r\n", account->user);
        if (!PopExchange(connection, account, commands, STEP_USER, 0))
            return 0;
        snprintf(commands, sizeof commands, "PASS %s\r\n", account->password);
        int accepted = PopExchange(connection, account, commands, STEP_PASS, 0);
        WipeText(commands, sizeof commands);
        return accepted && ReadMessageList(connection, account_index, 1);
    }
    snprintf(commands, sizeof commands, "USER %s\r\nPASS %s\r\nUIDL\r\n", account->user,
             account->password);
    PopSend(connection, commands);
    WipeText(commands, sizeof commands);
    return PopExchange(connection, account, 0, STEP_USER, 0) &&
           PopExchange(connection, account, 0, STEP_PASS, 0) &&
           ReadMessageList(connection, account_index, 0);
}

enum { TOP_BATCH_BYTES = 1024 };

// Sends the TOPs of wanted[from..] that fit one batch in one write; the
// index after the last one sent. A batch is small beside any socket buffer,
// so the write never waits on a server that is busy writing its replies.
static uint32_t SendTopBatch(PopConnection *connection, const int *wanted, uint32_t from,
                             uint32_t count)
{
    char batch[TOP_BATCH_BYTES];
    size_t used = 0;
    uint32_t limit = top_batch_commands > 0 ? top_batch_commands : 1;
    uint32_t next = from;
    while (next < count && next - from < limit) {
        char command[TEXT_SIZE];
        FormatTop(command, sizeof command, &message_table[wanted[next]]);
        size_t length = strlen(command);
        if (used + length >= sizeof batch)
            break;
        memcpy(batch + used, command, length);
        used += length;
        next++;
    }
    batch[used] = '\0';
    PopSend(connection, batch);
    return next;
}

// Headers of new messages in slot order. Pipelined, at most two batches are
// out at a time: the server works on the second while the first's replies
// are read, and the next batch goes out as soon as the first is read whole.
static int FetchNewHeaders(PopConnection *connection, int account_index, int pipelined)
{
    const Account *account = &app->accounts[account_index];
    int wanted[MAX_MESSAGES];
    uint32_t count = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        if (slot->fresh && slot->present && slot->account == account_index)
            wanted[count++] = i;
    }
    // A message the server will not give the header of (unreadable, or
    // deleted since the list) stays without it until the next check; the
    // others are still read. Only a broken connection ends the check here.
    uint32_t read = 0;
    uint32_t refused = 0;
    const char *refusal = 0;
    uint32_t sent = 0;
    uint32_t batch_ends[2];
    int batches_out = 0;
    for (uint32_t done = 0; done < count; done++) {
        if (pipelined) {
            while (batches_out < 2 && sent < count) {
                sent = SendTopBatch(connection, wanted, sent, count);
                batch_ends[batches_out++] = sent;
            }
        }
        if (FetchHeader(connection, account, &message_table[wanted[done]], !pipelined)) {
            read++;
        } else {
            if (!connection->refused)
                return 0;
            refused++;
            refusal = last_error;
            last_error = 0;
        }
        if (pipelined && done + 1 == batch_ends[0]) {
            batch_ends[0] = batch_ends[1];
            batches_out--;
        }
    }
    if (refused > 0 && read == 0) {
        last_error = refusal;
        return 0;
    }
    return 1;
}

static int RunDialogue(PopConnection *connection, int account_index)
{
    const Account *account = &app->accounts[account_index];

    // A bearer token is as good as a password to whoever reads it.
    if (account->sign_in != SIGN_IN_PASSWORD && account->security == SECURITY_NONE) {
        SetPlainSignInRefused(account);
        return 0;
    }
    if (account->security == SECURITY_TLS && !TransportStartTls(connection, account))
        return 0;
    if (!PopExchange(connection, account, 0, STEP_GREETING, 0))
        return 0;
    if (account->security == SECURITY_STARTTLS) {
        if (!PopExchange(connection, account, "STLS\r\n", STEP_STLS, 0))
            return 0;
        // Lines that came with the +OK were not sent under TLS and may be
        // someone's forgery of the replies to come.
        ReaderDiscardPending(&connection->reader);
        if (!TransportStartTls(connection, account))
            return 0;
    }
    if (!AskCapabilities(connection, account_index))
        return 0;
    int pipelined = (server_capabilities[account_index].flags & CAPABILITY_PIPELINING) != 0;
    if (account->sign_in != SIGN_IN_PASSWORD) {
        // AUTH goes lock-step: a refusal's challenge must be answered before
        // anything else is sent.
        return BearerLogin(connection, account_index) &&
               ReadMessageList(connection, account_index, 1) &&
               FetchNewHeaders(connection, account_index, pipelined);
    }
    return LogInAndList(connection, account_index, pipelined) &&
           FetchNewHeaders(connection, account_index, pipelined);
}

int RunAccountDialogue(PopConnection *connection, int account_index)
{
    if (RunDialogue(connection, account_index))
        return 1;
    // The server may have changed since it was asked.
    server_capabilities[account_index].known = 0;
    return 0;
}
