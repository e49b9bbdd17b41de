#include "config/sign_in_flow.h"

#include <stdio.h>
#include <string.h>

#include "core/base64.h"
#include "core/sha256.h"

const SignInProvider *UsableProvider(int32_t sign_in)
{
    // The range is checked before the table is indexed, since sign_in may be any number. The
    // pointer returned leads into that table and is not freed.
    if (sign_in <= SIGN_IN_PASSWORD || sign_in >= SIGN_IN_KINDS)
        return 0;
    const SignInProvider *provider = &sign_in_providers[sign_in];
    return provider->client_id[0] ? provider : 0;
}

// Leaves port alone; the caller must set it before building an address or an exchange body. The
// buffers fit exactly: 32 bytes give 43 unpadded Base64 characters and 16 bytes give 22, plus the
// NUL.
void BeginSignInRequest(SignInRequest *request, const uint8_t random[SIGN_IN_RANDOM_SIZE])
{
    Base64UrlEncode(random, 32, request->verifier, sizeof request->verifier);
    uint8_t digest[SHA256_DIGEST_SIZE];
    // The hash is of the verifier's text, not of the random bytes, because the provider hashes the
    // text it later receives as code_verifier.
    Sha256(request->verifier, strlen(request->verifier), digest);
    Base64UrlEncode(digest, sizeof digest, request->challenge, sizeof request->challenge);
    // State gets bytes of its own: it travels in the browser's address, and shared bytes would
    // give away part of the verifier.
    Base64UrlEncode(random + 32, 16, request->state, sizeof request->state);
}

// "http://127.0.0.1:<port>/" into target.
static void FormatRedirectAddress(uint16_t port, char *target, size_t size)
{
    // With port 65535 this is 23 characters, within the callers' 40 bytes. Both callers need the
    // same text, as the provider expects the exchange to repeat the redirect_uri of the authorize
    // address.
    snprintf(target, size, "http://127.0.0.1:%u/", (unsigned)port);
}

// Appends text percent-encoded for a query or form value; 0 when it does not fit.
static int AppendEncoded(char *target, size_t size, const char *text)
{
    static const char digits[] = "0123456789ABCDEF";
    // The target must already be terminated, and appending starts over its NUL. A failure part way
    // can leave no terminator, so the builders empty the target when an append fails.
    size_t used = strnlen(target, size);
    // Unsigned bytes keep the digit index within 0 to 15 for bytes from 0x80 up. A colon, 0x3A,
    // becomes %3A and a blank becomes %20.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        int plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                    (*p >= '0' && *p <= '9') || *p == '-' || *p == '.' || *p == '_' || *p == '~';
        size_t needed = plain ? 1 : 3;
        if (used + needed + 1 > size)
            return 0;
        if (plain) {
            target[used++] = (char)*p;
        } else {
            target[used++] = '%';
            target[used++] = digits[*p >> 4];
            target[used++] = digits[*p & 15];
        }
    }
    target[used] = '\0';
    return 1;
}

static int AppendPlain(char *target, size_t size, const char *text)
{
    size_t used = strnlen(target, size);
    size_t length = strlen(text);
    if (used + length + 1 > size)
        return 0;
    memcpy(target + used, text, length + 1);
    return 1;
}

// Appends "<separator><name>=<encoded value>".
static int AppendParameter(char *target, size_t size, const char *separator, const char *name,
                           const char *value)
{
    return AppendPlain(target, size, separator) && AppendPlain(target, size, name) &&
           AppendPlain(target, size, "=") && AppendEncoded(target, size, value);
}

