#include "mail/imap_dialogue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/base64.h"
#include "mail/bearer_login.h"
#include "mail/reply_reader.h"
#include "mail/transport.h"

enum AwaitKind { AWAIT_GREETING, AWAIT_TAGGED, AWAIT_CONTINUATION, AWAIT_CHANGE, AWAIT_TAGGED_OR_CHALLENGE };

// Await's answers besides 1 and 0.
enum { AWAITED_PREAUTH = 2, AWAITED_QUIET = 3, AWAITED_CHALLENGE = 4 };

// What the responses being read are about: the parts of one response seen
// so far, and where a header fetch puts what it finds.
struct ResponseParse {
    int32_t words;                // atoms and numbers at depth 0 so far
    char first[16];               // the first two, in capitals, cut
    char second[16];
    uint64_t number;              // the first, when it is a number
    int32_t first_is_number;
    int32_t depth;
    int32_t in_code;
    char code[16];
    int32_t code_words;
    int32_t body_item;            // depth-1 BODY seen; its string comes after "]"
    int32_t body_string_next;
    int32_t uid_next;             // depth-1 UID seen; its number comes next
    uint64_t fetch_uid;
    int32_t has_header;
    int32_t busy;                 // [UNAVAILABLE] or [INUSE]
    HeaderScan header;
    // The header fetch in progress.
    const uint64_t *uids;
    uint32_t uid_count;
    HeaderScan *scans;
    int32_t *found;
};

static const struct {
    const char *name;
    uint32_t bit;
} capability_names[] = {
    {"IMAP4rev1", IMAP_CAP_IMAP4REV1},
    {"IDLE", IMAP_CAP_IDLE},
    {"LITERAL+", IMAP_CAP_LITERAL_PLUS},
    {"SASL-IR", IMAP_CAP_SASL_IR},
    {"AUTH=PLAIN", IMAP_CAP_AUTH_PLAIN},
    {"STARTTLS", IMAP_CAP_STARTTLS},
    {"LOGINDISABLED", IMAP_CAP_LOGINDISABLED},
    {"AUTH=XOAUTH2", IMAP_CAP_AUTH_XOAUTH2},
    {"AUTH=OAUTHBEARER", IMAP_CAP_AUTH_OAUTHBEARER},
};

void ImapBeginSession(ImapSession *session, const ImapPeer *peer, uint32_t receive_wait_ms,
                      uint32_t response_time_ms, int encrypted)
{
    memset(session, 0, sizeof *session);
    session->peer = *peer;
    session->receive_wait_ms = receive_wait_ms;
    session->response_time_ms = response_time_ms;
    session->encrypted = encrypted;
    ImapReaderReset(&session->reader, session->receive_buffer, sizeof session->receive_buffer, session->value,
                    sizeof session->value);
}

static int Fail(ImapSession *session, int failure, const char *text)
{
    session->failure = failure;
    CopyText(session->failure_text, sizeof session->failure_text, text ? text : "");
    return 0;
}

