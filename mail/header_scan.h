// Picks From, Subject, Date and Content-Type out of a message header as its
// lines stream by, and turns them into a slot's sender and summary.
#pragma once

#include <stdint.h>

#include "core/state.h"
#include "mail/sender_text.h"

enum {
    FILTER_KEY_LIMIT = 255,
    SUMMARY_DATE_LIMIT = 80,     // characters of "Date: " and the date
    SUMMARY_TEXT_LIMIT = 128,    // characters of the whole summary
    // A value with its folded continuation lines; enough for a Subject of
    // 128 Chinese characters in base64 encoded words.
    HEADER_VALUE_SIZE = 2048,
    HEADER_DATE_SIZE = 256,
    // Enough for a type, its boundary and the charset after them.
    HEADER_TYPE_SIZE = 256
};

enum HeaderField { FIELD_NONE, FIELD_FROM, FIELD_SUBJECT, FIELD_DATE, FIELD_CONTENT_TYPE };

struct HeaderScan {
    int32_t has_from;
    int32_t has_date;
    int32_t has_subject;
    int32_t has_content_type;
    int32_t ended;             // the blank line that ends the header has passed
    int32_t continuing;        // a HeaderField that folded lines still extend
    char from[FILTER_KEY_LIMIT + 1];   // as much of the value's first line as the filter uses
    char from_value[HEADER_VALUE_SIZE];
    char subject_value[HEADER_VALUE_SIZE];
    char date_value[HEADER_DATE_SIZE];
    char content_type_value[HEADER_TYPE_SIZE];   // names the charset of 8-bit text
};

void BeginHeaderScan(HeaderScan *scan);
// One header line without its line end; cut tells that the reader dropped its tail.
void ScanHeaderLine(HeaderScan *scan, const char *line, uint32_t length, int cut);
// sender, summary and from_key of the slot from what the scan found. The
// summary is the date line and the subject line, each when the header has
// it, with a line feed between them when it has both.
void StoreHeaderFields(const HeaderScan *scan, MessageSlot *slot);
