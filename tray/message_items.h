// The order and the texts of the message items of the left menu.
#pragma once

#include <stddef.h>

#include "core/state.h"

// Present slots first, by account, then by falling message number.
int CompareSlots(const MessageSlot *a, const MessageSlot *b);
void SortMessageTable(void);

// A menu item shows its text as it stands: "&" would be taken for a mnemonic
// and a TAB for a column break, so "&" is doubled and control characters
// become blanks.
void MakeItemText(const char *sender, char *text, size_t size);

// Adds a sender to a list of them, ", " between two, without the blanks it
// ends in, in UTF-8; what does
// not fit is cut at a whole character. 0 when the sender did not fit whole:
// the list is full and takes no more.
int AddToSenderList(char *list, size_t size, const char *sender);
