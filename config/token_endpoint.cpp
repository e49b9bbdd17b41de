#include <windows.h>
#include <winhttp.h>

#include <stdio.h>
#include <string.h>

#include "config/settings.h"
#include "config/token_endpoint.h"
#include "core/state.h"
#include "mail/access_token.h"
#include "mail/check_job.h"
#include "mail/transport.h"
#include "res/resource.h"

enum {
    ADDRESS_CHARACTERS = 512,
    LONGEST_LIFETIME_SECONDS = 24 * 3600,   // the tick count wraps after 49 days
    DEFAULT_LIFETIME_SECONDS = 3600
};

enum BodyRead { BODY_FAILED, BODY_WHOLE, BODY_TOO_LONG };

// Reads the whole body into reply.
static BodyRead ReadBody(HINTERNET request, char *reply, DWORD size, DWORD *length)
{
    *length = 0;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return BODY_FAILED;
        if (available == 0)
            break;
        if (available > size - 1 - *length)
            return BODY_TOO_LONG;
        DWORD got = 0;
        if (!WinHttpReadData(request, reply + *length, available, &got))
            return BODY_FAILED;
        *length += got;
    }
    reply[*length] = '\0';
    return BODY_WHOLE;
}

// The program's one session: WinHTTP keeps its proxy findings (an
// auto-configuration script, WPAD) and its connections there for the run.
static INIT_ONCE session_once = INIT_ONCE_STATIC_INIT;
static HINTERNET token_session;
OpenHttpSession open_http_session = WinHttpOpen;

static BOOL CALLBACK OpenTokenSession(INIT_ONCE *, void *, void **)
{
    // The user's and the system's proxy settings, as the browser has them
    // (Windows 8.1 and later); an older system refuses the access type and
    // gets WinHTTP's own setting.
    token_session = open_http_session(L"Quorvel", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!token_session && GetLastError() == ERROR_INVALID_PARAMETER)
        token_session = open_http_session(L"Quorvel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // Without a session the next request tries again.
    return token_session != 0;
}

void CloseTokenSession(void)
{
    if (token_session)
        WinHttpCloseHandle(token_session);
    token_session = 0;
    InitOnceInitialize(&session_once);
}

// One POST over HTTPS; the HTTP status, or 0 when no answer came.
static DWORD PostForm(const char *address, const char *body, char *reply, DWORD size,
                      DWORD *length, BodyRead *read, uint32_t wait_ms)
{
    *read = BODY_FAILED;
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
    if (!InitOnceExecuteOnce(&session_once, OpenTokenSession, 0, 0))
        return 0;

    DWORD status = 0;
    HINTERNET connection = WinHttpConnect(token_session, host, parts.nPort, 0);
    HINTERNET request = 0;
    if (connection)
        request = WinHttpOpenRequest(connection, L"POST", path, 0, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request) {
        // The waits of this request; the session is shared.
        int wait = (int)wait_ms;
        WinHttpSetTimeouts(request, wait, wait, wait, wait);
        // A token endpoint that redirects is not followed: the form would go along.
        DWORD redirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &redirects, sizeof redirects);
        // The wait for the answer's header has an option of its own.
        DWORD response_wait = wait_ms;
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait,
                         sizeof response_wait);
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
                                WINHTTP_NO_HEADER_INDEX)) {
            *read = ReadBody(request, reply, size, length);
            if (*read != BODY_FAILED)
                status = code;
        }
        WinHttpCloseHandle(request);
    }
    if (connection)
        WinHttpCloseHandle(connection);
    return status;
}

