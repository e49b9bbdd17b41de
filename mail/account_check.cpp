#include <winsock2.h>

#include <stdio.h>

#include "core/state.h"
#include "mail/access_token.h"
#include "mail/account_check.h"
#include "mail/check_socket.h"
#include "mail/imap_check.h"
#include "mail/pop_dialogue.h"
#include "mail/pop_exchange.h"
#include "mail/server_lookup.h"
#include "mail/tls_transport.h"
#include "mail/transport.h"
#include "mail/winsock.h"

static void SetNoConnection(CheckJob *job)
{
    SetJobFailure(job, "No connection to server: %s.", job->account.server);
    job->result.no_connection = 1;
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
// connected socket, published for the stop, or INVALID_SOCKET.
static SOCKET ConnectToServer(CheckJob *job)
{
    const ServerAddresses *addresses = &job->addresses;
    uint32_t wait_ms = job->limits.receive_timeout_ms;
    uint32_t started = TransportTicks();
    for (uint32_t i = 0; i < addresses->count; i++) {
        uint32_t spent = TransportTicks() - started;
        if (spent >= wait_ms)
            break;
        const sockaddr *address = (const sockaddr *)addresses->address[i];
        SOCKET socket = ::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET)
            continue;
        PublishCheckSocket(job, (uintptr_t)socket);
        if (ConnectWithin(socket, address, addresses->length[i], wait_ms - spent))
            return socket;
        // Taken back by the stop, which closed it: try no further.
        if (!TakeBackCheckSocket(job)) {
            job->stopped = 1;
            break;
        }
        closesocket(socket);
    }
    return INVALID_SOCKET;
}

static void CloseConnection(CheckJob *job)
{
    SOCKET socket = (SOCKET)job->connection.socket;
    TlsEnd(job);
    if (TakeBackCheckSocket(job))
        closesocket(socket);
    else
        job->stopped = 1;
    job->result.connection_kept = 0;
}

static int CheckOverConnection(CheckJob *job)
{
    SOCKET socket = ConnectToServer(job);
    if (socket == INVALID_SOCKET) {
        SetNoConnection(job);
        return 0;
    }
    PopConnectionBegin(job, (uintptr_t)socket);
    int checked = job->account.protocol == PROTOCOL_IMAP ? RunImapDialogue(job)
                                                         : RunAccountDialogue(job);
    // A kept connection stays published, where the stop can close it.
    if (!(checked && job->result.connection_kept))
        CloseConnection(job);
    return checked;
}

int WatchKeptConnection(CheckJob *job)
{
    int outcome = WatchImapAccount(job);
    if (outcome == KEPT_DROPPED)
        CloseConnection(job);
    return outcome;
}

int RefreshKeptConnection(CheckJob *job)
{
    int outcome = UpdateImapAccount(job);
    if (outcome == KEPT_DROPPED)
        CloseConnection(job);
    return outcome;
}

void EndKeptConnection(CheckJob *job, uint32_t wait_ms)
{
    EndImapAccount(job, wait_ms);
    CloseConnection(job);
}

// A signed-in account's token, renewed when it runs out within five
// minutes; 0 with the failure text set when there is none to log in with.
static int AccessTokenReady(CheckJob *job)
{
    job->sign_in.token_refreshed = 0;
    if (job->account.sign_in == SIGN_IN_PASSWORD || !AccessTokenDue(&job->sign_in, TransportTicks()))
        return 1;
    int renewed = job->renew_access_token(job);
    if (renewed == TOKEN_REFUSED)
        SetSignInExpired(job);
    return renewed == TOKEN_RENEWED;
}

static uint16_t ServerPort(const CheckJob *job)
{
    const CheckLimits *limits = &job->limits;
    int tls = job->account.security == SECURITY_TLS;
    if (job->account.protocol == PROTOCOL_IMAP)
        return tls ? limits->imap_tls_port : limits->imap_port;
    return tls ? limits->pop3_tls_port : limits->pop3_port;
}

// The check proper, once the lookup (if asked for) found addresses or the
// lookup is still to be made.
static void CheckWithLookup(CheckJob *job)
{
    const Account *account = &job->account;
    int checked = 0;
    // The stored password could not be opened (another machine's or user's),
    // or none is stored: sending the empty one would only fail the login (and
    // count against the account at the server), so the user is asked.
    if (account->sign_in == SIGN_IN_PASSWORD && (account->kept_values & KEPT_LETTER(VALUE_PASSWORD)))
        SetPasswordNeeded(job, 1);
    else if (account->sign_in == SIGN_IN_PASSWORD && account->password[0] == '\0')
        SetPasswordNeeded(job, 0);
    else if (!CredentialsSendable(account))
        SetStepFailure(job, STEP_USER);
    else if (account->sign_in != SIGN_IN_PASSWORD && account->security == SECURITY_NONE)
        SetPlainSignInRefused(job);   // before a token is fetched for nothing
    else if (!AccessTokenReady(job))
        ;
    else {
        if (job->addresses.error == -1)
            LookUpServer(account->server, ServerPort(job), &job->addresses);
        if (job->addresses.error != 0)
            SetNoConnection(job);
        else
            checked = CheckOverConnection(job);
    }
    // A failed check asks the server afresh what it offers next time.
    if (!checked)
        job->capabilities.known = 0;
    // A receive that the stop's close interrupted ends with WSAEINTR on
    // Windows; that is no reason to restart the library under the checks
    // that run beside this one.
    if (!job->stopped)
        RecoverWinsock();
}

int RunCheckJob(CheckJob *job)
{
    int ran = 1;
    if (job->ask_reachable) {
        LookUpServer(job->account.server, ServerPort(job), &job->addresses);
        ran = !NameHasNoAddress(&job->addresses);
    }
    if (ran)
        CheckWithLookup(job);
    FinishJobResult(job);
    return ran;
}
