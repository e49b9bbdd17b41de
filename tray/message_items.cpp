/*
 * Puts the message table in menu order for RebuildMessageItems and turns a sender into menu text.
 */
#include "tray/message_items.h"

#include <stdlib.h>

int CompareSlots(const MessageSlot *a, const MessageSlot *b)
{
    if (!a->present)
        return 1;
    if (!b->present)
        return -1;
    if (a->account != b->account)
        return a->account < b->account ? -1 : 1;
    if (a->number == b->number)
        return 0;
    return a->number > b->number ? -1 : 1;
}

static int CompareSlotEntries(const void *a, const void *b)
{
    return CompareSlots((const MessageSlot *)a, (const MessageSlot *)b);
}

void SortMessageTable(void)
{
    qsort(message_table, MAX_MESSAGES, sizeof(MessageSlot), CompareSlotEntries);
}

void MakeItemText(const char *sender, char *text, size_t size)
{
    size_t used = 0;
    for (const char *c = sender; *c && used + 1 < size; c++) {
        if (*c == '&') {
            // Both bytes and the terminator must fit: at size 4 with 2 used, the pair is dropped
            // whole.
            if (used + 2 >= size)
                break;
            text[used++] = '&';
            text[used++] = '&';
        } else {
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
            // and become blanks.
            text[used++] = (unsigned char)*c < 0x20 ? ' ' : *c;
        }
    }
    if (size > 0)
        text[used] = '\0';
}
