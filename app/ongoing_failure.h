// A failure that lasts from check to check: its account, since when, and
// when the account is tried again (mail/check_retry.h).
// Once it has lasted a minute, the tooltip and the status item's help name
// the account and the time it began ("mail.example.com: no connection since
// 09:05") instead of repeating the last failure text; the account's next
// good check ends it.
#pragma once

#include <stddef.h>

struct CheckResult;

// Takes in the outcome of a check whose result the cycle applied; the
// seconds until the account's next check, at most its interval.
unsigned NoteAccountOutcome(const CheckResult *result);
// The tooltip and help texts of the last account that failed, when its
// failure is an ongoing one; 0 otherwise (its own failure text is shown).
int DescribeOngoingFailure(const char *failure_text, char *tip, size_t tip_size, char *help,
                           size_t help_size);
// Whether an active account other than account failed at its last check:
// its failure still stands while another account's news is shown.
int OtherAccountFailing(int account);
// Forgets every failure: the program's end.
void ForgetFailures(void);
