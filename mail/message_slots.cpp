#include "mail/message_slots.h"

#include <stdio.h>
#include <string.h>

int SameId(const char *uidl, uint64_t uidl_hash, const char *id, uint64_t id_hash)
{
    return uidl_hash == id_hash && strncmp(uidl, id, UIDL_SIZE) == 0;
}

int FindMessageSlot(int free_search, int account, const char *id, uint64_t id_hash)
{
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        if (free_search) {
            // Both tests matter: ApplyListedMessages clears present on slots that still hold an
            // id, and those must not be handed out as free.
            if (!slot->present && slot->uidl[0] == '\0')
                return i;
        } else if (slot->account == account && slot->uidl[0] != '\0' &&
                   SameId(slot->uidl, slot->uidl_hash, id, id_hash)) {
            return i;
        }
    }
    return SLOT_NONE;
}

void ReleaseSlot(MessageSlot *slot)
{
    slot->uidl[0] = '\0';
    slot->present = 0;
    slot->fresh = 0;
    slot->notify = 0;
    slot->announce = 0;
}

static int AccountActive(int account)
{
    return account >= 0 && account < MAX_ACCOUNTS && settings->accounts[account].active;
}

void ReleaseInactiveSlots(void)
{
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].uidl[0] != '\0' && !AccountActive(message_table[i].account))
            ReleaseSlot(&message_table[i]);
}

uint32_t AccountShare(void)
{
    uint32_t active = 0;
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (settings->accounts[a].active)
            active++;
    return MAX_MESSAGES / (active ? active : 1);
}

static int Listed(const ListWindow *window, const MessageSlot *slot)
{
    for (uint32_t position = 0; position < window->count; position++) {
        const ListedMessage *listed = ListedAt(window, position);
        if (SameId(listed->uidl, listed->uidl_hash, slot->uidl, slot->uidl_hash))
            return 1;
    }
    return 0;
}

void ReleaseSlotsAboveShare(void)
{
    uint32_t share = AccountShare();
    for (int account = 0; account < MAX_ACCOUNTS; account++) {
        if (!settings->accounts[account].active)
            continue;
        for (;;) {
            uint32_t held = 0;
            int oldest = SLOT_NONE;
            for (int i = 0; i < MAX_MESSAGES; i++) {
                const MessageSlot *slot = &message_table[i];
                if (slot->uidl[0] == '\0' || slot->account != account)
                    continue;
                held++;
                if (oldest == SLOT_NONE || slot->number < message_table[oldest].number)
                    oldest = i;
            }
            if (held <= share)
                break;
            ReleaseSlot(&message_table[oldest]);
        }
    }
}

static void FillSlot(MessageSlot *slot, int account, const ListedMessage *listed, int quiet)
{
    CopyText(slot->uidl, sizeof slot->uidl, listed->uidl);
    slot->uidl_hash = listed->uidl_hash;
    slot->account = account;
    slot->number = listed->number;
    slot->sender[0] = '\0';
    slot->summary[0] = '\0';
    slot->from_key[0] = '\0';
    slot->present = 1;
    slot->visible = 1;
    slot->fresh = 1;
    slot->notify = 0;
    slot->announce = 0;
    slot->quiet = quiet;
}

void ApplyListedMessages(int account, const ListWindow *window)
{
    // Room first: slots of accounts no longer checked, and of this account's
    // messages that are deleted or have fallen out of its share.
    ReleaseInactiveSlots();
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        if (slot->uidl[0] != '\0' && slot->account == account && !Listed(window, slot))
            ReleaseSlot(slot);
    }

    int newest_known = -1;
    for (uint32_t position = 0; position < window->count; position++) {
        const ListedMessage *listed = ListedAt(window, position);
        if (FindMessageSlot(0, account, listed->uidl, listed->uidl_hash) != SLOT_NONE)
            newest_known = (int)position;
    }

    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].account == account)
            message_table[i].present = 0;

    AccountRuntime *owner = &tray_model->account_runtime[account];
    for (uint32_t position = 0; position < window->count; position++) {
        const ListedMessage *listed = ListedAt(window, position);
        int index = FindMessageSlot(0, account, listed->uidl, listed->uidl_hash);
        if (index == SLOT_NONE) {
            index = FindMessageSlot(1, 0, 0, 0);
            if (index == SLOT_NONE)
                continue;  // no room: the message stays untracked
            // Mail listed below the newest known message is older mail that
            // came into view, not news.
            int quiet = (int)position < newest_known;
            FillSlot(&message_table[index], account, listed, quiet);
            if (!quiet)
                owner->has_new_mail = 1;
        }
        message_table[index].present = 1;
        message_table[index].number = listed->number;
    }
}

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether id has the form "uidvalidity.uid" with another uidvalidity than
// the one whose prefix ("uidvalidity.") is given. Compared as text, so that
// no number of any length can overflow.
static int OfAnotherValidity(const char *id, const char *prefix, size_t prefix_length)
{
    size_t at = 0;
    while (at < UIDL_SIZE && IsDigit(id[at]))
        at++;
    if (at == 0 || at >= UIDL_SIZE - 1 || id[at] != '.' || !IsDigit(id[at + 1]))
        return 0;
    for (size_t uid = at + 1; uid < UIDL_SIZE && id[uid] != '\0'; uid++)
        if (!IsDigit(id[uid]))
            return 0;
    return at + 1 != prefix_length || strncmp(id, prefix, prefix_length) != 0;
}

int KnowsAnotherValidity(int account, uint64_t uidvalidity)
{
    char prefix[24];
    int length = snprintf(prefix, sizeof prefix, "%llu.", (unsigned long long)uidvalidity);
    if (length <= 0 || (size_t)length >= sizeof prefix)
        return 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        if (slot->account == account && slot->uidl[0] != '\0' &&
            OfAnotherValidity(slot->uidl, prefix, (size_t)length))
            return 1;
    }
    uint32_t remembered = tray_model->remembered_count[account];
    for (uint32_t r = 0; r < remembered && r < MAX_MESSAGES; r++)
        if (OfAnotherValidity(tray_model->remembered[account][r].uidl, prefix, (size_t)length))
            return 1;
    return 0;
}

void QuietenFreshSlots(int account)
{
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        if (slot->account == account && slot->present && slot->fresh)
            slot->quiet = 1;
    }
    tray_model->account_runtime[account].has_new_mail = 0;
}