static void CopyUpper(char *target, size_t size, const char *text, uint32_t length)
{
    uint32_t i = 0;
    for (; i + 1 < size && i < length; i++) {
        char c = text[i];
        target[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    target[i] = '\0';
}

static void AddCapability(ImapSession *session, const ImapReader *reader)
{
    for (size_t i = 0; i < sizeof capability_names / sizeof capability_names[0]; i++)
        if (ImapValueIs(reader, capability_names[i].name))
            session->capabilities |= capability_names[i].bit;
}

// Keeps the newest MAX_MESSAGES unread UIDs of any number listed.
static void AddUnread(ImapSession *session, uint64_t uid)
{
    session->unread_total++;
    if (session->unread_count < MAX_MESSAGES) {
        session->unread[session->unread_count++] = uid;
        return;
    }
    uint32_t lowest = 0;
    for (uint32_t i = 1; i < session->unread_count; i++)
        if (session->unread[i] < session->unread[lowest])
            lowest = i;
    if (uid > session->unread[lowest])
        session->unread[lowest] = uid;
}

static void ScanHeaderText(HeaderScan *scan, const char *text, uint32_t length)
{
    BeginHeaderScan(scan);
    uint32_t at = 0;
    while (at < length) {
        const char *feed = (const char *)memchr(text + at, '\n', length - at);
        uint32_t end = feed ? (uint32_t)(feed - text) : length;
        uint32_t line = end - at;
        if (line > 0 && text[end - 1] == '\r')
            line--;
        int cut = line > CONTENT_LINE_LIMIT;
        ScanHeaderLine(scan, text + at, cut ? (uint32_t)CONTENT_LINE_LIMIT : line, cut);
        at = end + 1;
    }
}

static void StoreFetchedHeader(ResponseParse *parse)
{
    if (!parse->has_header || !parse->fetch_uid)
        return;
    for (uint32_t i = 0; i < parse->uid_count; i++) {
        if (parse->uids[i] == parse->fetch_uid && !parse->found[i]) {
            parse->scans[i] = parse->header;
            parse->found[i] = 1;
            return;
        }
    }
}

// One event of an untagged (or tagged) response, for what the session learns from it.
static void Learn(ImapSession *session, ResponseParse *parse, ImapEvent event)
{
    ImapReader *reader = &session->reader;
    int fetch = parse->first_is_number && strcmp(parse->second, "FETCH") == 0;
    switch (event) {
    case IMAP_BRACKET_OPEN:
        if (parse->words == 1 && parse->depth == 0 && !fetch) {
            parse->in_code = 1;
            parse->code[0] = '\0';
            parse->code_words = 0;
        }
        return;
    case IMAP_BRACKET_CLOSE:
        if (parse->in_code)
            parse->in_code = 0;
        else if (fetch && parse->body_item && parse->depth == 1)
            parse->body_string_next = 1;
        return;
    case IMAP_LIST_OPEN:
        parse->depth++;
        return;
    case IMAP_LIST_CLOSE:
        parse->depth--;
        return;
    case IMAP_NIL:
    case IMAP_STRING:
        if (fetch && parse->body_string_next && parse->depth == 1) {
            parse->body_string_next = 0;
            parse->body_item = 0;
            parse->has_header = 1;
            // A literal too long to keep leaves the header empty, never half read.
            if (event == IMAP_STRING && !reader->value_dropped)
                ScanHeaderText(&parse->header, reader->value, reader->value_length);
            else
                BeginHeaderScan(&parse->header);
        }
        return;
    case IMAP_ATOM:
        break;
    default:
        return;
    }

    uint64_t number = 0;
    int is_number = ImapValueNumber(reader, &number);
    if (parse->in_code) {
        if (parse->code_words++ == 0) {
            CopyUpper(parse->code, sizeof parse->code, reader->value, reader->value_length);
            if (strcmp(parse->code, "CAPABILITY") == 0) {
                session->capabilities = 0;
                session->capabilities_known = 1;
            } else if (strcmp(parse->code, "READ-ONLY") == 0) {
                session->read_only = 1;
            } else if (strcmp(parse->code, "UNAVAILABLE") == 0 || strcmp(parse->code, "INUSE") == 0) {
                parse->busy = 1;
            }
        } else if (strcmp(parse->code, "CAPABILITY") == 0) {
            AddCapability(session, reader);
        } else if (strcmp(parse->code, "UIDVALIDITY") == 0 && is_number && parse->code_words == 2) {
            session->uidvalidity = number;
        }
        return;
    }
    if (parse->depth == 0) {
        int word = parse->words++;
        if (word == 0) {
            CopyUpper(parse->first, sizeof parse->first, reader->value, reader->value_length);
            parse->first_is_number = is_number;
            parse->number = number;
            if (strcmp(parse->first, "CAPABILITY") == 0 && reader->kind == IMAP_UNTAGGED) {
                session->capabilities = 0;
                session->capabilities_known = 1;
            }
            return;
        }
        if (word == 1)
            CopyUpper(parse->second, sizeof parse->second, reader->value, reader->value_length);
        if (reader->kind != IMAP_UNTAGGED)
            return;
        if (strcmp(parse->first, "CAPABILITY") == 0)
            AddCapability(session, reader);
        else if (strcmp(parse->first, "SEARCH") == 0 && session->searching && is_number && number > 0)
            AddUnread(session, number);
        else if (word == 1 && parse->first_is_number && ImapValueIs(reader, "EXISTS"))
            session->exists = parse->number > UINT32_MAX ? UINT32_MAX : (uint32_t)parse->number;
        return;
    }
    if (fetch && parse->depth == 1) {
        if (parse->uid_next) {
            parse->uid_next = 0;
            if (is_number)
                parse->fetch_uid = number;
        } else if (ImapValueIs(reader, "UID")) {
            parse->uid_next = 1;
        } else if (ImapValueIs(reader, "BODY")) {
            parse->body_item = 1;
        }
    }
}

// Whether the untagged response just ended says the mailbox changed.
static int MailboxChanged(const ResponseParse *parse)
{
    return parse->first_is_number && (strcmp(parse->second, "EXISTS") == 0 || strcmp(parse->second, "EXPUNGE") == 0 ||
                                      strcmp(parse->second, "FETCH") == 0 || strcmp(parse->second, "RECENT") == 0);
}

// Reads responses until the kind awaited: 1 on the greeting's OK, the tagged
// OK, the continuation request or (in IDLE) a change of the mailbox;
// AWAITED_QUIET when IDLE heard nothing within one wait; 0 with the failure
// set otherwise.
static int Await(ImapSession *session, int kind, ResponseParse *fetch_target)
{
    ImapReader *reader = &session->reader;
    static ResponseParse empty;
    ResponseParse parse = fetch_target ? *fetch_target : empty;
    uint32_t started = session->peer.ticks(session->peer.context);
    for (;;) {
        ImapEvent event = ImapNext(reader);
        if (event == IMAP_MORE) {
            // An IDLE's silence is not a time-out.
            if (kind != AWAIT_CHANGE &&
                session->peer.ticks(session->peer.context) - started > session->response_time_ms)
                return Fail(session, IMAP_FAILED_TIMEOUT, "");
            uint32_t room;
            char *space = ImapSpace(reader, &room);
            uint32_t wait_ms = kind == AWAIT_CHANGE ? session->idle_wait_ms : session->receive_wait_ms;
            int taken = session->peer.receive(session->peer.context, space, room, wait_ms);
            if (taken == PIECE_TIMEOUT && kind == AWAIT_CHANGE)
                return AWAITED_QUIET;
            if (taken == PIECE_TIMEOUT)
                return Fail(session, IMAP_FAILED_TIMEOUT, "");
            if (taken <= 0)
                return Fail(session, IMAP_FAILED_CLOSED, "");
            ImapReceived(reader, (uint32_t)taken);
            continue;
        }
        switch (event) {
        case IMAP_OVERSIZE:
        case IMAP_MALFORMED:
            return Fail(session, IMAP_FAILED_PROTOCOL, "");
        case IMAP_BEGIN: {
            const uint64_t *uids = parse.uids;
            uint32_t uid_count = parse.uid_count;
            HeaderScan *scans = parse.scans;
            int32_t *found = parse.found;
            // The header scan is large; only what a response sets is cleared.
            parse.words = 0;
            parse.first[0] = parse.second[0] = '\0';
            parse.first_is_number = 0;
            parse.depth = 0;
            parse.in_code = 0;
            parse.body_item = parse.body_string_next = parse.uid_next = 0;
            parse.fetch_uid = 0;
            parse.has_header = 0;
            parse.busy = 0;
            parse.uids = uids;
            parse.uid_count = uid_count;
            parse.scans = scans;
            parse.found = found;
            break;
        }
        case IMAP_TEXT:
            if (reader->status == IMAP_NO || reader->status == IMAP_BAD || reader->status == IMAP_BYE ||
                (reader->kind == IMAP_CONTINUATION && kind == AWAIT_TAGGED_OR_CHALLENGE))
                CopyText(session->failure_text, sizeof session->failure_text, reader->value);
            break;
        case IMAP_END:
            // Nothing else here asks the server for a go-ahead.
            if (reader->kind == IMAP_CONTINUATION && kind == AWAIT_TAGGED_OR_CHALLENGE)
                return AWAITED_CHALLENGE;
            if (reader->kind == IMAP_CONTINUATION)
                return kind == AWAIT_CONTINUATION ? 1 : Fail(session, IMAP_FAILED_PROTOCOL, "");
            if (reader->kind == IMAP_UNTAGGED) {
                if (reader->status == IMAP_BYE)
                    return Fail(session, IMAP_FAILED_CLOSED, session->failure_text);
                if (parse.uids)
                    StoreFetchedHeader(&parse);
                if (MailboxChanged(&parse)) {
                    session->changes++;
                    if (kind == AWAIT_CHANGE)
                        return 1;
                }
                if (kind == AWAIT_GREETING) {
                    if (reader->status == IMAP_OK)
                        return 1;
                    if (reader->status == IMAP_PREAUTH)
                        return AWAITED_PREAUTH;
                    return Fail(session, IMAP_FAILED_PROTOCOL, session->failure_text);
                }
                break;
            }
            if (strcmp(reader->tag, session->tag) != 0 || reader->tag_cut)
                return Fail(session, IMAP_FAILED_PROTOCOL, "");
            // The server ended the IDLE itself: what changed is to be asked anew.
            if (kind == AWAIT_CHANGE) {
                session->idling = 0;
                return reader->status == IMAP_OK ? 1 : Fail(session, IMAP_FAILED_REFUSED, session->failure_text);
            }
            if (kind == AWAIT_CONTINUATION && reader->status == IMAP_OK)
                return Fail(session, IMAP_FAILED_PROTOCOL, "");
            if (reader->status == IMAP_OK)
                return 1;
            if (fetch_target)
                fetch_target->busy = parse.busy;
            return Fail(session, IMAP_FAILED_REFUSED, session->failure_text);
        default:
            Learn(session, &parse, event);
            break;
        }
    }
}

static void Send(ImapSession *session, const char *text, uint32_t length)
{
    session->peer.send(session->peer.context, text, length);
}

// Starts the next command: its tag and the blank after it in session->command.
static uint32_t BeginCommand(ImapSession *session)
{
    snprintf(session->tag, sizeof session->tag, "Q%u", ++session->next_tag);
    int length = snprintf(session->command, sizeof session->command, "%s ", session->tag);
    return (uint32_t)length;
}

static int SimpleCommand(ImapSession *session, const char *command, ResponseParse *parse)
{
    uint32_t length = BeginCommand(session);
    snprintf(session->command + length, sizeof session->command - length, "%s\r\n", command);
    Send(session, session->command, (uint32_t)strlen(session->command));
    return Await(session, AWAIT_TAGGED, parse);
}

int ImapReadGreeting(ImapSession *session)
{
    session->tag[0] = '\0';
    int greeting = Await(session, AWAIT_GREETING, 0);
    if (greeting == AWAITED_PREAUTH)
        return Fail(session, IMAP_FAILED_PROTOCOL, "PREAUTH");
    return greeting;
}

int ImapLearnCapabilities(ImapSession *session)
{
    if (session->capabilities_known)
        return 1;
    if (!SimpleCommand(session, "CAPABILITY", 0))
        return 0;
    // A server that answers OK without the list offers nothing we use.
    session->capabilities_known = 1;
    return 1;
}

int ImapStartTls(ImapSession *session)
{
    if (!ImapLearnCapabilities(session))
        return 0;
    if (!(session->capabilities & IMAP_CAP_STARTTLS))
        return Fail(session, IMAP_FAILED_TLS, "");
    if (!SimpleCommand(session, "STARTTLS", 0)) {
        if (session->failure == IMAP_FAILED_REFUSED)
            session->failure = IMAP_FAILED_TLS;
        return 0;
    }
    // Bytes that came after the OK but before the handshake were never protected.
    if (!ImapBetweenResponses(&session->reader) || session->reader.start != session->reader.end)
        return Fail(session, IMAP_FAILED_PROTOCOL, "");
    if (!session->peer.start_tls(session->peer.context))
        return Fail(session, IMAP_FAILED_TLS, "");
    session->encrypted = 1;
    session->capabilities = 0;
    session->capabilities_known = 0;
    return ImapLearnCapabilities(session);
}

int ImapQuotable(const char *text)
{
    for (const unsigned char *c = (const unsigned char *)text; *c; c++)
        if (*c == '\r' || *c == '\n' || *c >= 0x80)
            return 0;
    return 1;
}

// Appends text to the command as a quoted string, or as a literal; a literal
// that must wait for the server's go-ahead sends what is built so far and
// waits. 0 when the command does not fit or the server refused.
static int AppendString(ImapSession *session, uint32_t *length, const char *text)
{
    char *command = session->command;
    uint32_t size = sizeof session->command;
    if (ImapQuotable(text)) {
        if (*length + 2 * strlen(text) + 3 >= size)
            return Fail(session, IMAP_FAILED_LOGIN, "");
        command[(*length)++] = '"';
        for (const char *c = text; *c; c++) {
            if (*c == '"' || *c == '\\')
                command[(*length)++] = '\\';
            command[(*length)++] = *c;
        }
        command[(*length)++] = '"';
        command[*length] = '\0';
        return 1;
    }
    uint32_t text_length = (uint32_t)strlen(text);
    int plus = (session->capabilities & IMAP_CAP_LITERAL_PLUS) != 0;
    int n = snprintf(command + *length, size - *length, plus ? "{%u+}\r\n" : "{%u}\r\n", text_length);
    if (n < 0 || *length + (uint32_t)n + text_length + 3 >= size)
        return Fail(session, IMAP_FAILED_LOGIN, "");
    *length += (uint32_t)n;
    if (!plus) {
        Send(session, command, *length);
        *length = 0;
        if (!Await(session, AWAIT_CONTINUATION, 0))
            return 0;
    }
    memcpy(command + *length, text, text_length);
    *length += text_length;
    command[*length] = '\0';
    return 1;
}

static int LoginAnswer(ImapSession *session, ResponseParse *parse, int answered)
{
    if (!answered) {
        if (session->failure == IMAP_FAILED_REFUSED)
            session->failure = parse->busy ? IMAP_FAILED_BUSY : IMAP_FAILED_LOGIN;
        return 0;
    }
    // The answer's list, when it has one, has replaced what the greeting said.
    return 1;
}

int ImapLogIn(ImapSession *session, const char *user, const char *password, int must_be_protected)
{
    if (!ImapLearnCapabilities(session))
        return 0;
    if (!session->encrypted && (must_be_protected || (session->capabilities & IMAP_CAP_LOGINDISABLED)))
        return Fail(session, IMAP_FAILED_UNSAFE_LOGIN, "");
    static ResponseParse empty;
    ResponseParse parse = empty;
    uint32_t length = BeginCommand(session);
    uint32_t size = sizeof session->command;
    if ((session->capabilities & (IMAP_CAP_AUTH_PLAIN | IMAP_CAP_SASL_IR)) ==
        (IMAP_CAP_AUTH_PLAIN | IMAP_CAP_SASL_IR)) {
        char plain[2 + USER_SIZE + PASSWORD_SIZE];
        size_t user_length = strnlen(user, USER_SIZE);
        size_t password_length = strnlen(password, PASSWORD_SIZE);
        if (user_length >= USER_SIZE || password_length >= PASSWORD_SIZE)
            return Fail(session, IMAP_FAILED_LOGIN, "");
        plain[0] = '\0';
        memcpy(plain + 1, user, user_length);
        plain[1 + user_length] = '\0';
        memcpy(plain + 2 + user_length, password, password_length);
        int n = snprintf(session->command + length, size - length, "AUTHENTICATE PLAIN ");
        length += (uint32_t)n;
        int encoded = Base64Encode(plain, 2 + user_length + password_length, session->command + length,
                                   size - length - 2);
        memset(plain, 0, sizeof plain);
        if (!encoded)
            return Fail(session, IMAP_FAILED_LOGIN, "");
        length += (uint32_t)strlen(session->command + length);
    } else {
        if (session->capabilities & IMAP_CAP_LOGINDISABLED)
            return Fail(session, IMAP_FAILED_UNSAFE_LOGIN, "");
        length += (uint32_t)snprintf(session->command + length, size - length, "LOGIN ");
        if (!AppendString(session, &length, user))
            return 0;
        session->command[length++] = ' ';
        if (!AppendString(session, &length, password))
            return 0;
    }
    if (length + 3 > size)
        return Fail(session, IMAP_FAILED_LOGIN, "");
    memcpy(session->command + length, "\r\n", 3);
    length += 2;
    Send(session, session->command, length);
    memset(session->command, 0, sizeof session->command);
    return LoginAnswer(session, &parse, Await(session, AWAIT_TAGGED, &parse));
}

int ImapLogInWithToken(ImapSession *session, const char *user, const char *token, int must_be_protected)
{
    if (!ImapLearnCapabilities(session))
        return 0;
    if (!session->encrypted && must_be_protected)
        return Fail(session, IMAP_FAILED_UNSAFE_LOGIN, "");
    int offered = (session->capabilities & IMAP_CAP_AUTH_XOAUTH2 ? BEARER_XOAUTH2 : 0) |
                  (session->capabilities & IMAP_CAP_AUTH_OAUTHBEARER ? BEARER_OAUTHBEARER : 0);
    int mechanism = ChooseBearerMechanism(offered);
    char *line = session->token_line;
    uint32_t size = sizeof session->token_line;
    uint32_t length = BeginCommand(session);
    memcpy(line, session->command, length);
    length += (uint32_t)snprintf(line + length, size - length, "AUTHENTICATE %s", BearerMechanismName(mechanism));
    if (session->capabilities & IMAP_CAP_SASL_IR) {
        line[length++] = ' ';
    } else {
        memcpy(line + length, "\r\n", 2);
        Send(session, line, length + 2);
        if (!Await(session, AWAIT_CONTINUATION, 0))
            return 0;
        length = 0;
    }
    if (!BuildBearerResponse(mechanism, user, token, line + length, size - length - 2)) {
        memset(line, 0, size);
        return Fail(session, IMAP_FAILED_LOGIN, "");
    }
    length += (uint32_t)strlen(line + length);
    memcpy(line + length, "\r\n", 2);
    Send(session, line, length + 2);
    memset(line, 0, size);
    static ResponseParse empty;
    ResponseParse parse = empty;
    int answer = Await(session, AWAIT_TAGGED_OR_CHALLENGE, &parse);
    if (answer == AWAITED_CHALLENGE) {
        // The error challenge is answered as the mechanism says; the refusal follows.
        char challenge[IMAP_FAILURE_TEXT_SIZE];
        CopyText(challenge, sizeof challenge, session->failure_text);
        const char *reply = BearerErrorAnswer(mechanism);
        Send(session, reply, (uint32_t)strlen(reply));
        Send(session, "\r\n", 2);
        answer = Await(session, AWAIT_TAGGED, &parse);
        if (answer)
            return Fail(session, IMAP_FAILED_PROTOCOL, "");
        // What the provider's status said is worth more than the server's words.
        long decoded = Base64Decode(challenge, strlen(challenge), session->failure_text,
                                    sizeof session->failure_text - 1);
        if (decoded >= 0)
            session->failure_text[decoded] = '\0';
    }
    return LoginAnswer(session, &parse, answer);
}

int ImapExamineInbox(ImapSession *session)
{
    session->exists = 0;
    session->uidvalidity = 0;
    session->read_only = 0;
    return SimpleCommand(session, "EXAMINE INBOX", 0);
}

static int CompareUids(const void *a, const void *b)
{
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
    return x < y ? -1 : x > y;
}

int ImapSearchUnseen(ImapSession *session)
{
    session->unread_total = 0;
    session->unread_count = 0;
    ImapSetResponseLimit(&session->reader, IMAP_SEARCH_RESPONSE_LIMIT);
    // Only the answers to this search count.
    session->searching = 1;
    int searched = SimpleCommand(session, "UID SEARCH UNSEEN", 0);
    session->searching = 0;
    ImapSetResponseLimit(&session->reader, IMAP_STATUS_RESPONSE_LIMIT);
    qsort(session->unread, session->unread_count, sizeof session->unread[0], CompareUids);
    return searched;
}

int ImapFetchHeaders(ImapSession *session, const uint64_t *uids, uint32_t count, HeaderScan *scans,
                     int32_t *found)
{
    static ResponseParse empty;
    ResponseParse parse = empty;
    parse.uids = uids;
    parse.uid_count = count;
    parse.scans = scans;
    parse.found = found;
    for (uint32_t i = 0; i < count; i++)
        found[i] = 0;
    static const char items[] = " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE)])\r\n";
    uint32_t next = 0;
    while (next < count) {
        // As many UIDs as the command holds, in one set.
        uint32_t length = BeginCommand(session);
        length += (uint32_t)snprintf(session->command + length, sizeof session->command - length, "UID FETCH ");
        uint32_t first = next;
        while (next < count) {
            char number[24];
            int n = snprintf(number, sizeof number, "%s%llu", next > first ? "," : "", (unsigned long long)uids[next]);
            if (length + (uint32_t)n + sizeof items >= sizeof session->command)
                break;
            memcpy(session->command + length, number, (size_t)n);
            length += (uint32_t)n;
            next++;
        }
        memcpy(session->command + length, items, sizeof items);
        length += sizeof items - 1;
        Send(session, session->command, length);
        ImapSetResponseLimit(&session->reader, IMAP_FETCH_RESPONSE_LIMIT);
        int fetched = Await(session, AWAIT_TAGGED, &parse);
        ImapSetResponseLimit(&session->reader, IMAP_STATUS_RESPONSE_LIMIT);
        if (!fetched)
            return 0;
    }
    return 1;
}

int ImapIdleBegin(ImapSession *session, uint32_t idle_wait_ms)
{
    if (!ImapLearnCapabilities(session))
        return 0;
    if (!(session->capabilities & IMAP_CAP_IDLE))
        return Fail(session, IMAP_FAILED_REFUSED, "");
    session->idle_wait_ms = idle_wait_ms;
    uint32_t length = BeginCommand(session);
    snprintf(session->command + length, sizeof session->command - length, "IDLE\r\n");
    Send(session, session->command, (uint32_t)strlen(session->command));
    if (!Await(session, AWAIT_CONTINUATION, 0))
        return 0;
    session->idling = 1;
    session->idle_started_ms = session->peer.ticks(session->peer.context);
    return 1;
}

int ImapIdleWait(ImapSession *session, int *changed)
{
    *changed = 0;
    int heard = Await(session, AWAIT_CHANGE, 0);
    if (heard == AWAITED_QUIET)
        return 1;
    *changed = heard == 1;
    return heard;
}

int ImapIdleDone(ImapSession *session)
{
    if (!session->idling)
        return 1;
    session->idling = 0;
    Send(session, "DONE\r\n", 6);
    return Await(session, AWAIT_TAGGED, 0);
}

int ImapNoop(ImapSession *session, int *changed)
{
    uint32_t before = session->changes;
    int answered = SimpleCommand(session, "NOOP", 0);
    *changed = session->changes != before;
    return answered;
}

int ImapLogOut(ImapSession *session)
{
    uint32_t length = BeginCommand(session);
    snprintf(session->command + length, sizeof session->command - length, "LOGOUT\r\n");
    Send(session, session->command, (uint32_t)strlen(session->command));
    // The BYE that comes first is the answer's, and a close after it is as good as the OK.
    ImapReader *reader = &session->reader;
    uint32_t started = session->peer.ticks(session->peer.context);
    for (;;) {
        ImapEvent event = ImapNext(reader);
        if (event == IMAP_END && reader->kind == IMAP_TAGGED && strcmp(reader->tag, session->tag) == 0)
            return reader->status == IMAP_OK ? 1 : Fail(session, IMAP_FAILED_REFUSED, "");
        if (event == IMAP_OVERSIZE || event == IMAP_MALFORMED)
            return Fail(session, IMAP_FAILED_PROTOCOL, "");
        if (event != IMAP_MORE)
            continue;
        if (session->peer.ticks(session->peer.context) - started > session->response_time_ms)
            return Fail(session, IMAP_FAILED_TIMEOUT, "");
        uint32_t room;
        char *space = ImapSpace(reader, &room);
        int taken = session->peer.receive(session->peer.context, space, room, session->receive_wait_ms);
        if (taken == PIECE_CLOSED)
            return 1;
        if (taken < 0)
            return Fail(session, taken == PIECE_TIMEOUT ? IMAP_FAILED_TIMEOUT : IMAP_FAILED_CLOSED, "");
        ImapReceived(reader, (uint32_t)taken);
    }
}
