// What one account check learnt, in a record of its own: a check that runs
// away from the window thread notes it here, and the window thread applies
// it to the slots by the same rules as a check made in place.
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
    uint32_t listed_count;
    uint32_t listed_total;                // messages the list named, kept or not
    ListedMessage listed[MAX_MESSAGES];   // the list's kept tail, in list order
    uint32_t header_count;
    FetchedHeader headers[MAX_MESSAGES];  // in the order they were read
    int32_t failed;
    int32_t no_connection;
    int32_t mailbox_busy;
    char error_text[TEXT_SIZE];
    // The sign-in's tokens as the check left them (a renewal happens in the
    // check); wiped once applied.
    char access_token[ACCESS_TOKEN_SIZE];
    uint32_t token_expiry;
    uint32_t token_lifetime_ms;
    int32_t token_refreshed;
    int32_t sign_in_refused;
    char refresh_token[REFRESH_TOKEN_SIZE];
};

// Where the running check notes what it learnt; none when 0.
extern thread_local CheckResult *check_result;

void BeginCheckResult(CheckResult *result, int account);
void NoteListedWindow(const ListWindow *window);
void NoteFetchedHeader(const MessageSlot *slot, const HeaderScan *scan);
// Takes last_error, no_connection and mailbox_busy of the check that just ended.
void NoteCheckOutcome(void);

// A header's effects on its slot: filter, notice and count, sender and summary.
void ApplyHeaderScan(const HeaderScan *scan, MessageSlot *slot);

// Brings the slots, the filter list, last_error, no_connection and mailbox_busy where the
// check would have brought them had it run here.
void ApplyCheckResult(const CheckResult *result);
