// One account's check: connection, dialogue and the results in the slots.
#pragma once

// Checks one active account from connection to the last header.
void CheckAccount(int account_index);
