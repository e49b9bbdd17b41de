// The socket library and the account check over it.
#pragma once

void StartWinsock(void);
void RecoverWinsock(void);

// Checks one active account from connection to the last header.
void CheckAccount(int account_index);
