/*
 * Stands in for token renewal in replayed dialogues: each call marks the account, counts itself
 * and uses up one queued result.
 */
#include <stdio.h>

#include "mail/access_token.h"
#include "native/transcript.h"

ReplayTokens replay_tokens;

int RenewAccessToken(int account_index)
{
    Account *account = &app->accounts[account_index];
    account->token_refreshed = 1;
    replay_tokens.renewals++;
    int result = TOKEN_FAILED;
    if (!replay_tokens.results.empty()) {
        result = replay_tokens.results.front();
        replay_tokens.results.erase(replay_tokens.results.begin());
    }
    if (result == TOKEN_RENEWED)
        CopyText(account->access_token, sizeof account->access_token,
                 replay_tokens.next_token.c_str());
    // An empty queue lands here too, so a renewal beyond the queued results reports an error.
    if (result == TOKEN_FAILED) {
        snprintf(app->error_text, sizeof app->error_text, "Sign-in server unavailable");
        last_error = app->error_text;
    }
    return result;
}
