#include "mail/sender_text.h"

#include <string.h>

#include "core/utf8.h"
#include "mail/header_decode.h"
#include "mail/header_scan.h"

// A piece of the value put together as it is read; never longer than the
// value it comes from.
struct Part {
    char text[HEADER_VALUE_SIZE];
    size_t length;
};

static void AddChar(Part *part, char c)
{
    if (part->length + 1 < sizeof part->text)
        part->text[part->length++] = c;
    part->text[part->length] = '\0';
}

// What the first mailbox of the value is made of.
struct Mailbox {
    Part name;          // the display name's words, quoted strings unquoted
    Part address;       // the address as written, without blanks and comments
    Part comment;       // the first comment that holds anything
    Part group;         // the name of the group the mailbox stands in
    int words;          // words and dots of the name, also read as a local part
    int adjacent_words; // two words without a dot between: no local part
    int blank_pending;  // white space or a comment came after the last word
    int in_group;
};

struct Cursor {
    const char *text;
    size_t length;
    size_t at;
};

static int IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static int IsSpecial(char c)
{
    return c != '\0' && strchr("()<>[]:;@\\,.\"", c) != 0;
}

// The length of an encoded word "=?charset?X?text?=" at the cursor, 0 when
// none is there. It is one word whatever its text holds: mail writes dots
// and commas inside encoded names.
static size_t EncodedWordLength(const Cursor *in)
{
    const char *p = in->text + in->at;
    size_t left = in->length - in->at;
    if (left < 8 || p[0] != '=' || p[1] != '?')
        return 0;
    size_t k = 2;
    while (k < left && p[k] != '?' && !IsWhite(p[k]))
        k++;
    if (k == 2 || k + 2 >= left || p[k] != '?' || p[k + 2] != '?')
        return 0;
    for (k += 3; k + 1 < left && !IsWhite(p[k]); k++)
        if (p[k] == '?' && p[k + 1] == '=')
            return k + 2;
    return 0;
}

// A comment from its "(" to its ")", nested ones included; its text, with
// quoted pairs unescaped, goes to content when that is given. 0 when the
// comment never ends.
static int ReadComment(Cursor *in, Part *content)
{
    int depth = 0;
    while (in->at < in->length) {
        char c = in->text[in->at++];
        if (c == '\\' && in->at < in->length) {
            c = in->text[in->at++];
        } else if (c == '(') {
            if (depth++ == 0)
                continue;
        } else if (c == ')') {
            if (--depth == 0)
                return 1;
        }
        if (content)
            AddChar(content, c);
    }
    return 0;
}

// A quoted string; its text unescaped goes to unquoted, and as written to
// raw when that is given. 0 when it never ends.
static int ReadQuoted(Cursor *in, Part *unquoted, Part *raw)
{
    in->at++;
    if (raw)
        AddChar(raw, '"');
    while (in->at < in->length) {
        char c = in->text[in->at++];
        if (c == '"') {
            if (raw)
                AddChar(raw, '"');
            return 1;
        }
        if (c == '\\' && in->at < in->length) {
            if (raw)
                AddChar(raw, c);
            c = in->text[in->at++];
        }
        if (raw)
            AddChar(raw, c);
        if (unquoted)
            AddChar(unquoted, c);
    }
    return 0;
}

// An atom, with an encoded word in it taken whole; its text goes to into
// and, when that is given, to also.
static void ReadAtom(Cursor *in, Part *into, Part *also)
{
    while (in->at < in->length) {
        size_t word = EncodedWordLength(in);
        size_t count = word ? word : 1;
        char c = in->text[in->at];
        if (!word && (IsWhite(c) || IsSpecial(c)))
            return;
        for (size_t k = 0; k < count; k++) {
            AddChar(into, in->text[in->at + k]);
            if (also)
                AddChar(also, in->text[in->at + k]);
        }
        in->at += count;
    }
}

// White space and comments; the first comment that holds anything is kept.
// 0 when a comment never ends.
static int SkipBlanksAndComments(Cursor *in, Mailbox *box)
{
    while (in->at < in->length) {
        char c = in->text[in->at];
        if (IsWhite(c)) {
            in->at++;
        } else if (c == '(') {
            Part *content = box->comment.length == 0 ? &box->comment : 0;
            if (!ReadComment(in, content))
                return 0;
            TidyBlanks(box->comment.text);
            box->comment.length = strlen(box->comment.text);
        } else {
            return 1;
        }
        box->blank_pending = 1;
    }
    return 1;
}

// The address between "<" and ">": blanks and comments dropped, a source
// route ("@relay,@relay:") left out. 0 when the bracket never closes or
// what it holds is neither empty nor an address.
static int ReadAngleAddress(Cursor *in, Mailbox *box)
{
    in->at++;
    Part *address = &box->address;
    address->length = 0;
    address->text[0] = '\0';
    int at_sign = 0;
    while (in->at < in->length) {
        char c = in->text[in->at];
        if (c == '>') {
            in->at++;
            if (address->text[0] == '@') {
                const char *colon = strchr(address->text, ':');
                if (!colon)
                    return 0;
                memmove(address->text, colon + 1, strlen(colon));
                address->length = strlen(address->text);
                at_sign = strchr(address->text, '@') != 0;
            }
            return address->length == 0 || at_sign;
        }
        if (IsWhite(c)) {
            in->at++;
        } else if (c == '(') {
            if (!ReadComment(in, 0))
                return 0;
        } else if (c == '"') {
            if (!ReadQuoted(in, 0, address))
                return 0;
        } else if (c == '<') {
            return 0;
        } else {
            at_sign |= c == '@';
            AddChar(address, c);
            in->at++;
        }
    }
    return 0;
}

