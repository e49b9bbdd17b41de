// Account names taken over from the Windows mail software at first run.
#pragma once

#define IMPORT_KEY_FORMAT "Software\\Microsoft\\Internet Account Manager\\Accounts\\%08u"

// Fills server and user of accounts 1 to 5 from the mail software's POP3
// accounts, in the order of their key numbers; with none, puts the logon
// name into account 1's user. Touches nothing else and writes nothing.
void ImportAccounts(void);
