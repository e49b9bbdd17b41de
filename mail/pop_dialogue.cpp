#include "mail/pop_dialogue.h"

#include <stdio.h>
#include <string.h>

#include "filter/filter_list.h"
#include "mail/header_scan.h"
#include "mail/message_slots.h"
#include "mail/pop_exchange.h"
#include "mail/uidl_list.h"

static const char TEXT_SCANF_ERROR[] = "scanf error";

int CredentialsSendable(const Account *account)
{
    return strpbrk(account->user, "\r\n") == 0 && strpbrk(account->password, "\r\n") == 0;
}

// Reads the whole list before anything changes: a list cut short by a
// failure or spoilt by a bad line leaves the account's slots as they were.
static int ReadMessageList(PopConnection *connection, int account_index)
{
    const Account *account = &app->accounts[account_index];
    if (!PopExchange(connection, account, "UIDL\r\n", STEP_UIDL, 1))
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
    ApplyListedMessages(account_index, &window);
    return 1;
}

static int FetchHeader(PopConnection *connection, const Account *account, MessageSlot *slot)
{
    char command[TEXT_SIZE];
    snprintf(command, sizeof command, "TOP %u 1\r\n", (unsigned)slot->number);
    if (!PopExchange(connection, account, command, STEP_TOP, 1))
        return 0;

    HeaderScan scan;
    BeginHeaderScan(&scan);
    PopLineResult got;
    while ((got = PopReadLine(connection, account, STEP_TOP)) == POP_LINE) {
        const ReplyReader *reader = &connection->reader;
        ScanHeaderLine(&scan, reader->line, reader->line_length, reader->line_cut);
    }
    if (got == POP_FAILED)
        return 0;

    StoreHeaderFields(&scan, slot);
    if (scan.has_from) {
        ApplySenderFilter(scan.from, slot);
        if (slot->quiet)
            slot->notify = 0;
        else if (slot->visible)
            new_visible_count++;
    }
    slot->fresh = 0;
    return 1;
}

void RunAccountDialogue(PopConnection *connection, int account_index)
{
    const Account *account = &app->accounts[account_index];
    char command[TEXT_SIZE];

    if (account->security == SECURITY_TLS && !TransportStartTls(connection, account))
        return;
    if (!PopExchange(connection, account, 0, STEP_GREETING, 0))
        return;
    if (account->security == SECURITY_STARTTLS) {
        if (!PopExchange(connection, account, "STLS\r\n", STEP_STLS, 0))
            return;
        // Lines that came with the +OK were not sent under TLS and may be
        // someone's forgery of the replies to come.
        ReaderDiscardPending(&connection->reader);
        if (!TransportStartTls(connection, account))
            return;
    }
    snprintf(command, sizeof command, "USER %s\r\n", account->user);
    if (!PopExchange(connection, account, command, STEP_USER, 0))
        return;
    snprintf(command, sizeof command, "PASS %s\r\n", account->password);
    int accepted = PopExchange(connection, account, command, STEP_PASS, 0);
    WipeText(command, sizeof command);
    if (!accepted)
        return;
    if (!ReadMessageList(connection, account_index))
        return;

    // A message the server will not give the header of (unreadable, or
    // deleted since the list) stays without it until the next check; the
    // others are still read. Only a broken connection ends the check here.
    int read = 0;
    int refused = 0;
    const char *refusal = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        if (!slot->fresh || !slot->present || slot->account != account_index)
            continue;
        if (FetchHeader(connection, account, slot)) {
            read++;
            continue;
        }
        if (!connection->refused)
            return;
        refused++;
        refusal = last_error;
        last_error = 0;
    }
    if (refused > 0 && read == 0)
        last_error = refusal;
}
