// An IMAP connection kept open between checks: it waits in IDLE for the
// server to say that the mailbox changed, without polling, and without
// counting the IDLE's silence as a time-out.
#pragma once

#include <stdint.h>

#include "mail/imap_dialogue.h"

enum {
    // Once the peer says bytes are there, the wait for the rest of a line;
    // short, so that a keep-alive does not hold off the owner's wake.
    IMAP_IDLE_DRAIN_MS = 50
};

enum ImapWatchOutcome {
    WATCH_DROPPED = 0,   // the connection failed or closed: the session's failure says how
    WATCH_CHANGED = 1,   // the mailbox changed; the IDLE is ended (DONE answered)
    WATCH_WOKEN = 2      // the peer's owner woke the watch; the IDLE may still run
};

// Keeps the session in IDLE (starting it when it is not running) until the
// mailbox changes, the peer is woken, or the connection fails. An IDLE
// silent for renewal_ms is ended, the connection asked with NOOP, and the
// IDLE begun again (the program renews after IDLE_RENEWAL_MS). The session must be logged in, with INBOX open, and
// its server must offer IDLE.
int ImapWatch(ImapSession *session, uint32_t renewal_ms);
