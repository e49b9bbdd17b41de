#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include "config/sign_in.h"
#include "config/sign_in_flow.h"
#include "config/token_endpoint.h"
#include "core/state.h"
#include "mail/access_token.h"

enum {
    BROWSER_CONNECTIONS = 4,        // a browser may open spare ones
    REQUEST_SIZE = 8192,
    AUTHORIZE_ADDRESS_SIZE = 2048,
    // A connection that has sent no whole request by then is closed: a
    // browser's spare connections may stay silent for good.
    IDLE_CONNECTION_MS = 4000,
    IDLE_CHECK_PERIOD_MS = 1000
};

struct BrowserConnection {
    SOCKET socket;
    uint32_t length;
    uint32_t opened;               // GetTickCount() at the accept
    char request[REQUEST_SIZE];
};

// The exchange of the code, on a thread of its own. The window thread fills
// it before the thread starts and reads it once the thread has posted its
// end; the thread touches nothing else.
struct CodeExchange {
    HANDLE thread;
    HWND window;
    uint32_t generation;
    const SignInProvider *provider;
    int result;
    TokenExchange token;
};

struct SignInSession {
    int32_t active;
    Account *account;              // the account signed in: the dialog's copy
    SignInState *sign_in;          // its sign-in in memory: the dialog's too
    HWND window;
    SOCKET listener;
    uint32_t generation;           // counts the sign-ins, to know an exchange's answer
    int32_t exchanging;            // the exchange for this sign-in runs
    BrowserConnection *waiting;    // the redirect's connection, for the exchange's page
    // Needed until the exchange: the authorize address and the exchange body are both built from
    // it, and its state is compared with the one in each redirect.
    SignInRequest request;
    BrowserConnection browsers[BROWSER_CONNECTIONS];
};

static SignInSession session;
static CodeExchange exchange;

