// Reading a UIDL list line by line, keeping only its last entries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/state.h"

// The tail of a list as it streams by: a ring of at most capacity entries.
struct ListWindow {
    ListedMessage *entries;
    uint32_t capacity;
    uint32_t count;     // entries kept, at most capacity
    uint32_t next;      // ring position of the next entry
    uint32_t total;     // lines added, kept or not: the messages listed
};

// Reads "number id": an unsigned decimal message number from 1 to 2^32-1,
// white space, and an id running to the next white space. Returns 0 when the
// line does not give both.
int ParseListLine(const char *line, uint32_t *number, const char **id, size_t *id_length);

// What tells an id longer than UIDL_SIZE-1 characters apart beyond the part
// kept; 0 for an id that is kept whole.
uint64_t IdHash(const char *id, size_t length);

void BeginListWindow(ListWindow *window, ListedMessage *entries, uint32_t capacity);
// Adds one list line; 0 when it is malformed.
int AddListLine(ListWindow *window, const char *line);
// The kept entry at position 0 .. count-1, in list order.
const ListedMessage *ListedAt(const ListWindow *window, uint32_t position);
