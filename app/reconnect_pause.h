// When an account whose kept connection dropped is connected again: after
// a pause of a few seconds that doubles with each reconnect that does not
// reach the server, never longer than the account's interval. A check that
// reaches the server, or fails otherwise, ends the pauses. The window
// thread's.
#pragma once

struct CheckResult;

enum { FIRST_RECONNECT_SECONDS = 5 };

// Takes in an applied result: dropped when a kept connection ended in it.
// The seconds until the account's next check: the pause while reconnecting,
// else retry_seconds (what the retry rule gave).
unsigned NoteReconnect(const CheckResult *result, int dropped, unsigned retry_seconds);
