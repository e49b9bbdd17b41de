// Picks From, Subject and Date out of a message header as its lines stream
// by, and turns them into a slot's sender and summary.
#pragma once

#include <stdint.h>

#include "core/state.h"

enum {
    FILTER_KEY_LIMIT = 255,
    SUMMARY_DATE_LIMIT = 80,
    SUMMARY_TEXT_LIMIT = 128
};

struct HeaderScan {
    int32_t has_from;
    int32_t has_date;
    int32_t has_subject;
    char from[FILTER_KEY_LIMIT + 1];   // as much of the value as the filter uses
    char sender[SENDER_SIZE];
    char date[SUMMARY_DATE_LIMIT + 1];
    char subject[SUMMARY_TEXT_LIMIT + 1];
};

void BeginHeaderScan(HeaderScan *scan);
// One header line without its line end; cut tells that the reader dropped its tail.
void ScanHeaderLine(HeaderScan *scan, const char *line, uint32_t length, int cut);
// sender and summary of the slot from what the scan found.
void StoreHeaderFields(const HeaderScan *scan, MessageSlot *slot);