int BuildAuthorizeAddress(const SignInProvider *provider, const SignInRequest *request,
                          const char *login_hint, char *target, size_t size)
{
    if (size == 0)
        return 0;
    target[0] = '\0';
    char redirect[40];
    FormatRedirectAddress(request->port, redirect, sizeof redirect);
    const char *first = strchr(provider->authorize_address, '?') ? "&" : "?";
    // The challenge goes out here, while the verifier stays in the request until the code
    // exchange. authorize_extra is appended unencoded because it already has the form &name=value.
    int fits = AppendPlain(target, size, provider->authorize_address) &&
               AppendParameter(target, size, first, "response_type", "code") &&
               AppendParameter(target, size, "&", "client_id", provider->client_id) &&
               AppendParameter(target, size, "&", "redirect_uri", redirect) &&
               AppendParameter(target, size, "&", "scope", provider->scope) &&
               AppendParameter(target, size, "&", "state", request->state) &&
               AppendParameter(target, size, "&", "code_challenge", request->challenge) &&
               AppendParameter(target, size, "&", "code_challenge_method", "S256") &&
               (login_hint[0] == '\0' ||
                AppendParameter(target, size, "&", "login_hint", login_hint)) &&
               (!provider->authorize_extra ||
                AppendPlain(target, size, provider->authorize_extra));
    if (!fits)
        target[0] = '\0';
    return fits;
}

// Finds name's value in a query (name=value&...) and decodes it into target;
// 0 when the name is absent, the value is malformed or does not fit.
static int QueryValue(const char *query, size_t length, const char *name, char *target,
                      size_t size)
{
    size_t name_length = strlen(name);
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && query[end] != '&')
            end++;
        // The length test comes first so that the byte after the name lies inside this parameter.
        // Requiring = there keeps statement=1 from matching state. The first match decides, even
        // when its value turns out malformed.
        if (end - i > name_length && memcmp(query + i, name, name_length) == 0 &&
            query[i + name_length] == '=') {
            size_t out = 0;
            for (size_t p = i + name_length + 1; p < end; p++) {
                char c = query[p];
                if (c == '%') {
                    // Both digits must lie inside the value, so one ending in %4 is malformed. %41
                    // gives 4 * 16 + 1 = 65, the letter A.
                    int high = p + 2 < end ? HexDigitValue(query[p + 1]) : -1;
                    int low = p + 2 < end ? HexDigitValue(query[p + 2]) : -1;
                    if (high < 0 || low < 0)
                        return 0;
                    c = (char)(high * 16 + low);
                    p += 2;
                } else if (c == '+') {
                    c = ' ';
                }
                // A decoded NUL would end the text early and let abc%00x compare equal to abc. One
                // byte stays free for the terminator.
                if (c == '\0' || out + 1 >= size)
                    return 0;
                target[out++] = c;
            }
            target[out] = '\0';
            return 1;
        }
        i = end + 1;
    }
    return 0;
}

RedirectResult ParseRedirectRequest(const char *request, size_t length, const char *expected_state,
                                    char *code, size_t code_size)
{
    if (code_size)
        code[0] = '\0';
    int header_complete = 0;
    // The blank line ending the header may arrive later, so the caller must pass all bytes
    // received so far, not just the latest.
    for (size_t i = 0; i + 3 < length; i++)
        if (memcmp(request + i, "\r\n\r\n", 4) == 0) {
            header_complete = 1;
            break;
        }
    if (!header_complete)
        return REDIRECT_INCOMPLETE;

    static const char expected_start[] = "GET /?";
    size_t start_length = sizeof expected_start - 1;
    if (length < start_length || memcmp(request, expected_start, start_length) != 0)
        return REDIRECT_OTHER;
    const char *query = request + start_length;
    size_t query_length = 0;
    // The query ends at the blank before the version. Stopping at # or a line end makes the
    // version test fail, which gives REDIRECT_OTHER.
    while (start_length + query_length < length && query[query_length] != ' ' &&
           query[query_length] != '#' && query[query_length] != '\r' && query[query_length] != '\n')
        query_length++;
    static const char version[] = " HTTP/1.";
    if (start_length + query_length + sizeof version - 1 > length ||
        memcmp(query + query_length, version, sizeof version - 1) != 0)
        return REDIRECT_OTHER;

    char state[STATE_VALUE_SIZE + 1];
    // State is tested before error, so that a request not belonging to this sign-in is not
    // reported as the user's refusal.
    if (!QueryValue(query, query_length, "state", state, sizeof state) ||
        strcmp(state, expected_state) != 0)
        return REDIRECT_WRONG_STATE;
    char error[TOKEN_ERROR_SIZE];
    if (QueryValue(query, query_length, "error", error, sizeof error))
        return REDIRECT_REFUSED;
    // QueryValue succeeds with an empty text for code=, hence the second test.
    if (!QueryValue(query, query_length, "code", code, code_size) || code[0] == '\0')
        return REDIRECT_REFUSED;
    return REDIRECT_CODE;
}

