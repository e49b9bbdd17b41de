#include <windows.h>
#include <winhttp.h>

#include <stdio.h>
#include <string.h>

#include "config/settings.h"
#include "config/token_endpoint.h"
#include "core/state.h"
#include "mail/access_token.h"

enum {
    ADDRESS_CHARACTERS = 512,
    TOKEN_REPLY_SIZE = 16384,
    FORM_SIZE = 2 * REFRESH_TOKEN_SIZE + 2048,
    LONGEST_LIFETIME_SECONDS = 24 * 3600,   // the tick count wraps after 49 days
    DEFAULT_LIFETIME_SECONDS = 3600
};

// Reads the whole body into reply; 0 when it does not fit or reading fails.
static int ReadBody(HINTERNET request, char *reply, DWORD size, DWORD *length)
{
    *length = 0;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return 0;
        if (available == 0)
            break;
        if (available > size - 1 - *length)
            return 0;
        DWORD got = 0;
        if (!WinHttpReadData(request, reply + *length, available, &got))
            return 0;
        *length += got;
    }
    reply[*length] = '\0';
    return 1;
}

// One POST over HTTPS; the HTTP status, or 0 when no answer came.
static DWORD PostForm(const char *address, const char *body, char *reply, DWORD size,
                      DWORD *length)
{
    wchar_t wide[ADDRESS_CHARACTERS];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address, -1, wide, ADDRESS_CHARACTERS))
        return 0;
    wchar_t host[256];
    wchar_t path[ADDRESS_CHARACTERS];
    URL_COMPONENTS parts;
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = COUNTOF(host);
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = COUNTOF(path);
    // Only HTTPS: the body carries the refresh token.
    if (!WinHttpCrackUrl(wide, 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS)
        return 0;

    DWORD status = 0;
    HINTERNET session = WinHttpOpen(L"Quorvel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = 0;
    HINTERNET request = 0;
    if (session) {
        int wait = (int)token_timeout_ms;
        WinHttpSetTimeouts(session, wait, wait, wait, wait);
        connection = WinHttpConnect(session, host, parts.nPort, 0);
    }
    if (connection)
        request = WinHttpOpenRequest(connection, L"POST", path, 0, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request) {
        // A token endpoint that redirects is not followed: the form would go along.
        DWORD redirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &redirects, sizeof redirects);
        // The wait for the answer's header has an option of its own.
        DWORD wait = token_timeout_ms;
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
        DWORD body_length = (DWORD)strlen(body);
        DWORD code = 0;
        DWORD code_size = sizeof code;
        if (WinHttpSendRequest(request,
                               L"Content-Type: application/x-www-form-urlencoded\r\n"
                               L"Accept: application/json\r\n",
                               (DWORD)-1, (void *)body, body_length, body_length, 0) &&
            WinHttpReceiveResponse(request, 0) &&
            WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &code, &code_size,
                                WINHTTP_NO_HEADER_INDEX) &&
            ReadBody(request, reply, size, length))
            status = code;
        WinHttpCloseHandle(request);
    }
    if (connection)
        WinHttpCloseHandle(connection);
    if (session)
        WinHttpCloseHandle(session);
    return status;
}

int PostTokenRequest(const SignInProvider *provider, const char *body, TokenReply *reply)
{
    static char answer[TOKEN_REPLY_SIZE];
    DWORD length = 0;
    DWORD status = PostForm(provider->token_address, body, answer, sizeof answer, &length);
    int result = TOKEN_FAILED;
    if (status == 200 && ParseTokenReply(answer, length, reply))
        result = TOKEN_RENEWED;
    else if (status >= 400 && status < 500 && !ParseTokenReply(answer, length, reply) &&
             strcmp(reply->error, "invalid_grant") == 0)
        result = TOKEN_REFUSED;
    WipeText(answer, sizeof answer);
    return result;
}

void SetTokenExpiry(Account *account, uint32_t expires_in)
{
    uint32_t lifetime = expires_in ? expires_in : (uint32_t)DEFAULT_LIFETIME_SECONDS;
    if (lifetime > LONGEST_LIFETIME_SECONDS)
        lifetime = LONGEST_LIFETIME_SECONDS;
    account->token_expiry = GetTickCount() + lifetime * 1000;
}

static void SetTokenFailure(const Account *account)
{
    snprintf(app->error_text, sizeof app->error_text, "Unable to reach the sign-in service for %s",
             account->user);
    last_error = app->error_text;
}

int RenewAccessToken(int account_index)
{
    Account *account = &app->accounts[account_index];
    account->token_refreshed = 1;
    WipeText(account->access_token, sizeof account->access_token);
    const SignInProvider *provider = UsableProvider(account->sign_in);
    if (!provider || account->refresh_token[0] == '\0')
        return TOKEN_REFUSED;

    static char body[FORM_SIZE];
    static TokenReply reply;
    int result = TOKEN_FAILED;
    if (BuildRefreshBody(provider, account->refresh_token, body, sizeof body))
        result = PostTokenRequest(provider, body, &reply);
    if (result == TOKEN_RENEWED) {
        CopyText(account->access_token, sizeof account->access_token, reply.access_token);
        SetTokenExpiry(account, reply.expires_in);
        if (reply.refresh_token[0] && strcmp(reply.refresh_token, account->refresh_token) != 0) {
            CopyText(account->refresh_token, sizeof account->refresh_token, reply.refresh_token);
            if (!app->trial_check)
                SaveSignIn(account_index);
        }
    } else if (result == TOKEN_FAILED) {
        SetTokenFailure(account);
    }
    WipeText(body, sizeof body);
    WipeText(&reply, sizeof reply);
    return result;
}
