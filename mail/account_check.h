// One account's check: connection, dialogue and the results in the slots.
#pragma once

// Checks one active account from connection to the last header; a server
// name without an address fails the check as no connection.
void CheckAccount(int account_index);
// The same check as a cycle schedules it: when the name service answers that
// the server's name has no address, nothing is checked or reported (0).
// The one lookup is the check's own either way.
int CheckAccountIfNamed(int account_index);