static const char PAGE_SIGNED_IN[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvel</title></head>"
    "<body><p>Quorvel is signed in. You can close this window.</p></body></html>";
static const char PAGE_REFUSED[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvel</title></head>"
    "<body><p>Quorvel was not signed in. You can close this window.</p></body></html>";

int SigningIn(void)
{
    return session.active;
}

static void CloseBrowser(BrowserConnection *browser)
{
    if (browser->socket != INVALID_SOCKET)
        closesocket(browser->socket);
    browser->socket = INVALID_SOCKET;
    browser->length = 0;
    WipeText(browser->request, sizeof browser->request);
    if (session.waiting == browser)
        session.waiting = 0;
}

// Whether the thread of an earlier exchange still runs; one that has ended
// is put away.
static int ExchangeRunning(void)
{
    if (!exchange.thread)
        return 0;
    if (WaitForSingleObject(exchange.thread, 0) == WAIT_TIMEOUT)
        return 1;
    CloseHandle(exchange.thread);
    exchange.thread = 0;
    WipeText(&exchange.token, sizeof exchange.token);
    return 0;
}

void EndSignIn(void)
{
    if (!session.active)
        return;
    KillTimer(session.window, SIGN_IN_TIMER_ID);
    KillTimer(session.window, SIGN_IN_IDLE_TIMER_ID);
    for (BrowserConnection &browser : session.browsers)
        CloseBrowser(&browser);
    if (session.listener != INVALID_SOCKET)
        closesocket(session.listener);
    session.listener = INVALID_SOCKET;
    WipeText(&session.request, sizeof session.request);
    session.exchanging = 0;
    session.active = 0;
    // An exchange still under way answers a sign-in that is no more.
    session.generation++;
    ExchangeRunning();
}

static void CALLBACK OnIdleCheck(HWND, UINT, UINT_PTR, DWORD)
{
    DWORD now = GetTickCount();
    for (BrowserConnection &browser : session.browsers)
        if (browser.socket != INVALID_SOCKET && &browser != session.waiting &&
            now - browser.opened >= IDLE_CONNECTION_MS)
            CloseBrowser(&browser);
}

int BeginSignIn(HWND window, Account *account, SignInState *sign_in)
{
    EndSignIn();
    if (ExchangeRunning())
        return 0;
    const SignInProvider *provider = UsableProvider(account->sign_in);
    if (!provider)
        return 0;

    uint8_t random[SIGN_IN_RANDOM_SIZE];
    if (BCryptGenRandom(0, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return 0;
    BeginSignInRequest(&session.request, random);
    WipeText(random, sizeof random);

    session.window = window;
    session.account = account;
    session.sign_in = sign_in;
    session.listener = INVALID_SOCKET;
    session.waiting = 0;
    session.exchanging = 0;
    for (BrowserConnection &browser : session.browsers) {
        browser.socket = INVALID_SOCKET;
        browser.length = 0;
    }
    session.active = 1;

    // An ephemeral port of the loopback address only, for this sign-in.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, (sockaddr *)&address, &length) != 0 ||
        WSAAsyncSelect(listener, window, WM_SIGN_IN_SOCKET, FD_ACCEPT) != 0) {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        EndSignIn();
        return 0;
    }
    session.listener = listener;
    session.request.port = ntohs(address.sin_port);

    static char authorize[AUTHORIZE_ADDRESS_SIZE];
    if (!BuildAuthorizeAddress(provider, &session.request, account->user, authorize,
                               sizeof authorize)) {
        EndSignIn();
        return 0;
    }
    if ((INT_PTR)ShellExecuteA(main_window, "open", authorize, 0, 0, SW_SHOWNORMAL) <= 32) {
        EndSignIn();
        return 0;
    }
    SetTimer(window, SIGN_IN_TIMER_ID, sign_in_wait_ms, 0);
    SetTimer(window, SIGN_IN_IDLE_TIMER_ID, IDLE_CHECK_PERIOD_MS, OnIdleCheck);
    return 1;
}

static void Answer(BrowserConnection *browser, const char *status, const char *page)
{
    char reply[1024];
    int length = snprintf(reply, sizeof reply,
                          "HTTP/1.1 %s\r\nContent-Type: text/html; charset=utf-8\r\n"
                          "Content-Length: %u\r\nCache-Control: no-store\r\n"
                          "Connection: close\r\n\r\n%s",
                          status, page ? (unsigned)strlen(page) : 0u, page ? page : "");
    // snprintf returns the length the full reply would have, so a reply that was cut is not sent
    // at all.
    if (length > 0 && length < (int)sizeof reply) {
        // The socket is non-blocking now; the page is small enough for one send.
        send(browser->socket, reply, length, 0);
    }
    shutdown(browser->socket, SD_SEND);
    CloseBrowser(browser);
}

static DWORD WINAPI ExchangeMain(void *)
{
    exchange.result = PostTokenRequest(exchange.provider, &exchange.token, token_timeout_ms);
    PostMessageA(exchange.window, WM_SIGN_IN_EXCHANGED, exchange.generation, 0);
    return 0;
}

// Starts the trade of the code for the tokens; 0 when it cannot be started.
static int StartExchange(const char *code)
{
    const Account *account = session.account;
    exchange.provider = &sign_in_providers[account->sign_in];
    exchange.window = session.window;
    exchange.generation = session.generation;
    exchange.result = TOKEN_FAILED;
    if (!BuildCodeExchangeBody(exchange.provider, &session.request, code, exchange.token.body,
                               sizeof exchange.token.body))
        return 0;
    exchange.thread = CreateThread(0, 0, ExchangeMain, 0, 0, 0);
    if (!exchange.thread) {
        WipeText(&exchange.token, sizeof exchange.token);
        return 0;
    }
    session.exchanging = 1;
    return 1;
}

// The account changes only when all came.
static SignInProgress TakeExchangedTokens(void)
{
    Account *account = session.account;
    SignInState *sign_in = session.sign_in;
    const TokenReply *reply = &exchange.token.reply;
    if (exchange.result != TOKEN_RENEWED || !reply->refresh_token[0])
        return SIGN_IN_FAILED;
    CopyText(account->refresh_token, sizeof account->refresh_token, reply->refresh_token);
    CopyText(sign_in->access_token, sizeof sign_in->access_token, reply->access_token);
    SetTokenExpiry(sign_in, reply->expires_in);
    sign_in->sign_in_refused = 0;
    CopyText(account->signed_in_address, sizeof account->signed_in_address,
             reply->address[0] ? reply->address : account->user);
    // The POP3 login names the mailbox by its address.
    if (account->user[0] == '\0')
        CopyText(account->user, sizeof account->user, account->signed_in_address);
    return SIGN_IN_SUCCEEDED;
}

SignInProgress OnSignInExchanged(WPARAM which)
{
    SignInProgress progress = SIGN_IN_WAITING;
    if (session.active && session.exchanging && (uint32_t)which == session.generation) {
        WaitForSingleObject(exchange.thread, INFINITE);   // it has posted: it is ending
        progress = TakeExchangedTokens();
        if (session.waiting)
            Answer(session.waiting, "200 OK",
                   progress == SIGN_IN_SUCCEEDED ? PAGE_SIGNED_IN : PAGE_REFUSED);
        EndSignIn();
    }
    ExchangeRunning();
    return progress;
}

// The user or the provider said no: the account is no longer signed in
// (Cancel brings back what is stored).
static void SignOut(Account *account, SignInState *sign_in)
{
    WipeText(account->refresh_token, sizeof account->refresh_token);
    WipeText(sign_in->access_token, sizeof sign_in->access_token);
    account->signed_in_address[0] = '\0';
    account->kept_values &= ~(KEPT_LETTER(VALUE_REFRESH_TOKEN) | KEPT_LETTER(VALUE_SIGNED_IN_ADDRESS));
}

static SignInProgress ReadBrowser(BrowserConnection *browser)
{
    // Never 0: a connection whose request filled the buffer was answered
    // and closed below.
    uint32_t room = REQUEST_SIZE - 1 - browser->length;
    int got = recv(browser->socket, browser->request + browser->length, (int)room, 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        return SIGN_IN_WAITING;
    if (got <= 0) {
        // Closed or failed.
        CloseBrowser(browser);
        return SIGN_IN_WAITING;
    }
    browser->length += (uint32_t)got;
    static char code[CODE_SIZE];
    RedirectResult result = ParseRedirectRequest(browser->request, browser->length,
                                                 session.request.state, code, sizeof code);
    SignInProgress progress = SIGN_IN_WAITING;
    switch (result) {
    case REDIRECT_INCOMPLETE:
        // A request too long to be the redirect.
        if (browser->length >= REQUEST_SIZE - 1)
            Answer(browser, "400 Bad Request", 0);
        break;
    case REDIRECT_OTHER:
        Answer(browser, "404 Not Found", 0);
        break;
    case REDIRECT_WRONG_STATE:
        // Not this sign-in's answer: whoever sent it cannot end the sign-in.
        Answer(browser, "400 Bad Request", 0);
        break;
    case REDIRECT_REFUSED:
        Answer(browser, "200 OK", PAGE_REFUSED);
        SignOut(session.account, session.sign_in);
        progress = SIGN_IN_REFUSED;
        break;
    case REDIRECT_CODE:
        // One code per sign-in; the browser's page waits for the exchange.
        if (session.exchanging) {
            Answer(browser, "400 Bad Request", 0);
        } else if (StartExchange(code)) {
            session.waiting = browser;
            WSAAsyncSelect(browser->socket, session.window, 0, 0);
        } else {
            Answer(browser, "200 OK", PAGE_REFUSED);
            progress = SIGN_IN_FAILED;
        }
        break;
    }
    WipeText(code, sizeof code);
    if (progress != SIGN_IN_WAITING)
        EndSignIn();
    return progress;
}

SignInProgress OnSignInSocket(WPARAM socket, LPARAM event)
{
    if (!session.active)
        return SIGN_IN_WAITING;
    SOCKET which = (SOCKET)socket;
    if (which == session.listener && WSAGETSELECTEVENT(event) == FD_ACCEPT) {
        SOCKET accepted = accept(session.listener, 0, 0);
        if (accepted == INVALID_SOCKET)
            return SIGN_IN_WAITING;
        // The newest connection is the likeliest to bring the redirect: when
        // every slot is taken, the one open longest without a whole
        // request makes room.
        BrowserConnection *slot = 0;
        for (BrowserConnection &browser : session.browsers) {
            if (browser.socket == INVALID_SOCKET) {
                slot = &browser;
                break;
            }
            if (&browser != session.waiting &&
                (!slot || (int32_t)(browser.opened - slot->opened) < 0))
                slot = &browser;
        }
        if (!slot) {
            closesocket(accepted);
            return SIGN_IN_WAITING;
        }
        CloseBrowser(slot);
        slot->socket = accepted;
        slot->length = 0;
        slot->opened = GetTickCount();
        // A connection whose events cannot come would hold its slot.
        if (WSAAsyncSelect(accepted, session.window, WM_SIGN_IN_SOCKET, FD_READ | FD_CLOSE) != 0)
            CloseBrowser(slot);
        return SIGN_IN_WAITING;
    }
    for (BrowserConnection &browser : session.browsers)
        if (browser.socket != INVALID_SOCKET && browser.socket == which &&
            &browser != session.waiting)
            return ReadBrowser(&browser);
    return SIGN_IN_WAITING;
}
