// The steps of an IMAP account check over a connection that is already open:
// greeting and capabilities, STARTTLS, the login, the read-only INBOX, its
// unread messages and their three header fields, the logout.
//
// The session record holds everything a step works with, so a check passes
// it down like the rest of its job; the bytes move through the peer's
// procedures. Each step returns 1 when it succeeded; otherwise 0 with the
// failure and the server's text left in the session, and the connection is
// not to be used for more than closing it.
#pragma once

#include <stdint.h>

#include "core/state.h"
#include "mail/bearer_login.h"
#include "mail/header_scan.h"
#include "mail/imap_reader.h"

enum {
    IMAP_RECEIVE_SIZE = 16384,
    // A header literal of From, Subject and Date longer than this is dropped, never kept.
    IMAP_VALUE_SIZE = 16384,
    IMAP_COMMAND_SIZE = 1024,
    IMAP_FAILURE_TEXT_SIZE = 256,
    IMAP_SEARCH_RESPONSE_LIMIT = 16 << 20,   // one UID for each of a million messages and more
    IMAP_FETCH_RESPONSE_LIMIT = 1 << 20,
    IMAP_TOKEN_LINE_SIZE = (BEARER_CLEAR_SIZE + 2) / 3 * 4 + 64
};

enum ImapCapability {
    IMAP_CAP_IMAP4REV1 = 1 << 0,
    IMAP_CAP_IDLE = 1 << 1,
    IMAP_CAP_LITERAL_PLUS = 1 << 2,
    IMAP_CAP_SASL_IR = 1 << 3,
    IMAP_CAP_AUTH_PLAIN = 1 << 4,
    IMAP_CAP_STARTTLS = 1 << 5,
    IMAP_CAP_LOGINDISABLED = 1 << 6,
    IMAP_CAP_AUTH_XOAUTH2 = 1 << 7,
    IMAP_CAP_AUTH_OAUTHBEARER = 1 << 8
};

enum ImapFailure {
    IMAP_FAILED_NOT,
    IMAP_FAILED_CLOSED,        // the connection closed or the server said BYE
    IMAP_FAILED_TIMEOUT,       // no answer within the waits
    IMAP_FAILED_PROTOCOL,      // an answer out of the grammar or past its limit
    IMAP_FAILED_REFUSED,       // NO or BAD to a command other than the login
    IMAP_FAILED_LOGIN,         // the login was refused
    IMAP_FAILED_BUSY,          // the login was refused for now: [UNAVAILABLE] or [INUSE]
    IMAP_FAILED_UNSAFE_LOGIN,  // no password may be sent over this connection
    IMAP_FAILED_TLS            // STARTTLS refused, or the handshake failed
};

// The transport under the dialogue: the Winsock and TLS one in the program,
// a scripted server in the tests.
struct ImapPeer {
    void *context;
    // Hands the whole of data to the connection.
    void (*send)(void *context, const char *data, uint32_t length);
    // Waits at most wait_ms: the count of bytes taken, or a PieceResult.
    int (*receive)(void *context, char *buffer, uint32_t room, uint32_t wait_ms);
    // The handshake after the server's OK to STARTTLS: 1 when it is done.
    int (*start_tls)(void *context);
    // Milliseconds of a monotonic clock.
    uint32_t (*ticks)(void *context);
    // Waits at most wait_ms, without taking any byte, until the connection
    // has bytes or has closed, or until the peer's owner wakes it: an
    // ImapPeerWait. Only the IDLE watch (mail/imap_watch.h) calls it.
    int (*wait)(void *context, uint32_t wait_ms);
};

enum ImapPeerWait {
    IMAP_WAIT_FAILED = -1,   // the wait itself failed
    IMAP_WAIT_QUIET = 0,     // wait_ms passed with nothing
    IMAP_WAIT_BYTES = 1,     // bytes, or the close, can be received
    IMAP_WAIT_WOKEN = 2      // the owner wants the connection for something else
};

