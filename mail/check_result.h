// What one account check learnt, in a record of its own: the check notes it
// here wherever it runs, and the window thread applies it to the slots by
// the slot rules.
#pragma once

#include "core/state.h"
#include "mail/header_scan.h"
#include "mail/uidl_list.h"

struct FetchedHeader {
    char uidl[UIDL_SIZE];
    uint64_t uidl_hash;       // as the slot holds the id
    HeaderScan scan;
};

struct CheckResult {
    int32_t account;
    int32_t list_read;                    // the id list came whole
    // The IMAP mailbox's UIDVALIDITY that the listed ids carry; 0 for POP3.
    uint64_t uidvalidity;
    uint32_t listed_count;
    uint32_t listed_total;                // messages the list named, kept or not
    ListedMessage listed[MAX_MESSAGES];   // the list's kept tail, in list order
    uint32_t header_count;
    FetchedHeader headers[MAX_MESSAGES];  // in the order they were read
    int32_t failed;                       // error_text says why
    int32_t no_connection;                // the server could not be reached
    int32_t mailbox_busy;                 // a login was answered "not now"
    char error_text[TEXT_SIZE];
    // The connection stays open in IDLE after this result: the worker that
    // holds it brings the account's next results by itself.
    int32_t connection_kept;
    // A kept connection was logged out as ordered: nothing else to apply.
    int32_t connection_ended;
    // The sign-in and its refresh token as the check left them (a renewal
    // happens in the check); wiped once applied.
    SignInState sign_in;
    char refresh_token[REFRESH_TOKEN_SIZE];
    // What the server offers as the check left it: learnt, kept, or
    // forgotten after a failure (known 0).
    ServerCapabilities capabilities;
};

void BeginCheckResult(CheckResult *result, int account);
void NoteListedWindow(CheckResult *result, const ListWindow *window);
// The scan of the next header, begun and named after listed; it counts once
// KeepFetchedHeader says it was read whole.
HeaderScan *NextFetchedHeader(CheckResult *result, const ListedMessage *listed);
void KeepFetchedHeader(CheckResult *result);

// A header's effects on its slot: filter, notice and count, sender and summary.
void ApplyHeaderScan(const HeaderScan *scan, MessageSlot *slot);

// On the window thread: brings the slots, the filter list, the account's
// sign-in and refresh token, the server's capabilities and the cycle's last_error,
// no_connection and mailbox_busy where the check's findings take them.
void ApplyCheckResult(const CheckResult *result);

// On the window thread, changing nothing: how many of the listed messages
// applying the result would take in as news (tracked by this check, header
// read or still to read, and not quiet).
uint32_t CountNewMessages(const CheckResult *result);
