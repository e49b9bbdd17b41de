#include <stdio.h>

#include "mail/access_token.h"
#include "mail/check_job.h"
#include "native/transcript.h"

ReplayTokens replay_tokens;

int ReplayRenewAccessToken(CheckJob *job)
{
    SignInState *sign_in = &job->sign_in;
    sign_in->token_refreshed = 1;
    replay_tokens.renewals++;
    int result = TOKEN_FAILED;
    if (!replay_tokens.results.empty()) {
        result = replay_tokens.results.front();
        replay_tokens.results.erase(replay_tokens.results.begin());
    }
    if (result == TOKEN_RENEWED)
        CopyText(sign_in->access_token, sizeof sign_in->access_token,
                 replay_tokens.next_token.c_str());
    if (result == TOKEN_FAILED)
        SetJobFailure(job, "Sign-in server unavailable");
    return result;
}
