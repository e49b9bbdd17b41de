#include "mail/check_result.h"

#include <string.h>

#include "mail/filter_list.h"
#include "mail/message_slots.h"
#include "mail/seen_messages.h"

thread_local CheckResult *check_result;

void BeginCheckResult(CheckResult *result, int account)
{
    result->account = account;
    result->list_read = 0;
    result->listed_count = 0;
    result->listed_total = 0;
    result->header_count = 0;
    result->failed = 0;
    result->no_connection = 0;
    result->mailbox_busy = 0;
    result->error_text[0] = '\0';
}

void NoteListedWindow(const ListWindow *window)
{
    if (!check_result)
        return;
    uint32_t count = window->count < (uint32_t)MAX_MESSAGES ? window->count : (uint32_t)MAX_MESSAGES;
    for (uint32_t position = 0; position < count; position++)
        check_result->listed[position] = *ListedAt(window, position);
    check_result->listed_count = count;
    check_result->listed_total = window->total;
    check_result->list_read = 1;
}

void NoteFetchedHeader(const MessageSlot *slot, const HeaderScan *scan)
{
    if (!check_result || check_result->header_count >= MAX_MESSAGES)
        return;
    FetchedHeader *fetched = &check_result->headers[check_result->header_count++];
    memcpy(fetched->uidl, slot->uidl, sizeof fetched->uidl);
    fetched->uidl_hash = slot->uidl_hash;
    fetched->scan = *scan;
}

void NoteCheckOutcome(void)
{
    if (!check_result)
        return;
    check_result->failed = last_error != 0;
    check_result->no_connection = no_connection;
    check_result->mailbox_busy = mailbox_busy;
    CopyText(check_result->error_text, sizeof check_result->error_text, last_error ? last_error : "");
    const Account *account = &app->accounts[check_result->account];
    memcpy(check_result->access_token, account->access_token, sizeof check_result->access_token);
    memcpy(check_result->refresh_token, account->refresh_token, sizeof check_result->refresh_token);
    check_result->token_expiry = account->token_expiry;
    check_result->token_lifetime_ms = account->token_lifetime_ms;
    check_result->token_refreshed = account->token_refreshed;
    check_result->sign_in_refused = account->sign_in_refused;
}

void ApplyHeaderScan(const HeaderScan *scan, MessageSlot *slot)
{
    StoreHeaderFields(scan, slot);
    if (scan->has_from) {
        ApplySenderFilter(scan->from, slot);
        if (slot->quiet)
            slot->notify = 0;
        else if (slot->visible) {
            new_visible_count++;
            slot->announce = 1;
        }
    }
    slot->fresh = 0;
}

void ApplyCheckResult(const CheckResult *result)
{
    int account = result->account;
    app->accounts[account].has_new_mail = 0;
    if (result->list_read) {
        ListWindow window;
        BeginListWindow(&window, (ListedMessage *)result->listed, MAX_MESSAGES);
        window.count = result->listed_count;
        window.next = result->listed_count % MAX_MESSAGES;
        ApplyListedMessages(account, &window);
        NoteListedMessages(account, &window);
    }
    for (uint32_t h = 0; h < result->header_count; h++) {
        const FetchedHeader *fetched = &result->headers[h];
        int index = FindMessageSlot(0, account, fetched->uidl, fetched->uidl_hash);
        if (index == SLOT_NONE)
            continue;
        MessageSlot *slot = &message_table[index];
        if (slot->present && slot->fresh)
            ApplyHeaderScan(&fetched->scan, slot);
    }
    Account *owner = &app->accounts[account];
    memcpy(owner->access_token, result->access_token, sizeof owner->access_token);
    memcpy(owner->refresh_token, result->refresh_token, sizeof owner->refresh_token);
    owner->token_expiry = result->token_expiry;
    owner->token_lifetime_ms = result->token_lifetime_ms;
    owner->token_refreshed = result->token_refreshed;
    owner->sign_in_refused = result->sign_in_refused;
    WipeText((void *)result->access_token, sizeof result->access_token);
    WipeText((void *)result->refresh_token, sizeof result->refresh_token);
    if (result->failed) {
        CopyText(app->error_text, sizeof app->error_text, result->error_text);
        last_error = app->error_text;
    }
    if (result->no_connection)
        no_connection = 1;
    if (result->mailbox_busy)
        mailbox_busy = 1;
}
