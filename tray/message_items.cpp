#include "tray/message_items.h"

#include <stdlib.h>
#include <string.h>

#include "core/utf8.h"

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

int AddToSenderList(char *list, size_t size, const char *sender)
{
    size_t used = strnlen(list, size);
    if (used + 1 >= size)
        return 0;
    if (used > 0) {
        if (used + 3 >= size)
            return 0;
        memcpy(list + used, ", ", 2);
        used += 2;
        list[used] = '\0';
    }
    // The display form may keep the blank that stood before the address.
    size_t length = strlen(sender);
    while (length > 0 && sender[length - 1] == ' ')
        length--;
    CopyUtf8(list + used, size - used, sender, length);
    size_t copied = strlen(list + used);
    // No separator is left standing before nothing.
    if (copied == 0 && used >= 2)
        list[used - 2] = '\0';
    return copied == length;
}
