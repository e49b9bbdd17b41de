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
