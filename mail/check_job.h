// One account's check as a unit of work: what it reads, what it works with
// and what it leaves. The window thread builds the job from what it owns,
// a worker runs it, and the window thread applies the result; the check
// itself reads and writes nothing but its job, so several run side by side.
#pragma once

#include <stdint.h>

#include "core/state.h"
#include "mail/access_token.h"
#include "mail/check_result.h"
#include "mail/imap_dialogue.h"
#include "mail/transport.h"

// The engine's limits, copied into each job.
struct CheckLimits {
    uint32_t receive_timeout_ms;    // each wait of a reply
    uint32_t reply_time_limit_ms;   // a whole reply
    uint32_t check_time_limit_ms;   // a whole account check
    uint32_t top_batch_commands;    // TOPs in one pipelined write
    uint32_t token_timeout_ms;      // each wait of a token request
    uint16_t pop3_port;             // for SECURITY_NONE and SECURITY_STARTTLS
    uint16_t pop3_tls_port;         // for SECURITY_TLS
    uint16_t imap_port;             // the same for an IMAP account
    uint16_t imap_tls_port;
    uint32_t idle_renewal_ms;       // an IDLE silent this long is renewed
};

enum {
    MAX_SERVER_ADDRESSES = 8,
    SERVER_ADDRESS_BYTES = 128,     // a sockaddr_storage
    // Room for the TLS transport's session (mail/tls_transport.cpp checks
    // it) and for a token renewal's request and answer (config/token_endpoint.cpp).
    TLS_SESSION_BYTES = 80 * 1024,
    TOKEN_EXCHANGE_BYTES = 96 * 1024
};

// The one name lookup of a check: the server's IPv4 and IPv6 addresses in
// the order the name service gave them, each a sockaddr with the port set.
struct ServerAddresses {
    int32_t error;        // getaddrinfo's answer: 0 when addresses were found, -1 not asked yet
    uint32_t count;       // addresses kept, at most MAX_SERVER_ADDRESSES
    alignas(8) unsigned char address[MAX_SERVER_ADDRESSES][SERVER_ADDRESS_BYTES];
    int32_t length[MAX_SERVER_ADDRESSES];
};

// A slot of the published socket, where the stop can close it: closing is
// what ends a wait in recv. The worker's code guards it (mail/check_socket.h).
struct CheckSocketSlot {
    uintptr_t socket;     // the connection in flight, or CHECK_SOCKET_NONE
    int32_t given_up;     // the stop closed it, or asked that none be opened
};

enum : uintptr_t { CHECK_SOCKET_NONE = ~(uintptr_t)0 };

struct CheckJob {
    // What the check reads: copies, made on the window thread.
    int32_t account_index;
    Account account;                  // the account's settings; a rotated refresh token is kept here
    SignInState sign_in;              // the sign-in in memory; renewed here
    ServerCapabilities capabilities;  // what the server offered when last asked; known 0: ask
    CheckLimits limits;
    int32_t ask_reachable;            // a name without an address is nothing to check
    int32_t trial;                    // a test of typed settings: nothing is saved
    TokenRenewal renew_access_token;  // how a sign-in's access token is renewed
    uint32_t share;                   // how many of the list's last entries the account tracks
    // An IMAP server that offers IDLE keeps the connection open after the
    // check, to hear of changes (mail/imap_watch.h): not for a trial, nor
    // while checking is suspended.
    int32_t keep_connection;
    uint32_t known_count;
    // The ids of the account's messages whose header the window thread has.
    ListedMessage known[MAX_MESSAGES];

    // What it works with.
    PopConnection connection;
    int32_t step;                     // a PopStep: the exchange in progress
    // Commands written ahead of their replies are not all answered yet.
    int32_t in_pipeline;
    int32_t timed_out;                // a wait for the server ran out
    int32_t out_of_step;              // a status line that was neither "+" nor "-"
    int32_t stopped;                  // the stop (or a given-up test) closed the socket
    ServerAddresses addresses;
    CheckSocketSlot socket_slot;
    // The owner's events (Windows handles), set once by whoever owns the
    // job and kept by BuildCheckJob: wake ends a kept connection's wait,
    // socket_event is what that wait watches the socket with. 0: none.
    void *wake_event;
    void *socket_event;
    char receive_buffer[RECEIVE_LIMIT];
    ListedMessage listed[MAX_MESSAGES];  // the list's tail as it streams by
    alignas(16) unsigned char tls_session[TLS_SESSION_BYTES];
    alignas(16) unsigned char token_exchange[TOKEN_EXCHANGE_BYTES];
    // An IMAP account's session, and the headers it fetches.
    ImapSession imap;
    uint64_t imap_uids[MAX_MESSAGES];
    HeaderScan imap_headers[MAX_MESSAGES];
    int32_t imap_found[MAX_MESSAGES];

    // What it leaves: the listed window, the headers read, the outcome and
    // failure text, the account's tokens as the check left them and the
    // capabilities learnt.
    CheckResult result;
};

// Fills job from the window thread's state for a check of account_index
// with the settings in account and the sign-in in sign_in (the saved
// settings and the window thread's sign-in, or a dialog's typed ones for a
// trial): the limits, the kept capabilities (none for a trial), the share
// and the known ids. The socket slot starts empty.
void BuildCheckJob(CheckJob *job, int account_index, const Account *account,
                   const SignInState *sign_in, int ask_reachable, int trial, TokenRenewal renewal);

// Runs the whole check: lookup, connection, TLS, sign-in, list and headers.
// Everything it learns is in job->result; it touches nothing outside job
// but the socket slot's lock and, for a renewed sign-in that is not a
// trial, the saved refresh token. 0 when the account was not checked
// because its name has no address and ask_reachable was set.
int RunCheckJob(CheckJob *job);

// Clears the result for a new check (BuildCheckJob does it).
void BeginJobResult(CheckJob *job);
// Copies the sign-in, the refresh token and the outcome into the result
// once the check is over (RunCheckJob does it).
void FinishJobResult(CheckJob *job);

// Whether the job holds id among the known ones.
int JobKnowsId(const CheckJob *job, const char *uidl, uint64_t uidl_hash);
// The listed messages whose header the window thread does not have, in
// list order, into wanted (room for MAX_MESSAGES); how many.
uint32_t ListedNotKnown(const CheckJob *job, const ListedMessage *wanted[MAX_MESSAGES]);

// The known ids taken anew from the window thread's table, for a kept
// connection's next update.
void RefreshKnownIds(CheckJob *job);

// Formats the check's failure text into the result's error_text and marks
// the result failed.
void SetJobFailure(CheckJob *job, const char *format, ...) __attribute__((format(printf, 2, 3)));
