#include "mail/header_scan.h"

#include <string.h>

// A cut Date line keeps this much, as a line cut by the buffer always has.
enum { CUT_DATE_LIMIT = 25 };

static int StartsWith(const char *line, uint32_t length, const char *label)
{
    size_t label_length = strlen(label);
    return length >= label_length && memcmp(line, label, label_length) == 0;
}

// A value runs to the first CR of its line, or to a NUL that ended it early.
static uint32_t ValueLength(const char *text, uint32_t length)
{
    uint32_t n = 0;
    while (n < length && text[n] != '\r' && text[n] != '\0')
        n++;
    return n;
}

static void ScanFrom(HeaderScan *scan, const char *line, uint32_t length)
{
    const char *value = line + 6;
    uint32_t value_length = ValueLength(value, length - 6);
    CopyTextN(scan->from, sizeof scan->from, value, value_length);

    // The display name alone when an address in angle brackets follows it.
    uint32_t display_length = value_length;
    const char *bracket = (const char *)memchr(value, '<', value_length);
    if (bracket) {
        uint32_t at = (uint32_t)(bracket - value);
        if (memchr(bracket, '@', value_length - at))
            display_length = at;
    }
    CopyTextN(scan->sender, sizeof scan->sender, value, display_length);
    scan->has_from = 1;
}

static void ScanDate(HeaderScan *scan, const char *line, uint32_t length, int cut)
{
    uint32_t date_length = ValueLength(line, length);
    if (cut && date_length > CUT_DATE_LIMIT)
        date_length = CUT_DATE_LIMIT;
    // Drop a numeric time zone and all after it.
    const char *sign = (const char *)memchr(line, '-', date_length);
    if (!sign)
        sign = (const char *)memchr(line, '+', date_length);
    if (sign)
        date_length = (uint32_t)(sign - line);
    CopyTextN(scan->date, sizeof scan->date, line, date_length);
    scan->has_date = 1;
}

static void ScanSubject(HeaderScan *scan, const char *line, uint32_t length)
{
    CopyTextN(scan->subject, sizeof scan->subject, line, ValueLength(line, length));
    scan->has_subject = 1;
}

void BeginHeaderScan(HeaderScan *scan)
{
    memset(scan, 0, sizeof *scan);
}

void ScanHeaderLine(HeaderScan *scan, const char *line, uint32_t length, int cut)
{
    if (!scan->has_from && StartsWith(line, length, "From: "))
        ScanFrom(scan, line, length);
    else if (!scan->has_subject && StartsWith(line, length, "Subject: "))
        ScanSubject(scan, line, length);
    else if (!scan->has_date && StartsWith(line, length, "Date: "))
        ScanDate(scan, line, length, cut);
}

void StoreHeaderFields(const HeaderScan *scan, MessageSlot *slot)
{
    CopyText(slot->sender, sizeof slot->sender, scan->has_from ? scan->sender : "");
    slot->summary[0] = '\0';
    if (!scan->has_subject)
        return;
    char *summary = slot->summary;
    size_t size = SUMMARY_TEXT_LIMIT + 1;
    if (scan->has_date) {
        CopyText(summary, size, scan->date);
        AppendText(summary, size, "\n");
    }
    AppendText(summary, size, scan->subject);
}