int BuildCodeExchangeBody(const SignInProvider *provider, const SignInRequest *request,
                          const char *code, char *target, size_t size)
{
    if (size == 0)
        return 0;
    target[0] = '\0';
    char redirect[40];
    FormatRedirectAddress(request->port, redirect, sizeof redirect);
    // The verifier leaves the program here, showing that the code is redeemed by whoever began the
    // request. An empty client secret is left out altogether.
    int fits = AppendParameter(target, size, "", "grant_type", "authorization_code") &&
               AppendParameter(target, size, "&", "code", code) &&
               AppendParameter(target, size, "&", "redirect_uri", redirect) &&
               AppendParameter(target, size, "&", "client_id", provider->client_id) &&
               AppendParameter(target, size, "&", "code_verifier", request->verifier) &&
               (provider->client_secret[0] == '\0' ||
                AppendParameter(target, size, "&", "client_secret", provider->client_secret));
    if (!fits)
        target[0] = '\0';
    return fits;
}

int BuildRefreshBody(const SignInProvider *provider, const char *refresh_token, char *target,
                     size_t size)
{
    if (size == 0)
        return 0;
    target[0] = '\0';
    int fits = AppendParameter(target, size, "", "grant_type", "refresh_token") &&
               AppendParameter(target, size, "&", "refresh_token", refresh_token) &&
               AppendParameter(target, size, "&", "client_id", provider->client_id) &&
               AppendParameter(target, size, "&", "scope", provider->scope) &&
               (provider->client_secret[0] == '\0' ||
                AppendParameter(target, size, "&", "client_secret", provider->client_secret));
    if (!fits)
        target[0] = '\0';
    return fits;
}

// A small reader of one JSON object's top-level members; nested values are
// skipped whole.
struct JsonCursor {
    const char *p;
    const char *end;
};

static void SkipBlanks(JsonCursor *c)
{
    while (c->p < c->end && (*c->p == ' ' || *c->p == '\t' || *c->p == '\r' || *c->p == '\n'))
        c->p++;
}

// Reads a string at the cursor into target (cut to size, when target is
// given); \u escapes outside ASCII make it unusable. 0 when malformed.
static int ReadJsonString(JsonCursor *c, char *target, size_t size, int *usable)
{
    // On success the cursor stands just after the closing quote, even when the target filled up,
    // because the remaining characters are still read and dropped.
    if (c->p >= c->end || *c->p != '"')
        return 0;
    c->p++;
    size_t out = 0;
    int fits = 1;
    while (c->p < c->end && *c->p != '"') {
        char ch = *c->p++;
        // The cast keeps UTF-8 bytes, negative where char is signed, from being taken for control
        // characters, which JSON forbids unescaped.
        if ((unsigned char)ch < 0x20)
            return 0;
        if (ch == '\\') {
            if (c->p >= c->end)
                return 0;
            char e = *c->p++;
            switch (e) {
            case '"': case '\\': case '/': ch = e; break;
            case 'b': ch = '\b'; break;
            case 'f': ch = '\f'; break;
            case 'n': ch = '\n'; break;
            case 'r': ch = '\r'; break;
            case 't': ch = '\t'; break;
            case 'u': {
                unsigned v = 0;
                for (int i = 0; i < 4; i++) {
                    int d = c->p < c->end ? HexDigitValue(*c->p++) : -1;
                    if (d < 0)
                        return 0;
                    v = v * 16 + (unsigned)d;
                }
                // The digits 0041 give 65 and are kept as A. Zero would end the C string early.
                // Reading goes on after an unusable escape so that the cursor still reaches the
                // closing quote.
                if (v == 0 || v > 0x7F)
                    fits = 0;
                ch = (char)v;
                break;
            }
            default:
                return 0;
            }
        }
        if (target && out + 1 < size)
            target[out++] = ch;
        else if (target)
            fits = 0;
    }
    if (c->p >= c->end)
        return 0;
    c->p++;
    if (target && size)
        target[out] = '\0';
    if (usable)
        *usable = fits;
    return 1;
}

