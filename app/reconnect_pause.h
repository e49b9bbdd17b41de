// When an account whose kept connection dropped is connected again: after
// a pause of a few seconds that doubles with each reconnect that does not
// reach the server, never longer than the account's interval. A check that
// reaches the server, or fails otherwise, ends the pauses; a connection
// that drops again before it has lasted a while starts from twice the
// pause before, so that a server that ends every connection soon after
// the login is not logged into every few seconds. The window thread's.
#pragma once

#include <stdint.h>

struct CheckResult;

enum {
    FIRST_RECONNECT_SECONDS = 5,
    // A kept connection that lasted this long was a good one: its drop
    // starts the pauses anew.
    STEADY_CONNECTION_SECONDS = 300
};

// Takes in an applied result at now_ms (GetTickCount64): dropped when a
// kept connection ended in it. The seconds until the account's next check:
// the pause while reconnecting, else retry_seconds (what the retry rule
// gave).
unsigned NoteReconnect(const CheckResult *result, int dropped, unsigned retry_seconds, uint64_t now_ms);
// The account's kept connection was logged out, as the user or new
// settings asked: not a drop.
void NoteLoggedOut(int account);
// Forgets every account's pauses: the program's start and end.
void ForgetReconnects(void);
