// The test of an account as the account dialog holds it, typed and not
// saved: the program runs it and tells the dialog its outcome. The dialog
// reaches the program's test through the calls its context gives it.
#pragma once

#include <stdint.h>

#include "core/state.h"

// The dialog hears of a finished test by this message, with the test's
// number in wparam.
#define ACCOUNT_TEST_DONE_MESSAGE (WM_APP + 22)

struct AccountTestOutcome {
    uint32_t number;          // the test's, as SendAccountTest gave it
    int32_t connected;        // logged in and listed the mailbox
    uint32_t messages;        // messages in the mailbox
    // Of those, the ones the program has not tracked yet, has not remembered
    // from its last run and would announce (not older mail come into view).
    uint32_t new_messages;
    char error_text[TEXT_SIZE];     // the check's failure text when not connected
    // The sign-in as the test left it (token_refreshed: a renewal was
    // tried; sign_in_refused: the provider refused it) and the refresh
    // token; the tokens are empty without a renewal, and once the dialog
    // has ended the test.
    SignInState sign_in;
    char refresh_token[REFRESH_TOKEN_SIZE];
};

// The program's test, as the dialog calls it; filled in by the program.
struct AccountTestCalls {
    // Starts the test of typed, with the sign-in typed_sign_in, as account
    // account_index; its number, or 0 when the test cannot run now.
    uint32_t (*send)(HWND__ *window, int account_index, const Account *typed,
                     const SignInState *typed_sign_in);
    // The dialog is done with test number: one still to run is not run, one
    // that runs ends at once, and a finished one's tokens are wiped.
    void (*end)(uint32_t number);
    // The outcome of test number once its message came; 0 for another number.
    const AccountTestOutcome *(*finished)(uint32_t number);
};