struct ImapSession {
    ImapPeer peer;
    uint32_t receive_wait_ms;      // one wait for bytes
    uint32_t response_time_ms;     // one command's answers, all of them
    ImapReader reader;
    uint32_t next_tag;
    char tag[16];                  // of the command in progress
    uint32_t capabilities;         // ImapCapability bits
    int32_t capabilities_known;
    int32_t encrypted;
    // The mailbox as EXAMINE left it.
    uint32_t exists;
    uint64_t uidvalidity;
    int32_t read_only;
    // The unread messages' UIDs, ascending: the newest unread_count of unread_total.
    uint32_t unread_total;
    uint32_t unread_count;
    uint64_t unread[MAX_MESSAGES];
    int32_t searching;             // the UID SEARCH is in progress
    int32_t idling;                // IDLE is running: DONE ends it
    uint32_t idle_wait_ms;         // one wait for news in IDLE
    uint32_t idle_started_ms;      // the peer's ticks when the server took the IDLE
    uint32_t changes;              // untagged responses so far that said the mailbox changed
    int32_t failure;               // ImapFailure
    char failure_text[IMAP_FAILURE_TEXT_SIZE];   // the server's words, when it gave any
    char receive_buffer[IMAP_RECEIVE_SIZE];
    char value[IMAP_VALUE_SIZE];
    char command[IMAP_COMMAND_SIZE];
    char token_line[IMAP_TOKEN_LINE_SIZE];   // a bearer token's AUTHENTICATE, wiped once sent
};

void ImapBeginSession(ImapSession *session, const ImapPeer *peer, uint32_t receive_wait_ms,
                      uint32_t response_time_ms, int encrypted);
// The greeting; its capabilities when it names them. A PREAUTH greeting is a failure:
// the account's own login must be the one used.
int ImapReadGreeting(ImapSession *session);
// Asks CAPABILITY unless the capabilities are known.
int ImapLearnCapabilities(ImapSession *session);
// STARTTLS, the handshake, and the capabilities asked anew over the protected connection.
int ImapStartTls(ImapSession *session);
// AUTHENTICATE PLAIN (with the initial response where SASL-IR is offered) or
// LOGIN with quoted strings or literals; no password goes over a plain
// connection when the server says LOGINDISABLED or must_be_protected is set.
int ImapLogIn(ImapSession *session, const char *user, const char *password, int must_be_protected);
// AUTHENTICATE XOAUTH2 or OAUTHBEARER (as the server offers) with the
// access token, with the initial response where SASL-IR is offered. A
// refused token's error challenge is answered; failure_text then holds what
// the challenge said (the provider's JSON).
int ImapLogInWithToken(ImapSession *session, const char *user, const char *token, int must_be_protected);
int ImapExamineInbox(ImapSession *session);
// UID SEARCH UNSEEN into unread[].
int ImapSearchUnseen(ImapSession *session);
// The From, Subject and Date of each message of uids: scans[i] for uids[i],
// found[i] set when the server sent its header.
int ImapFetchHeaders(ImapSession *session, const uint64_t *uids, uint32_t count, HeaderScan *scans,
                     int32_t *found);
// IDLE: the server's go-ahead, then waits of idle_wait_ms each for news.
int ImapIdleBegin(ImapSession *session, uint32_t idle_wait_ms);
// One wait: *changed when the mailbox changed (a message came, went, or its
// flags changed) or the server ended the IDLE itself (idling is then 0);
// silence is no failure. The facts (exists) are updated as they come.
int ImapIdleWait(ImapSession *session, int *changed);
// DONE, and the IDLE's tagged answer within the usual waits.
int ImapIdleDone(ImapSession *session);
// NOOP, for a connection that was silent for long: *changed when the answers
// said the mailbox changed meanwhile.
int ImapNoop(ImapSession *session, int *changed);
int ImapLogOut(ImapSession *session);

// Whether the text can go as a quoted string (else a literal).
int ImapQuotable(const char *text);
