#include "mail/header_scan.h"

#include <string.h>

#include "mail/header_decode.h"

// A cut Date line keeps this much, as a line cut by the buffer always has.
enum { CUT_DATE_LIMIT = 25, DATE_LABEL_LENGTH = 6 };

// The length of the field name and its colon when line starts with label
// (any case), and the one blank that may follow; 0 otherwise.
static uint32_t LabelLength(const char *line, uint32_t length, const char *label)
{
    uint32_t n = 0;
    for (; label[n] != '\0'; n++) {
        if (n >= length)
            return 0;
        char c = line[n];
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != label[n])
            return 0;
    }
    if (n < length && (line[n] == ' ' || line[n] == '\t'))
        n++;
    return n;
}

// A value runs to the first CR of its line, or to a NUL that ended it early.
static uint32_t ValueLength(const char *text, uint32_t length)
{
    uint32_t n = 0;
    while (n < length && text[n] != '\r' && text[n] != '\0')
        n++;
    return n;
}

static void AppendValue(char *value, size_t size, const char *text, uint32_t length)
{
    size_t used = strlen(value);
    if (used + 1 < size)
        CopyTextN(value + used, size - used, text, length);
}

// Starts or extends the value of a field; a CR or NUL ends the value for good.
static void TakeValue(HeaderScan *scan, int field, const char *text, uint32_t length, int cut)
{
    uint32_t value_length = ValueLength(text, length);
    char *value = field == FIELD_FROM      ? scan->from_value
                  : field == FIELD_SUBJECT ? scan->subject_value
                  : field == FIELD_DATE    ? scan->date_value
                                           : scan->content_type_value;
    size_t size = field == FIELD_DATE           ? sizeof scan->date_value
                  : field == FIELD_CONTENT_TYPE ? sizeof scan->content_type_value
                                                : sizeof scan->from_value;
    if (field == FIELD_DATE && cut) {
        size_t used = strlen(value);
        size_t room = used < CUT_DATE_LIMIT - DATE_LABEL_LENGTH ? CUT_DATE_LIMIT - DATE_LABEL_LENGTH - used : 0;
        if (value_length > room)
            value_length = (uint32_t)room;
    }
    AppendValue(value, size, text, value_length);
    scan->continuing = value_length == length && !cut ? field : FIELD_NONE;
}

void BeginHeaderScan(HeaderScan *scan)
{
    memset(scan, 0, sizeof *scan);
}

void ScanHeaderLine(HeaderScan *scan, const char *line, uint32_t length, int cut)
{
    if (scan->ended)
        return;
    if (length == 0) {
        // The body follows; a "From:" in it is no header of the message.
        scan->ended = 1;
        return;
    }
    if (line[0] == ' ' || line[0] == '\t') {
        if (scan->continuing != FIELD_NONE)
            TakeValue(scan, scan->continuing, line, length, cut);
        return;
    }
    scan->continuing = FIELD_NONE;
    uint32_t label;
    if (!scan->has_from && (label = LabelLength(line, length, "FROM:")) != 0) {
        CopyTextN(scan->from, sizeof scan->from, line + label, ValueLength(line + label, length - label));
        TakeValue(scan, FIELD_FROM, line + label, length - label, cut);
        scan->has_from = 1;
    } else if (!scan->has_subject && (label = LabelLength(line, length, "SUBJECT:")) != 0) {
        TakeValue(scan, FIELD_SUBJECT, line + label, length - label, cut);
        scan->has_subject = 1;
    } else if (!scan->has_date && (label = LabelLength(line, length, "DATE:")) != 0) {
        TakeValue(scan, FIELD_DATE, line + label, length - label, cut);
        scan->has_date = 1;
    } else if (!scan->has_content_type && (label = LabelLength(line, length, "CONTENT-TYPE:")) != 0) {
        TakeValue(scan, FIELD_CONTENT_TYPE, line + label, length - label, cut);
        scan->has_content_type = 1;
    }
}

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

static const char *SkipBlanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

static int SameLetters(const char *text, const char *name, int count)
{
    for (int k = 0; k < count; k++)
        if ((text[k] | 0x20) != (name[k] | 0x20))
            return 0;
    return 1;
}

static const char *Digits(const char *p, int least, int most)
{
    int n = 0;
    while (n < most && IsDigit(p[n]))
        n++;
    return n >= least ? p + n : 0;
}

