// What the program knew of each account's tracked messages when it last
// ended, so that a start does not announce that mail again. The stored form,
// one text per account:
//   server TAB user LF, then per message a flag ("V" shown, "H" hidden, "D"
//   shown and still to announce), its id and a TAB; an id longer than a slot
//   keeps has the flag in lower case and the 16 hex digits of its hash
//   before the id's kept part.
// Only messages whose header was read are kept; one whose notice has not
// opened yet is kept as still to announce, so that the next run announces
// it. No platform calls: the registry side lives with the settings.
#pragma once

#include <stddef.h>

#include "core/state.h"
#include "mail/uidl_list.h"

enum {
    SEEN_TEXT_SIZE = SERVER_SIZE + USER_SIZE + 2 + MAX_MESSAGES * (UIDL_SIZE + 18) + 1
};

// The stored text for account: what is still remembered from the last run
// when the account has not been listed since start-up, else its tracked
// messages. The empty text when no list of the account has been seen.
void FormatSeenMessages(int account, char *text, size_t size);

// Takes a stored text in as what account's last run knew. Anything damaged,
// more than MAX_MESSAGES entries, or another server or user than the
// account's now, means nothing is known; returns whether it was taken.
int ParseSeenMessages(int account, const char *text);

// After a list arrived whole: messages remembered from the last run are
// neither news nor shown again when they were hidden, and the slots'
// messages now belong to the account's server and user.
void NoteListedMessages(int account, const ListWindow *window);

// A hash of a stored text, never 0.
uint32_t SeenTextHash(const char *text);
