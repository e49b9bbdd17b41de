// The sender filter list: entries of five flag bytes (one per account), the
// upper-cased From value and a TAB, oldest first, in one NUL-ended text.
#pragma once

#include "core/state.h"

enum {
    FILTER_MARK = 0x80,
    FILTER_HIDE = 0x01,
    FILTER_VIP = 0x02,
    FILTER_SHOW = FILTER_MARK,
    FILTER_FLAG_BYTES = MAX_ACCOUNTS,
    FILTER_KEY_SIZE = 256,
    // The stored value is read back into 15999 bytes, NUL included.
    FILTER_TEXT_LIMIT = 15998
};

// The key of a From value: its first 255 characters, a-z upper-cased, and
// control characters made blanks so that no value can pose as an entry's
// end or flag bytes.
void MakeFilterKey(const char *value, char key[FILTER_KEY_SIZE]);

// The first entry whose key is text (whole set) or begins with text; none for
// an empty text. Callers pass an upper-cased text.
char *FindFilterEntry(const char *text, int whole);

// Applies the list's setting for the message's sender to a newly found
// message, and enters a sender never seen before.
void ApplySenderFilter(const char *from_value, MessageSlot *slot);

// Appends an entry showing the sender for every account, making room by
// dropping the oldest entries that carry no setting; 0 when it cannot fit.
int AddFilterEntry(const char *key);

// Closes a last entry that lost its TAB (the list was cut by hand or by
// another tool), so that the next entry added is not merged into it; a rest
// too short to hold a key is dropped.
void CloseFilterList(void);
