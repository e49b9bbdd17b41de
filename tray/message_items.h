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
