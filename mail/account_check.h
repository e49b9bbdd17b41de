// One account's check from the name lookup to the last header: RunCheckJob
// (mail/check_job.h) over Winsock.
#pragma once

#include "mail/check_job.h"

// An IMAP account's connection that its check kept open
// (job->result.connection_kept), run by the same worker between checks.
// Each leaves the outcome in job->result and closes the connection once it
// is dropped or ended.

// Waits for a change, the job's wake event or a failure: a KeptOutcome
// (mail/imap_check.h).
int WatchKeptConnection(CheckJob *job);
// Brings the account up to date at once: a KeptOutcome.
int RefreshKeptConnection(CheckJob *job);
// Logs out (each answer waited for at most wait_ms) and closes.
void EndKeptConnection(CheckJob *job, uint32_t wait_ms);
