#include "mail/seen_messages.h"

#include <stdio.h>
#include <string.h>

#include "mail/message_slots.h"

// An id the stored form can hold: no blank, control or TAB to end it early.
static int StorableId(const char *id, size_t length)
{
    // An id of UIDL_SIZE characters would leave no room for its NUL.
    if (length == 0 || length >= UIDL_SIZE)
        return 0;
    // The unsigned cast lets bytes above 0x7F pass; as negative chars they would compare below the
    // blank.
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)id[i] <= ' ' || id[i] == 0x7F)
            return 0;
    return 1;
}

static void MakeOwner(int account, char *owner, size_t size)
{
    const Account *a = &settings->accounts[account];
    snprintf(owner, size, "%s\t%s", a->server, a->user);
}

// The flag of an entry: hidden, still to announce, or shown.
static char EntryFlag(int hidden, int due, int long_id)
{
    char flag = hidden ? 'H' : due ? 'D' : 'V';
    return long_id ? (char)(flag - 'A' + 'a') : flag;
}

static void AppendEntry(char *text, size_t size, int hidden, int due, const char *id, uint64_t id_hash)
{
    size_t used = strnlen(text, size);
    char entry[UIDL_SIZE + 20];
    if (id_hash)
        snprintf(entry, sizeof entry, "%c%016llx%s\t", EntryFlag(hidden, due, 1),
                 (unsigned long long)id_hash, id);
    else
        snprintf(entry, sizeof entry, "%c%s\t", EntryFlag(hidden, due, 0), id);
    size_t length = strlen(entry);
    // Whole entries only: a cut one would be a different id.
    if (used + length + 1 > size)
        return;
    memcpy(text + used, entry, length + 1);
}

// Stops at the first character that is no hex digit, the ending NUL too.
static int ReadHash(const char *digits, uint64_t *hash)
{
    uint64_t value = 0;
    for (int i = 0; i < 16; i++) {
        int digit = HexDigitValue(digits[i]);
        if (digit < 0)
            return 0;
        value = value << 4 | (uint64_t)digit;
    }
    *hash = value;
    // A hash of 0 stands for an id without one, which AppendEntry writes under a capital flag, so
    // 16 zeros are refused as damage.
    return value != 0;
}

void FormatSeenMessages(int account, char *text, size_t size)
{
    if (size == 0)
        return;
    text[0] = '\0';
    const char *owner = tray_model->seen_owner[account];
    if (owner[0] == '\0')
        return;
    snprintf(text, size, "%s\n", owner);
    uint32_t count = tray_model->remembered_count[account];
    if (count) {
        for (uint32_t r = 0; r < count && r < MAX_MESSAGES; r++)
            AppendEntry(text, size, tray_model->remembered[account][r].hidden,
                        tray_model->remembered[account][r].due, tray_model->remembered[account][r].uidl,
                        tray_model->remembered[account][r].uidl_hash);
        return;
    }
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        // A message still waiting for its header was never announced.
        if (slot->account != account || !slot->present || slot->fresh)
            continue;
        // A VIP notice not opened yet (the user was busy) is still due.
        if (StorableId(slot->uidl, strnlen(slot->uidl, UIDL_SIZE)))
            AppendEntry(text, size, !slot->visible, slot->visible && slot->notify, slot->uidl,
                        slot->uidl_hash);
    }
}

int ParseSeenMessages(int account, const char *text)
{
    tray_model->remembered_count[account] = 0;
    char owner[SERVER_SIZE + USER_SIZE];
    MakeOwner(account, owner, sizeof owner);
    size_t owner_length = strlen(owner);
    if (strncmp(text, owner, owner_length) != 0 || text[owner_length] != '\n')
        return 0;

    const char *place = text + owner_length + 1;
    uint32_t count = 0;
    RememberedMessage *remembered = tray_model->remembered[account];
    while (*place) {
        if (!strchr("VHDvhd", *place) || count == MAX_MESSAGES)
            return 0;
        const char *id = place + 1;
        uint64_t id_hash = 0;
        char flag = *place >= 'a' ? (char)(*place - 'a' + 'A') : *place;
        if (flag != *place) {
            if (!ReadHash(id, &id_hash))
                return 0;
            id += 16;
        }
        const char *end = strchr(id, '\t');
        if (!end || !StorableId(id, (size_t)(end - id)))
            return 0;
        remembered[count].hidden = flag == 'H';
        remembered[count].due = flag == 'D';
        remembered[count].uidl_hash = id_hash;
        CopyTextN(remembered[count].uidl, UIDL_SIZE, id, (size_t)(end - id));
        count++;
        place = end + 1;
    }
    tray_model->remembered_count[account] = count;
    CopyText(tray_model->seen_owner[account], sizeof tray_model->seen_owner[account], owner);
    return 1;
}

static const RememberedMessage *FindRemembered(int account, const ListedMessage *listed)
{
    for (uint32_t r = 0; r < tray_model->remembered_count[account]; r++)
        if (SameId(tray_model->remembered[account][r].uidl, tray_model->remembered[account][r].uidl_hash,
                   listed->uidl, listed->uidl_hash))
            return &tray_model->remembered[account][r];
    return 0;
}

void NoteListedMessages(int account, const ListWindow *window)
{
    if (tray_model->remembered_count[account]) {
        int newest_recalled = -1;
        for (uint32_t position = 0; position < window->count; position++) {
            const ListedMessage *listed = ListedAt(window, position);
            int index = FindMessageSlot(0, account, listed->uidl, listed->uidl_hash);
            if (index == SLOT_NONE || !message_table[index].fresh)
                continue;
            const RememberedMessage *known = FindRemembered(account, listed);
            if (!known)
                continue;
            // One still to announce is news once more; it is not older mail.
            message_table[index].quiet = !known->due;
            message_table[index].visible = !known->hidden;
            newest_recalled = (int)position;
        }
        // Mail listed below a recalled message is older mail come into view,
        // as below a tracked one.
        for (int position = 0; position < newest_recalled; position++) {
            const ListedMessage *older = ListedAt(window, (uint32_t)position);
            int index = FindMessageSlot(0, account, older->uidl, older->uidl_hash);
            const RememberedMessage *known = FindRemembered(account, older);
            if (index != SLOT_NONE && message_table[index].fresh && !(known && known->due))
                message_table[index].quiet = 1;
        }
        AccountRuntime *owner = &tray_model->account_runtime[account];
        owner->has_new_mail = 0;
        for (int i = 0; i < MAX_MESSAGES; i++) {
            const MessageSlot *slot = &message_table[i];
            if (slot->account == account && slot->present && slot->fresh && !slot->quiet)
                owner->has_new_mail = 1;
        }
        tray_model->remembered_count[account] = 0;
    }
    MakeOwner(account, tray_model->seen_owner[account], sizeof tray_model->seen_owner[account]);
}

uint32_t SeenTextHash(const char *text)
{
    uint32_t hash = 2166136261u;
    // The product wraps modulo 2^32, which is well defined for unsigned values. The empty text
    // skips the loop and returns the start value.
    for (; *text; text++)
        hash = (hash ^ (unsigned char)*text) * 16777619u;
    return hash ? hash : 1;
}
