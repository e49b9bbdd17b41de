// The login of an account that signs in with a provider: CAPA's SASL line,
// AUTH with a bearer token, one renewal and one retry when it is refused.
#pragma once

#include "core/state.h"
#include "mail/transport.h"

// 1 when logged in; otherwise the failure text is set.
int BearerLogin(PopConnection *connection, int account_index);
