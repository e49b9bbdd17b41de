// The provider's token endpoint over WinHTTP: renewal of an account's access
// token, and the exchange of a sign-in's code.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "config/sign_in_flow.h"

struct CheckJob;

enum {
    // A form with a refresh token or a code, every byte possibly escaped.
    TOKEN_FORM_SIZE = 3 * REFRESH_TOKEN_SIZE + 2048,
    // An answer with the longest access token, an id_token as long and a
    // rotated refresh token.
    TOKEN_ANSWER_SIZE = 2 * ACCESS_TOKEN_SIZE + REFRESH_TOKEN_SIZE + 8192
};

// What one request to the token endpoint reads and writes. Each caller owns
// its own, so that a renewal and a sign-in never share one.
struct TokenExchange {
    char body[TOKEN_FORM_SIZE];
    char answer[TOKEN_ANSWER_SIZE];
    TokenReply reply;
};

// PostTokenRequest's answer when the provider answered but not with a token
// this program can use (TokenResult has the others).
enum { TOKEN_UNUSABLE = 3 };

// Posts exchange->body to the provider's token endpoint over HTTPS and reads
// its answer into exchange->reply: TOKEN_RENEWED; TOKEN_REFUSED when the
// provider refused the grant (invalid_grant); TOKEN_UNUSABLE when it
// answered with a reply that cannot be used (a refresh token it carried
// whole is still in the reply); TOKEN_FAILED when it could not be asked or
// answered anything else. Each wait is at most wait_ms. Safe on any thread.
int PostTokenRequest(const SignInProvider *provider, TokenExchange *exchange, uint32_t wait_ms);

// Sets when the sign-in's new access token runs out, from the reply's
// expires_in (0 when not given).
void SetTokenExpiry(SignInState *sign_in, uint32_t expires_in);

// The program's TokenRenewal (mail/access_token.h): over the job's own
// exchange, within its token time-out.
int RenewAccessToken(CheckJob *job);

// Closes the program's one WinHTTP session, opened by the first request;
// at the end of the program's run.
void CloseTokenSession(void);

// WinHttpOpen, through which that session is opened; tests put a function
// of their own in front of it, to give the answers of other Windows versions.
typedef HINTERNET(WINAPI *OpenHttpSession)(LPCWSTR agent, DWORD access, LPCWSTR proxy,
                                           LPCWSTR bypass, DWORD flags);
extern OpenHttpSession open_http_session;
