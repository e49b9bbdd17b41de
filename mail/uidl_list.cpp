#include "mail/uidl_list.h"

static int IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

uint64_t IdHash(const char *id, size_t length)
{
    if (length < UIDL_SIZE)
        return 0;
    // FNV-1a; the 0 of short ids is kept for them alone.
    uint64_t hash = 14695981039346656037ull;
    for (size_t k = 0; k < length; k++) {
        hash ^= (unsigned char)id[k];
        hash *= 1099511628211ull;
    }
    return hash ? hash : 1;
}

int ParseListLine(const char *line, uint32_t *number, const char **id, size_t *id_length)
{
    const char *p = line;
    while (IsSpace(*p))
        p++;
    if (*p < '0' || *p > '9')
        return 0;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (uint64_t)(*p - '0');
        // Tested after each digit, so value is at most 2^32-1 before the next multiplication and
        // cannot wrap; 4294967296 is refused at its last digit.
        if (value > UINT32_MAX)
            return 0;
        p++;
    }
    if (value == 0)
        return 0;
    while (IsSpace(*p))
        p++;
    const char *token = p;
    while (*p != '\0' && !IsSpace(*p))
        p++;
    if (p == token)
        return 0;
    *number = (uint32_t)value;
    *id = token;
    *id_length = (size_t)(p - token);
    return 1;
}

void BeginListWindow(ListWindow *window, ListedMessage *entries, uint32_t capacity)
{
    window->entries = entries;
    window->capacity = capacity;
    window->count = 0;
    window->next = 0;
    window->total = 0;
}

int AddListLine(ListWindow *window, const char *line)
{
    uint32_t number;
    const char *id;
    size_t id_length;
    if (!ParseListLine(line, &number, &id, &id_length))
        return 0;
    window->total++;
    if (window->capacity == 0)
        return 1;
    ListedMessage *entry = &window->entries[window->next];
    entry->number = number;
    CopyTextN(entry->uidl, sizeof entry->uidl, id, id_length);
    entry->uidl_hash = IdHash(id, id_length);
    window->next = (window->next + 1) % window->capacity;
    if (window->count < window->capacity)
        window->count++;
    return 1;
}

const ListedMessage *ListedAt(const ListWindow *window, uint32_t position)
{
    // With capacity 3 and five lines added, next is 2, so position 0 gives entries[2], the third
    // line.
    uint32_t oldest = window->count < window->capacity ? 0 : window->next;
    return &window->entries[(oldest + position) % window->capacity];
}
