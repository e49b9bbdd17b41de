// The POP3 dialogue of one account check, from the greeting to the last
// header, over a connection that is already open.
#pragma once

#include "core/state.h"
#include "mail/check_job.h"

// 0 when the user name or password would add lines to the dialogue.
int CredentialsSendable(const Account *account);

// Asks CAPA when the job holds no capabilities of the server, logs in, reads
// the id list into the result and fetches the headers of the listed messages
// the job does not know. Failures are left in the result; 0 then.
int RunAccountDialogue(CheckJob *job);
