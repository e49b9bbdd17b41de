// The seam between the POP3 login and the token endpoint: the Windows build
// asks the provider over WinHTTP; the native tests answer from a script.
#pragma once

#include <stdint.h>

#include "core/state.h"

enum TokenResult {
    TOKEN_FAILED = 0,    // the provider could not be asked; the job's failure text is set
    TOKEN_RENEWED = 1,   // a fresh access token is in the job's sign-in
    TOKEN_REFUSED = 2    // the sign-in has expired or was revoked
};

struct CheckJob;

// Asks the provider for a fresh access token with the refresh token of the
// job's account, within the job's token time-out, and marks the job's
// sign-in as refreshed for the check; a TokenResult. The store's token endpoint is the
// program's (it saves a refresh token the provider rotates at once, unless
// the job is a trial); the replay tests answer from a script. Whoever
// builds a job names it, so the engine never calls up into the store.
typedef int (*TokenRenewal)(CheckJob *job);

enum { TOKEN_RENEW_MARGIN_MS = 5 * 60 * 1000 };

// 1 when the sign-in has no access token or it runs out within the margin
// (half the token's lifetime when that is shorter).
int AccessTokenDue(const SignInState *sign_in, uint32_t now);
