#include "mail/check_result.h"

#include <string.h>

#include "mail/filter_list.h"
#include "mail/message_slots.h"
#include "mail/seen_messages.h"

void BeginCheckResult(CheckResult *result, int account)
{
    result->account = account;
    result->list_read = 0;
    result->uidvalidity = 0;
    result->listed_count = 0;
    result->listed_total = 0;
    result->header_count = 0;
    result->failed = 0;
    result->no_connection = 0;
    result->mailbox_busy = 0;
    result->error_text[0] = '\0';
    result->connection_kept = 0;
    result->connection_ended = 0;
}

void NoteListedWindow(CheckResult *result, const ListWindow *window)
{
    uint32_t count = window->count < (uint32_t)MAX_MESSAGES ? window->count : (uint32_t)MAX_MESSAGES;
    for (uint32_t position = 0; position < count; position++)
        result->listed[position] = *ListedAt(window, position);
    result->listed_count = count;
    result->listed_total = window->total;
    result->list_read = 1;
}

HeaderScan *NextFetchedHeader(CheckResult *result, const ListedMessage *listed)
{
    // Each listed message is fetched once at most: the room always suffices.
    uint32_t next = result->header_count < (uint32_t)MAX_MESSAGES ? result->header_count
                                                                  : (uint32_t)MAX_MESSAGES - 1;
    FetchedHeader *fetched = &result->headers[next];
    memcpy(fetched->uidl, listed->uidl, sizeof fetched->uidl);
    fetched->uidl_hash = listed->uidl_hash;
    BeginHeaderScan(&fetched->scan);
    return &fetched->scan;
}

void KeepFetchedHeader(CheckResult *result)
{
    if (result->header_count < MAX_MESSAGES)
        result->header_count++;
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

static void ListWindowOf(const CheckResult *result, ListWindow *window)
{
    BeginListWindow(window, (ListedMessage *)result->listed, MAX_MESSAGES);
    window->count = result->listed_count;
    window->next = result->listed_count % MAX_MESSAGES;
    window->total = result->listed_total;
}

static int Renumbered(const CheckResult *result)
{
    return result->uidvalidity != 0 && KnowsAnotherValidity(result->account, result->uidvalidity);
}

void ApplyCheckResult(const CheckResult *result)
{
    int account = result->account;
    tray_model->account_runtime[account].has_new_mail = 0;
    if (result->list_read) {
        // Ids of another UIDVALIDITY name nothing any more: what is unread
        // now is taken in as it stands, not announced again.
        int renumbered = Renumbered(result);
        if (renumbered)
            tray_model->remembered_count[account] = 0;
        ListWindow window;
        ListWindowOf(result, &window);
        ApplyListedMessages(account, &window);
        NoteListedMessages(account, &window);
        if (renumbered)
            QuietenFreshSlots(account);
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
    Account *owner = &settings->accounts[account];
    memcpy(owner->refresh_token, result->refresh_token, sizeof owner->refresh_token);
    tray_model->account_runtime[account].sign_in = result->sign_in;
    WipeText((void *)&result->sign_in, sizeof result->sign_in);
    WipeText((void *)result->refresh_token, sizeof result->refresh_token);
    server_capabilities[account] = result->capabilities;
    if (result->failed) {
        CopyText(tray_model->error_text, sizeof tray_model->error_text, result->error_text);
        last_error = tray_model->error_text;
    }
    if (result->no_connection)
        no_connection = 1;
    if (result->mailbox_busy)
        mailbox_busy = 1;
}

// What ApplyListedMessages and NoteListedMessages would make of one listed
// message, worked out without touching the table.
struct ListedFate {
    int32_t tracked;
    int32_t fresh;
    int32_t quiet;
};

static int SlotOfAccount(int account, const ListedMessage *listed)
{
    return FindMessageSlot(0, account, listed->uidl, listed->uidl_hash);
}

// The slots free once the account's list is applied: the free ones, those of
// accounts not checked, and the account's own that the list no longer names.
static uint32_t RoomAfterList(int account, const CheckResult *result)
{
    uint32_t room = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        if (slot->uidl[0] == '\0') {
            room += !slot->present;
            continue;
        }
        int other = slot->account;
        if (other != account) {
            room += other < 0 || other >= MAX_ACCOUNTS || !settings->accounts[other].active;
            continue;
        }
        int listed = 0;
        for (uint32_t p = 0; p < result->listed_count && !listed; p++)
            listed = SameId(result->listed[p].uidl, result->listed[p].uidl_hash, slot->uidl,
                            slot->uidl_hash);
        room += !listed;
    }
    return room;
}

static int Remembered(int account, const ListedMessage *listed)
{
    for (uint32_t r = 0; r < tray_model->remembered_count[account]; r++)
        if (SameId(tray_model->remembered[account][r].uidl, tray_model->remembered[account][r].uidl_hash,
                   listed->uidl, listed->uidl_hash))
            return 1;
    return 0;
}

uint32_t CountNewMessages(const CheckResult *result)
{
    int account = result->account;
    if (!result->list_read || Renumbered(result))
        return 0;
    uint32_t count = result->listed_count;
    ListedFate fate[MAX_MESSAGES];
    int newest_known = -1;
    for (uint32_t p = 0; p < count; p++)
        if (SlotOfAccount(account, &result->listed[p]) != SLOT_NONE)
            newest_known = (int)p;
    uint32_t room = RoomAfterList(account, result);
    for (uint32_t p = 0; p < count; p++) {
        int index = SlotOfAccount(account, &result->listed[p]);
        if (index != SLOT_NONE) {
            fate[p].tracked = 1;
            fate[p].fresh = message_table[index].fresh;
            fate[p].quiet = message_table[index].quiet;
        } else {
            fate[p].tracked = room > 0;
            room -= room > 0;
            fate[p].fresh = 1;
            fate[p].quiet = (int)p < newest_known;
        }
    }
    // Mail remembered from the last run, and what is listed below it, is no news.
    if (tray_model->remembered_count[account]) {
        int newest_recalled = -1;
        for (uint32_t p = 0; p < count; p++) {
            if (fate[p].tracked && fate[p].fresh && Remembered(account, &result->listed[p])) {
                fate[p].quiet = 1;
                newest_recalled = (int)p;
            }
        }
        for (int p = 0; p < newest_recalled; p++)
            if (fate[p].tracked && fate[p].fresh)
                fate[p].quiet = 1;
    }
    uint32_t news = 0;
    for (uint32_t p = 0; p < count; p++)
        news += fate[p].tracked && fate[p].fresh && !fate[p].quiet;
    return news;
}
