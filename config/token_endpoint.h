// The provider's token endpoint over WinHTTP: renewal of an account's access
// token, and the exchange of a sign-in's code.
#pragma once

#include "config/sign_in_flow.h"

// Posts a form to the provider's token endpoint over HTTPS and reads its
// answer: TOKEN_RENEWED with the reply filled; TOKEN_REFUSED when the
// provider refused the grant (invalid_grant); TOKEN_FAILED when it could not
// be asked or answered anything else.
int PostTokenRequest(const SignInProvider *provider, const char *body, TokenReply *reply);

// Sets when the account's new access token runs out, from the reply's
// expires_in (0 when not given).
void SetTokenExpiry(Account *account, uint32_t expires_in);