static int SkipJsonValue(JsonCursor *c, int depth)
{
    SkipBlanks(c);
    // The depth limit bounds the recursion, so deeply nested input fails instead of using up the
    // stack.
    if (c->p >= c->end || depth > 16)
        return 0;
    char first = *c->p;
    if (first == '"')
        return ReadJsonString(c, 0, 0, 0);
    if (first == '{' || first == '[') {
        char close = first == '{' ? '}' : ']';
        c->p++;
        SkipBlanks(c);
        // An empty container is settled here because the loop expects an element first. For the
        // same reason [1,] fails: after the comma no value is found.
        if (c->p < c->end && *c->p == close) {
            c->p++;
            return 1;
        }
        for (;;) {
            if (first == '{') {
                SkipBlanks(c);
                if (!ReadJsonString(c, 0, 0, 0))
                    return 0;
                SkipBlanks(c);
                if (c->p >= c->end || *c->p++ != ':')
                    return 0;
            }
            if (!SkipJsonValue(c, depth + 1))
                return 0;
            SkipBlanks(c);
            if (c->p >= c->end)
                return 0;
            char next = *c->p++;
            if (next == close)
                return 1;
            if (next != ',')
                return 0;
        }
    }
    // Numbers, true, false and null are recognised by their characters alone, so 12ab passes too.
    // Stray punctuation consumes nothing and fails.
    const char *start = c->p;
    while (c->p < c->end && ((*c->p >= '0' && *c->p <= '9') || (*c->p >= 'a' && *c->p <= 'z') ||
                             *c->p == '-' || *c->p == '+' || *c->p == '.' || *c->p == 'E'))
        c->p++;
    return c->p > start;
}

// The longest name asked for here, preferred_username, has 18 characters. A longer name than fits
// is marked unusable and passed over, not matched by its beginning.
enum { JSON_NAME_SIZE = 32 };

// Calls take for each top-level member, with a cursor of its own at the
// value: the member is passed over whatever take reads. 0 when the text is
// not one object.
template <typename Take>
static int ForEachJsonMember(const char *json, size_t length, Take take)
{
    // take runs as members are met, so it may already have been called when a later error gives 0.
    // A repeated name is passed on each time, and text after the closing brace is not looked at.
    JsonCursor c = {json, json + length};
    SkipBlanks(&c);
    if (c.p >= c.end || *c.p++ != '{')
        return 0;
    SkipBlanks(&c);
    if (c.p < c.end && *c.p == '}')
        return 1;
    for (;;) {
        SkipBlanks(&c);
        char name[JSON_NAME_SIZE];
        int usable = 0;
        if (!ReadJsonString(&c, name, sizeof name, &usable))
            return 0;
        SkipBlanks(&c);
        if (c.p >= c.end || *c.p++ != ':')
            return 0;
        SkipBlanks(&c);
        JsonCursor value = c;
        if (!SkipJsonValue(&c, 0))
            return 0;
        if (usable)
            take(name, &value);
        SkipBlanks(&c);
        if (c.p >= c.end)
            return 0;
        char next = *c.p++;
        if (next == '}')
            return 1;
        if (next != ',')
            return 0;
    }
}

// A string member into target; an over-long or non-ASCII one leaves it
// empty and gives 0.
static int TakeString(JsonCursor *value, char *target, size_t size)
{
    int usable = 0;
    // A value that is no string, such as null or a number, fails here too. Emptying the target
    // keeps a cut token from being used.
    if (!ReadJsonString(value, target, size, &usable) || !usable) {
        target[0] = '\0';
        return 0;
    }
    return 1;
}

