#include "mail/filter_list.h"

#include <string.h>

void MakeFilterKey(const char *value, char key[FILTER_KEY_SIZE])
{
    size_t n = 0;
    for (; n < FILTER_KEY_SIZE - 1 && value[n] != '\0'; n++) {
        unsigned char c = (unsigned char)value[n];
        if (c >= 'a' && c <= 'z')
            c = (unsigned char)(c - 'a' + 'A');
        else if (c < 0x20)
            c = ' ';
        key[n] = (char)c;
    }
    key[n] = '\0';
}

static int StartsEntry(const char *list, const char *place)
{
    if (place - list < FILTER_FLAG_BYTES)
        return 0;
    const char *flags = place - FILTER_FLAG_BYTES;
    for (int k = 0; k < FILTER_FLAG_BYTES; k++)
        if (!((unsigned char)flags[k] & FILTER_MARK))
            return 0;
    return flags == list || flags[-1] == '\t';
}

char *FindFilterEntry(const char *text, int whole)
{
    size_t length = strlen(text);
    if (length == 0)
        return 0;
    char *place = filter_list;
    while ((place = strstr(place, text)) != 0) {
        if ((!whole || place[length] == '\t') && StartsEntry(filter_list, place))
            return place - FILTER_FLAG_BYTES;
        place++;
    }
    return 0;
}

// The oldest entry of five FILTER_SHOW bytes at or after from, or none.
static char *FindPlainEntry(char *from)
{
    char *entry = from;
    for (;;) {
        char *tab = strchr(entry, '\t');
        if (!tab)
            return 0;
        int plain = tab - entry > FILTER_FLAG_BYTES;
        for (int k = 0; plain && k < FILTER_FLAG_BYTES; k++)
            plain = (unsigned char)entry[k] == FILTER_SHOW;
        if (plain)
            return entry;
        entry = tab + 1;
    }
}

int AddFilterEntry(const char *key)
{
    size_t key_length = strlen(key);
    size_t needed = FILTER_FLAG_BYTES + key_length + 1;
    size_t used = strlen(filter_list);
    char *search = filter_list;
    while (used + needed > FILTER_TEXT_LIMIT) {
        char *entry = FindPlainEntry(search);
        if (!entry)
            return 0;
        char *after = strchr(entry, '\t') + 1;
        memmove(entry, after, used - (size_t)(after - filter_list) + 1);
        used -= (size_t)(after - entry);
        search = entry;
    }
    char *end = filter_list + used;
    memset(end, FILTER_SHOW, FILTER_FLAG_BYTES);
    memcpy(end + FILTER_FLAG_BYTES, key, key_length);
    end[FILTER_FLAG_BYTES + key_length] = '\t';
    end[needed] = '\0';
    return 1;
}

void ApplySenderFilter(const char *from_value, MessageSlot *slot)
{
    if (from_value[0] == '\0')
        return;
    char key[FILTER_KEY_SIZE];
    MakeFilterKey(from_value, key);
    const char *entry = FindFilterEntry(key, 1);
    if (entry) {
        unsigned char flags = (unsigned char)entry[slot->account];
        if (flags & FILTER_HIDE)
            slot->visible = 0;
        if (flags & FILTER_VIP)
            slot->notify = 1;
        return;
    }
    if (AddFilterEntry(key))
        tray_model->filter_dirty = 1;
}

void CloseFilterList(void)
{
    size_t used = strnlen(filter_list, FILTER_LIST_SIZE - 1);
    filter_list[used] = '\0';
    if (used == 0 || filter_list[used - 1] == '\t')
        return;
    char *last_tab = strrchr(filter_list, '\t');
    size_t start = last_tab ? (size_t)(last_tab - filter_list) + 1 : 0;
    if (used - start <= FILTER_FLAG_BYTES) {
        filter_list[start] = '\0';
        return;
    }
    // A full list gives up the entry's last character for its TAB.
    if (used + 1 < FILTER_LIST_SIZE)
        used++;
    filter_list[used - 1] = '\t';
    filter_list[used] = '\0';
}