// The domain of an address written without brackets, after its "@": names
// or [literals] joined by dots, with the blanks and comments old mail puts
// around the dots.
static int ReadDomain(Cursor *in, Mailbox *box)
{
    AddChar(&box->address, '@');
    in->at++;
    for (;;) {
        if (!SkipBlanksAndComments(in, box) || in->at == in->length)
            return 0;
        char c = in->text[in->at];
        if (c == '[') {
            while (in->at < in->length && in->text[in->at] != ']')
                AddChar(&box->address, in->text[in->at++]);
            if (in->at == in->length)
                return 0;
            AddChar(&box->address, ']');
            in->at++;
        } else if (!IsWhite(c) && !IsSpecial(c)) {
            ReadAtom(in, &box->address, 0);
        } else {
            return 0;
        }
        if (!SkipBlanksAndComments(in, box))
            return 0;
        if (in->at == in->length || in->text[in->at] != '.')
            return 1;
        AddChar(&box->address, '.');
        in->at++;
    }
}

enum ParseEnd { PARSE_FAILED, PARSE_NAME_ADDRESS, PARSE_ADDRESS, PARSE_EMPTY_GROUP };

static void AddWordSeparator(Mailbox *box)
{
    if (box->words > 0 && box->blank_pending)
        AddChar(&box->name, ' ');
    box->blank_pending = 0;
}

// Reads the value up to the end of its first mailbox.
static int ParseFirstMailbox(Cursor *in, Mailbox *box)
{
    int last_was_word = 0;
    for (;;) {
        if (!SkipBlanksAndComments(in, box))
            return PARSE_FAILED;
        if (in->at == in->length)
            break;
        char c = in->text[in->at];
        if (c == '"') {
            AddWordSeparator(box);
            box->adjacent_words |= last_was_word;
            if (!ReadQuoted(in, &box->name, &box->address))
                return PARSE_FAILED;
            box->words++;
            last_was_word = 1;
        } else if (c == '.') {
            // Old mail writes initials unquoted ("John Q. Public").
            AddWordSeparator(box);
            AddChar(&box->name, c);
            AddChar(&box->address, c);
            box->words++;
            last_was_word = 0;
            in->at++;
        } else if (c == '<') {
            return ReadAngleAddress(in, box) ? PARSE_NAME_ADDRESS : PARSE_FAILED;
        } else if (c == '@') {
            if (box->words == 0 || box->adjacent_words || !ReadDomain(in, box))
                return PARSE_FAILED;
            // The old form's comment may follow the address.
            if (!SkipBlanksAndComments(in, box))
                return PARSE_FAILED;
            return PARSE_ADDRESS;
        } else if (c == ':' && !box->in_group && box->words > 0) {
            box->group = box->name;
            box->in_group = 1;
            box->words = box->adjacent_words = 0;
            box->name.length = box->address.length = box->comment.length = 0;
            box->name.text[0] = box->address.text[0] = box->comment.text[0] = '\0';
            last_was_word = 0;
            in->at++;
        } else if (c == ';' && box->in_group && box->words == 0) {
            return PARSE_EMPTY_GROUP;
        } else if (c == ',' && box->words == 0) {
            in->at++;   // an empty member of the list
        } else if (IsSpecial(c)) {
            return PARSE_FAILED;
        } else {
            AddWordSeparator(box);
            box->adjacent_words |= last_was_word;
            ReadAtom(in, &box->name, &box->address);
            box->words++;
            last_was_word = 1;
        }
    }
    return box->in_group && box->words == 0 ? PARSE_EMPTY_GROUP : PARSE_FAILED;
}

// Decodes text into sender and tidies it; whether anything is left.
static int ShowText(const char *text, size_t length, uint32_t raw_code_page, int flags, char *sender,
                    size_t size)
{
    DecodeHeaderTextIn(text, length, raw_code_page, sender, size, flags);
    TidyBlanks(sender);
    return sender[0] != '\0';
}

void MakeSenderText(const char *from_value, uint32_t raw_code_page, char *sender, size_t size)
{
    if (size == 0)
        return;
    Mailbox box;
    memset(&box, 0, sizeof box);
    Cursor in = {from_value, strlen(from_value), 0};
    // Whether 8-bit text is UTF-8 is told by the whole value, not its pieces.
    int plain = ValidUtf8(from_value, in.length, 1) ? DECODE_PLAIN : DECODE_NOT_UTF8;
    int address = plain | DECODE_NO_WORDS;
    int shown = 0;
    switch (ParseFirstMailbox(&in, &box)) {
    case PARSE_NAME_ADDRESS:
        // A bare "<>" leaves nothing to show.
        if (!ShowText(box.name.text, box.name.length, raw_code_page, plain, sender, size) &&
            !ShowText(box.comment.text, box.comment.length, raw_code_page, plain, sender, size))
            ShowText(box.address.text, box.address.length, raw_code_page, address, sender, size);
        shown = 1;
        break;
    case PARSE_ADDRESS:
        shown = ShowText(box.comment.text, box.comment.length, raw_code_page, plain, sender, size) ||
                ShowText(box.address.text, box.address.length, raw_code_page, address, sender, size);
        break;
    case PARSE_EMPTY_GROUP:
        shown = ShowText(box.group.text, box.group.length, raw_code_page, plain, sender, size);
        break;
    default:
        break;
    }
    if (!shown)
        ShowText(from_value, in.length, raw_code_page, plain, sender, size);
    CutUtf8(sender, SENDER_TEXT_LIMIT);
    TidyBlanks(sender);
}
