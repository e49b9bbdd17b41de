// The platform-free half of signing in with a provider (OAuth 2.0
// authorization code with PKCE, a loopback redirect): the request's secrets,
// the authorize address, the one redirect the loopback listener accepts, the
// token endpoint's form bodies and its JSON replies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/state.h"

enum {
    SIGN_IN_RANDOM_SIZE = 48,      // 32 bytes of verifier, 16 of state
    VERIFIER_SIZE = 44,            // 43 URL-safe characters (RFC 7636 allows 43 to 128)
    CHALLENGE_SIZE = 44,
    STATE_VALUE_SIZE = 23,         // 22 characters
    CODE_SIZE = 2048,
    TOKEN_ERROR_SIZE = 64
};

struct SignInRequest {
    char verifier[VERIFIER_SIZE];
    char challenge[CHALLENGE_SIZE];
    char state[STATE_VALUE_SIZE];
    uint16_t port;                 // of the loopback redirect
};

// The provider of a sign-in kind, when it is one this build has a client id
// for; 0 for a password and for any other kind.
const SignInProvider *UsableProvider(int32_t sign_in);

// The verifier, its S256 challenge and the state value from random bytes
// the platform gives.
void BeginSignInRequest(SignInRequest *request, const uint8_t random[SIGN_IN_RANDOM_SIZE]);

// The provider's authorize address with every parameter of the request; 0
// when it does not fit.
int BuildAuthorizeAddress(const SignInProvider *provider, const SignInRequest *request,
                          const char *login_hint, char *target, size_t size);

enum RedirectResult {
    REDIRECT_INCOMPLETE,   // the request's header has not all arrived
    REDIRECT_CODE,         // the expected request, with its code
    REDIRECT_REFUSED,      // the expected request, but the user or provider said no
    REDIRECT_WRONG_STATE,  // to the redirect path, but not for this sign-in
    REDIRECT_OTHER         // anything else: another path, method or a malformed request
};

// Judges what a browser sent to the loopback listener. Only "GET /?..." with
// this sign-in's state is the expected request; its code goes into code.
RedirectResult ParseRedirectRequest(const char *request, size_t length, const char *expected_state,
                                    char *code, size_t code_size);

// application/x-www-form-urlencoded bodies for the token endpoint; 0 when
// they do not fit.
int BuildCodeExchangeBody(const SignInProvider *provider, const SignInRequest *request,
                          const char *code, char *target, size_t size);
int BuildRefreshBody(const SignInProvider *provider, const char *refresh_token, char *target,
                     size_t size);

struct TokenReply {
    char access_token[ACCESS_TOKEN_SIZE];
    char refresh_token[REFRESH_TOKEN_SIZE];   // empty when the reply keeps the old one
    char address[ADDRESS_SIZE];               // from the id_token, when one came
    char error[TOKEN_ERROR_SIZE];             // the "error" member of a refusal
    uint32_t expires_in;                      // seconds; 0 when not given
};

// Reads a token endpoint's JSON reply. 1 with an access token; 0 otherwise,
// with error holding the provider's error code when it gave one, and
// refresh_token a refresh token the reply held whole (one with an access
// token too long or malformed must still replace the old one).
int ParseTokenReply(const char *json, size_t length, TokenReply *reply);

// The signed-in address from an id_token's claims ("email", else
// "preferred_username"); 0 when there is none. The token comes straight from
// the token endpoint over TLS, so its signature is not checked.
int AddressFromIdToken(const char *id_token, char *address, size_t size);
