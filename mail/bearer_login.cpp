/*
 * Turns the words of a CAPA "SASL" line into mechanism bits, picks one mechanism from them and
 * builds the base64 text that logs in with it. Nothing is kept between calls: the chosen mechanism
 * is passed back in for its name, its response and its answer to an error. Input that would break
 * the response's field layout is refused before anything is assembled.
 */
#include "mail/bearer_login.h"

#include <string.h>

#include "core/base64.h"
#include "core/state.h"

int BearerMechanismsIn(const char *words)
{
    const char *p = words;
    int offered = 0;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char *word = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (SameWordIgnoringCase(word, (size_t)(p - word), "XOAUTH2"))
            offered |= BEARER_XOAUTH2;
        else if (SameWordIgnoringCase(word, (size_t)(p - word), "OAUTHBEARER"))
            offered |= BEARER_OAUTHBEARER;
    }
    return offered;
}

int SaslLineMechanisms(const char *line)
{
    const char *p = line;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    if (!SameWordIgnoringCase(line, (size_t)(p - line), "SASL"))
        return -1;
    // p stands on the blank after "SASL" or at the end, so a bare "SASL" line gives 0, not -1.
    return BearerMechanismsIn(p);
}

int ChooseBearerMechanism(int offered)
{
    return offered == BEARER_OAUTHBEARER ? BEARER_OAUTHBEARER : BEARER_XOAUTH2;
}

const char *BearerMechanismName(int mechanism)
{
    return mechanism == BEARER_OAUTHBEARER ? "OAUTHBEARER" : "XOAUTH2";
}

int BuildBearerResponse(int mechanism, const char *user, const char *token, char *target,
                        size_t size)
{
    if (size)
        target[0] = '\0';
    // The fields are separated by 0x01 and end at line ends: neither may occur.
    for (const char *p = user; *p; p++)
        if (*p == '\x01' || *p == '\r' || *p == '\n')
            return 0;
    // Bytes from 0x80 up fail one of the two tests whether char is signed or not.
    for (const char *p = token; *p; p++)
        if (*p <= ' ' || *p > '~')
            return 0;

    char clear[BEARER_CLEAR_SIZE];
    size_t used = 0;
    size_t user_length = strlen(user);
    size_t token_length = strlen(token);
    // put() checks no bounds; these limits do it. The longer form adds 4 + 2 + 12 + 2 = 20 fixed
    // bytes, within the 64 spare.
    if (user_length >= USER_SIZE || token_length >= ACCESS_TOKEN_SIZE)
        return 0;
    auto put = [&](const char *text, size_t length) {
        memcpy(clear + used, text, length);
        used += length;
    };
    if (mechanism == BEARER_OAUTHBEARER) {
        // The GS2 header names the user, with "=" and "," escaped (RFC 5801).
        put("n,a=", 4);
        // User "a=b,c" goes out as "a=3Db=2Cc", so its comma cannot end the header early.
        for (size_t i = 0; i < user_length; i++) {
            if (user[i] == '=')
                put("=3D", 3);
            else if (user[i] == ',')
                put("=2C", 3);
            else
                put(user + i, 1);
        }
        put(",\x01", 2);
    } else {
        put("user=", 5);
        put(user, user_length);
        put("\x01", 1);
    }
    put("auth=Bearer ", 12);
    put(token, token_length);
    put("\x01\x01", 2);
    int fits = Base64Encode(clear, used, target, size);
    WipeText(clear, sizeof clear);
    return fits;
}

const char *BearerErrorAnswer(int mechanism)
{
    return mechanism == BEARER_OAUTHBEARER ? "AQ==" : "";
}