// Where the numeric zone of an RFC 5322 date begins ("+0100", "-0500"), the
// end of the text for a named zone, or 0 when the text is no such date.
static const char *DateZone(const char *date)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char *p = SkipBlanks(date);
    if (!IsDigit(*p)) {
        // A day name and its comma.
        int letters = 0;
        while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))
            p++, letters++;
        p = SkipBlanks(p);
        if (letters != 3 || *p != ',')
            return 0;
        p = SkipBlanks(p + 1);
    }
    if (!(p = Digits(p, 1, 2)))
        return 0;
    p = SkipBlanks(p);
    int month = -1;
    for (int m = 0; m < 12; m++)
        if (SameLetters(p, months[m], 3))
            month = m;
    if (month < 0)
        return 0;
    p = SkipBlanks(p + 3);
    if (!(p = Digits(p, 2, 4)))
        return 0;
    p = SkipBlanks(p);
    if (!(p = Digits(p, 2, 2)) || *p != ':' || !(p = Digits(p + 1, 2, 2)))
        return 0;
    if (*p == ':' && !(p = Digits(p + 1, 2, 2)))
        return 0;
    p = SkipBlanks(p);
    if ((*p == '+' || *p == '-') && Digits(p + 1, 4, 4))
        return p;
    // A named zone, a comment or nothing: all of it stays.
    return p + strlen(p);
}

// "Date: " and the date as the header gives it, without a numeric zone; a
// date that is not in the usual form is shown as it stands.
static void MakeDateText(const char *date_value, uint32_t code_page, char *text, size_t size)
{
    char decoded[HEADER_DATE_SIZE];
    DecodeHeaderTextIn(date_value, strlen(date_value), code_page, decoded, sizeof decoded, DECODE_PLAIN);
    const char *zone = DateZone(decoded);
    if (zone && *zone != '\0')
        decoded[zone - decoded] = '\0';
    TidyBlanks(decoded);
    CopyText(text, size, "Date: ");
    AppendText(text, size, decoded);
    CutUtf8(text, SUMMARY_DATE_LIMIT);
    TidyBlanks(text);
}

static int IsParameterBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The code page of the charset a Content-Type value names; Windows-1252
// when it names none or one not known.
static uint32_t ContentTypeCodePage(const char *content_type)
{
    // Parameters follow the type, each after a ";": name=value or name="value".
    for (const char *p = strchr(content_type, ';'); p; p = strchr(p, ';')) {
        p++;
        while (IsParameterBlank(*p))
            p++;
        if (!SameLetters(p, "charset", 7))
            continue;
        const char *q = p + 7;
        while (IsParameterBlank(*q))
            q++;
        if (*q != '=')
            continue;
        q++;
        while (IsParameterBlank(*q))
            q++;
        int quoted = *q == '"';
        q += quoted;
        size_t length = 0;
        while (q[length] != '\0' && (quoted ? q[length] != '"' : q[length] != ';' && !IsParameterBlank(q[length])))
            length++;
        uint32_t code_page = CharsetCodePage(q, length);
        return code_page == CODE_PAGE_NONE ? (uint32_t)CODE_PAGE_WESTERN : code_page;
    }
    return CODE_PAGE_WESTERN;
}

// The subject line: "Subject: " and the decoded subject, or the bare label
// when the subject is empty.
static void MakeSubjectText(const char *subject_value, uint32_t code_page, char *text, size_t size)
{
    CopyText(text, size, "Subject: ");
    size_t used = strlen(text);
    if (used < size)
        DecodeHeaderTextIn(subject_value, strlen(subject_value), code_page, text + used, size - used,
                           DECODE_PLAIN);
    TidyBlanks(text);
}

void StoreHeaderFields(const HeaderScan *scan, MessageSlot *slot)
{
    uint32_t code_page = scan->has_content_type ? ContentTypeCodePage(scan->content_type_value)
                                                : (uint32_t)CODE_PAGE_WESTERN;
    slot->sender[0] = '\0';
    slot->from_key[0] = '\0';
    if (scan->has_from) {
        MakeSenderText(scan->from_value, code_page, slot->sender, sizeof slot->sender);
        CopyText(slot->from_key, sizeof slot->from_key, scan->from);
    }
    char *summary = slot->summary;
    size_t size = sizeof slot->summary;
    summary[0] = '\0';
    if (scan->has_date)
        MakeDateText(scan->date_value, code_page, summary, size);
    if (scan->has_subject) {
        if (scan->has_date)
            AppendText(summary, size, "\n");
        size_t used = strlen(summary);
        MakeSubjectText(scan->subject_value, code_page, summary + used, size - used);
    }
    CutUtf8(summary, SUMMARY_TEXT_LIMIT);
    TidyBlanks(summary);
}
