// The login of an account that signs in with a provider: AUTH with a bearer
// token in the mechanism the server's kept CAPA answer offers, one renewal
// and one retry when it is refused.
#pragma once

#include "mail/check_job.h"

// 1 when logged in; otherwise the failure text is set. The server's
// capabilities are known to the job by then.
int BearerLogin(CheckJob *job);

// After a login refused the access token: 1 when it was renewed and the
// login is to be tried again; otherwise 0 with the failure text set. One
// renewal per check: a token just issued and still refused will not be
// helped by another.
int RenewedForAnotherTry(CheckJob *job, int attempt);
