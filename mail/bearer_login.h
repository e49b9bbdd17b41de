// POP3 login with a bearer token (SASL XOAUTH2 and OAUTHBEARER): which
// mechanism the server offers, and the client's responses.
#pragma once

#include <stddef.h>

#include "core/state.h"

enum BearerMechanism {
    BEARER_XOAUTH2 = 1,
    BEARER_OAUTHBEARER = 2
};

// The mechanisms a list of SASL mechanism names (blank apart) holds, as
// BearerMechanism bits.
int BearerMechanismsIn(const char *words);

// The mechanisms a CAPA answer line offers, as BearerMechanism bits, when it
// is the "SASL" line; -1 for any other line.
int SaslLineMechanisms(const char *line);

// XOAUTH2 unless the server offered OAUTHBEARER alone; a server whose CAPA
// said nothing of SASL is tried with XOAUTH2.
int ChooseBearerMechanism(int offered);

// "XOAUTH2" or "OAUTHBEARER".
const char *BearerMechanismName(int mechanism);

// Room for a client response before base64: user, token and the form's
// fixed words, with every byte of the user possibly escaped.
enum { BEARER_CLEAR_SIZE = ACCESS_TOKEN_SIZE + 3 * USER_SIZE + 64 };

// The base64 of the mechanism's client response for user and token into
// target; 0 when it does not fit or user or token holds what the form forbids.
int BuildBearerResponse(int mechanism, const char *user, const char *token, char *target,
                        size_t size);

// What the client answers to a server's error challenge: the empty response
// for XOAUTH2, a single 0x01 for OAUTHBEARER (RFC 7628 3.2.3).
const char *BearerErrorAnswer(int mechanism);
