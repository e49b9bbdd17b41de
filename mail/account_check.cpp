#include <winsock2.h>

#include <stdio.h>

#include "core/state.h"
#include "mail/access_token.h"
#include "mail/account_check.h"
#include "mail/check_socket.h"
#include "mail/pop_dialogue.h"
#include "mail/pop_exchange.h"
#include "mail/server_lookup.h"
#include "mail/tls_transport.h"
#include "mail/transport.h"
#include "mail/winsock.h"

static void SetNoConnection(const Account *account)
{
    snprintf(app->error_text, sizeof app->error_text, "No connection to server: %s.",
             account->server);
    last_error = app->error_text;
    no_connection = 1;
}

// A blocking connect to a server that drops SYNs holds the thread (and with
// it the icon and the menus) about 21 s on Windows; the wait is bounded like
// every wait for the server.
static int ConnectWithin(SOCKET socket, const sockaddr *address, int length, uint32_t wait_ms)
{
    u_long nonblocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonblocking) != 0)
        return 0;
    int connected = connect(socket, address, length) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval limit = {(long)(wait_ms / 1000), (long)(wait_ms % 1000) * 1000};
        int error = 0;
        int error_length = sizeof error;
        connected = select(0, 0, &writable, &failed, &limit) == 1 && FD_ISSET(socket, &writable) &&
                    getsockopt(socket, SOL_SOCKET, SO_ERROR, (char *)&error, &error_length) == 0 &&
                    error == 0;
    }
    u_long blocking = 0;
    return ioctlsocket(socket, FIONBIO, &blocking) == 0 && connected;
}

// The server's addresses tried in turn, all within one connect bound; the
// connected socket, published for the program's end, or INVALID_SOCKET.
static SOCKET ConnectToServer(const ServerAddresses *addresses)
{
    uint32_t started = TransportTicks();
    for (uint32_t i = 0; i < addresses->count; i++) {
        uint32_t spent = TransportTicks() - started;
        if (spent >= receive_timeout_ms)
            break;
        const sockaddr *address = (const sockaddr *)&addresses->address[i];
        SOCKET socket = ::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET)
            continue;
        PublishCheckSocket((uintptr_t)socket);
        if (ConnectWithin(socket, address, addresses->length[i], receive_timeout_ms - spent))
            return socket;
        // Taken back by the program's end, which closed it: try no further.
        if (!TakeBackCheckSocket())
            break;
        closesocket(socket);
    }
    return INVALID_SOCKET;
}

static int CheckOverConnection(int account_index, const ServerAddresses *addresses)
{
    const Account *account = &app->accounts[account_index];
    SOCKET socket = ConnectToServer(addresses);
    if (socket == INVALID_SOCKET) {
        SetNoConnection(account);
        return 0;
    }
    PopConnection connection;
    PopConnectionBegin(&connection, (uintptr_t)socket);
    int checked = RunAccountDialogue(&connection, account_index);
    TlsEnd(&connection);
    if (TakeBackCheckSocket())
        closesocket(socket);
    return checked;
}

// A signed-in account's token, renewed when it runs out within five
// minutes; 0 with the failure text set when there is none to log in with.
static int AccessTokenReady(int account_index)
{
    Account *account = &app->accounts[account_index];
    account->token_refreshed = 0;
    if (account->sign_in == SIGN_IN_PASSWORD || !AccessTokenDue(account, TransportTicks()))
        return 1;
    int renewed = RenewAccessToken(account_index);
    if (renewed == TOKEN_REFUSED)
        SetSignInExpired(account);
    return renewed == TOKEN_RENEWED;
}

static uint16_t ServerPort(const Account *account)
{
    return account->security == SECURITY_TLS ? pop3_tls_port : pop3_port;
}

// The check proper; addresses holds the lookup when it was made already,
// else its error is -1 and the lookup is made once a connection is due.
static void CheckWithLookup(int account_index, ServerAddresses *addresses)
{
    Account *account = &app->accounts[account_index];
    account->has_new_mail = 0;

    int checked = 0;
    // The stored password could not be opened (another machine's or user's),
    // or none is stored: sending the empty one would only fail the login (and
    // count against the account at the server), so the user is asked.
    if (account->sign_in == SIGN_IN_PASSWORD && (account->kept_values & KEPT_LETTER(VALUE_PASSWORD)))
        SetPasswordNeeded(account, 1);
    else if (account->sign_in == SIGN_IN_PASSWORD && account->password[0] == '\0')
        SetPasswordNeeded(account, 0);
    else if (!CredentialsSendable(account))
        SetStepFailure(account, STEP_USER);
    else if (account->sign_in != SIGN_IN_PASSWORD && account->security == SECURITY_NONE)
        SetPlainSignInRefused(account);   // before a token is fetched for nothing
    else if (!AccessTokenReady(account_index))
        ;
    else {
        if (addresses->error == -1)
            LookUpServer(account->server, ServerPort(account), addresses);
        if (addresses->error != 0)
            SetNoConnection(account);
        else
            checked = CheckOverConnection(account_index, addresses);
    }
    // A failed check asks the server afresh what it offers next time.
    if (!checked)
        server_capabilities[account_index].known = 0;
    RecoverWinsock();
}

void CheckAccount(int account_index)
{
    ServerAddresses addresses;
    addresses.error = -1;
    addresses.count = 0;
    CheckWithLookup(account_index, &addresses);
}

int CheckAccountIfNamed(int account_index)
{
    const Account *account = &app->accounts[account_index];
    ServerAddresses addresses;
    LookUpServer(account->server, ServerPort(account), &addresses);
    if (NameHasNoAddress(&addresses))
        return 0;
    CheckWithLookup(account_index, &addresses);
    return 1;
}