int PostTokenRequest(const SignInProvider *provider, TokenExchange *exchange, uint32_t wait_ms)
{
    DWORD length = 0;
    BodyRead read;
    DWORD status = PostForm(provider->token_address, exchange->body, exchange->answer,
                            sizeof exchange->answer, &length, &read, wait_ms);
    TokenReply *reply = &exchange->reply;
    WipeText(reply, sizeof *reply);
    int result = TOKEN_FAILED;
    if (status == 200 && read == BODY_TOO_LONG)
        result = TOKEN_UNUSABLE;
    else if (status == 200)
        result = ParseTokenReply(exchange->answer, length, reply) ? (int)TOKEN_RENEWED
                                                                 : (int)TOKEN_UNUSABLE;
    else if (status >= 400 && status < 500 && read == BODY_WHOLE &&
             !ParseTokenReply(exchange->answer, length, reply) &&
             strcmp(reply->error, "invalid_grant") == 0)
        result = TOKEN_REFUSED;
    WipeText(exchange->answer, sizeof exchange->answer);
    return result;
}

void SetTokenExpiry(SignInState *sign_in, uint32_t expires_in)
{
    uint32_t lifetime = expires_in ? expires_in : (uint32_t)DEFAULT_LIFETIME_SECONDS;
    if (lifetime > LONGEST_LIFETIME_SECONDS)
        lifetime = LONGEST_LIFETIME_SECONDS;
    sign_in->token_lifetime_ms = lifetime * 1000;
    sign_in->token_expiry = TransportTicks() + sign_in->token_lifetime_ms;
}

static void SetTokenFailure(CheckJob *job, int text_id)
{
    char format[TEXT_SIZE] = "";
    LoadStringA(instance, (UINT)text_id, format, sizeof format);
    char text[TEXT_SIZE];
    snprintf(text, sizeof text, format, job->account.user);
    SetJobFailure(job, "%s", text);
}

// A refresh token the provider sent in place of the old one is kept at once,
// whatever else its reply held: the old one is no longer good.
static void KeepRotatedRefreshToken(CheckJob *job, const TokenReply *reply)
{
    Account *account = &job->account;
    if (reply->refresh_token[0] && strcmp(reply->refresh_token, account->refresh_token) != 0) {
        CopyText(account->refresh_token, sizeof account->refresh_token, reply->refresh_token);
        // A test of typed settings saves nothing: the token goes back to the dialog.
        if (!job->trial)
            SaveSignInOf(job->account_index, account);
    }
}

static_assert(sizeof(TokenExchange) <= TOKEN_EXCHANGE_BYTES, "the job's room for its renewal");

int RenewAccessToken(CheckJob *job)
{
    const Account *account = &job->account;
    SignInState *sign_in = &job->sign_in;
    sign_in->token_refreshed = 1;
    WipeText(sign_in->access_token, sizeof sign_in->access_token);
    const SignInProvider *provider = UsableProvider(account->sign_in);
    if (!provider || account->refresh_token[0] == '\0') {
        sign_in->sign_in_refused = 1;
        return TOKEN_REFUSED;
    }

    // The job's own: checks run side by side.
    TokenExchange &renewal = *(TokenExchange *)job->token_exchange;
    int result = TOKEN_FAILED;
    if (BuildRefreshBody(provider, account->refresh_token, renewal.body, sizeof renewal.body))
        result = PostTokenRequest(provider, &renewal, job->limits.token_timeout_ms);
    const TokenReply *reply = &renewal.reply;
    switch (result) {
    case TOKEN_RENEWED:
        CopyText(sign_in->access_token, sizeof sign_in->access_token, reply->access_token);
        SetTokenExpiry(sign_in, reply->expires_in);
        sign_in->sign_in_refused = 0;
        KeepRotatedRefreshToken(job, reply);
        break;
    case TOKEN_UNUSABLE:
        KeepRotatedRefreshToken(job, reply);
        SetTokenFailure(job, IDS_TOKEN_UNUSABLE);
        result = TOKEN_FAILED;
        break;
    case TOKEN_REFUSED:
        sign_in->sign_in_refused = 1;
        break;
    default:
        SetTokenFailure(job, IDS_TOKEN_UNREACHABLE);
        break;
    }
    WipeText(&renewal, sizeof renewal);
    return result;
}
