// The POP3 dialogue of one account check, from the greeting to the last
// header, over a connection that is already open.
#pragma once

#include "core/state.h"
#include "mail/transport.h"

// 0 when the user name or password would add lines to the dialogue.
int CredentialsSendable(const Account *account);

// Asks CAPA when the account's server has not been asked on this run, logs
// in, reads the id list, brings the account's slots up to date and fetches
// the headers of new messages. Failures are left in last_error; 0 then.
int RunAccountDialogue(PopConnection *connection, int account_index);