// Reads the leading digits and ignores the rest: 3600 gives 3600, 3599.5 gives 3599, and null or a
// negative number gives 0, the same as a missing member.
static uint32_t TakeSeconds(JsonCursor *value)
{
    // Some providers send the number as a string.
    if (value->p < value->end && *value->p == '"')
        value->p++;
    uint64_t seconds = 0;
    while (value->p < value->end && *value->p >= '0' && *value->p <= '9') {
        seconds = seconds * 10 + (uint64_t)(*value->p++ - '0');
        if (seconds > 0x7FFFFFFF)
            return 0x7FFFFFFF;
    }
    return (uint32_t)seconds;
}

// Tokens go into protocol lines and form bodies: only printable ASCII.
static int TokenUsable(const char *token)
{
    // An empty token passes, which lets a reply without a refresh token through. Bytes from 0x80
    // up fail whether char is signed or not.
    for (const char *p = token; *p; p++)
        if (*p <= ' ' || *p > '~')
            return 0;
    return 1;
}

int ParseTokenReply(const char *json, size_t length, TokenReply *reply)
{
    WipeText(reply, sizeof *reply);
    char id_token[ACCESS_TOKEN_SIZE];
    id_token[0] = '\0';
    char token_type[16];
    token_type[0] = '\0';
    // A token that cannot be kept whole spoils the reply. A refresh token
    // read whole is kept even so: when it replaces the old one, the old one
    // is no longer good.
    int access_spoilt = 0;
    int refresh_spoilt = 0;
    int whole = ForEachJsonMember(json, length, [&](const char *name, JsonCursor *value) {
        if (strcmp(name, "access_token") == 0)
            access_spoilt |= !TakeString(value, reply->access_token, sizeof reply->access_token);
        else if (strcmp(name, "refresh_token") == 0)
            refresh_spoilt |= !TakeString(value, reply->refresh_token, sizeof reply->refresh_token);
        else if (strcmp(name, "id_token") == 0)
            TakeString(value, id_token, sizeof id_token);
        else if (strcmp(name, "token_type") == 0)
            TakeString(value, token_type, sizeof token_type);
        else if (strcmp(name, "error") == 0)
            TakeString(value, reply->error, sizeof reply->error);
        else if (strcmp(name, "expires_in") == 0)
            reply->expires_in = TakeSeconds(value);
    });
    if (id_token[0])
        AddressFromIdToken(id_token, reply->address, sizeof reply->address);
    WipeText(id_token, sizeof id_token);
    if (!whole || refresh_spoilt || !TokenUsable(reply->refresh_token)) {
        WipeText(reply->refresh_token, sizeof reply->refresh_token);
        refresh_spoilt = 1;
    }
    int bearer = token_type[0] == '\0' || SameTextIgnoringCase(token_type, "Bearer");
    if (access_spoilt || refresh_spoilt || !bearer || !TokenUsable(reply->access_token)) {
        WipeText(reply->access_token, sizeof reply->access_token);
        return 0;
    }
    return reply->access_token[0] != '\0';
}

int AddressFromIdToken(const char *id_token, char *address, size_t size)
{
    if (size == 0)
        return 0;
    address[0] = '\0';
    const char *payload = strchr(id_token, '.');
    if (!payload)
        return 0;
    payload++;
    const char *payload_end = strchr(payload, '.');
    if (!payload_end)
        return 0;
    char claims[ACCESS_TOKEN_SIZE];
    long length = Base64UrlDecode(payload, (size_t)(payload_end - payload), claims, sizeof claims);
    if (length <= 0)
        return 0;
    char email[ADDRESS_SIZE] = "";
    char username[ADDRESS_SIZE] = "";
    // The result is ignored on purpose here: an address found before a malformed spot in the
    // claims still counts.
    ForEachJsonMember(claims, (size_t)length, [&](const char *name, JsonCursor *value) {
        if (strcmp(name, "email") == 0)
            TakeString(value, email, sizeof email);
        else if (strcmp(name, "preferred_username") == 0)
            TakeString(value, username, sizeof username);
    });
    // Both claims were collected, so email wins whichever came first.
    CopyText(address, size, email[0] ? email : username);
    return address[0] != '\0';
}
