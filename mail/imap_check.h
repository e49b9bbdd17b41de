// The IMAP dialogue of one account check, over a connection that is
// already open: the unread messages of INBOX, opened read-only, and the
// headers of those the job does not know. A message's id is
// "uidvalidity.uid".
#pragma once

#include "mail/check_job.h"

// Logs in, lists the unread messages into the result and fetches the
// headers the job does not have. Failures are left in the result with the
// texts the POP3 check uses where they mean the same; 0 then.
int RunImapDialogue(CheckJob *job);

// A connection the check kept open (its result's connection_kept): what
// the watch over it ended with.
enum KeptOutcome {
    KEPT_DROPPED = 0,   // the connection is gone: a no-connection failure in the result
    KEPT_UPDATED = 1,   // the mailbox changed: the result holds the unread list and new headers
    KEPT_WOKEN = 2      // the job's wake event was set; the IDLE may still run
};

// Waits in IDLE until the mailbox changes, the wake event is set, or the
// connection fails; brings the account up to date on a change.
int WatchImapAccount(CheckJob *job);
// Ends the IDLE and brings the account up to date now.
int UpdateImapAccount(CheckJob *job);
// Ends the IDLE and logs out, waiting for each answer at most wait_ms; the
// result says the connection ended. The connection itself is closed by the
// caller.
void EndImapAccount(CheckJob *job, uint32_t wait_ms);
