#include "mail/bearer_dialogue.h"

#include <stdio.h>
#include <string.h>

#include "mail/access_token.h"
#include "mail/bearer_login.h"
#include "mail/pop_exchange.h"

enum {
    // POP3's limit for a command line, CRLF included (RFC 2449); a longer
    // initial response goes on a line of its own after the server's "+".
    COMMAND_LINE_LIMIT = 255,
    RESPONSE_SIZE = BEARER_CLEAR_SIZE / 3 * 4 + 8,
    STATUS_COPY_SIZE = 64
};

enum AuthOutcome { AUTH_BROKEN, AUTH_ACCEPTED, AUTH_REFUSED };

static int IsContinuation(const char *status)
{
    return status[0] == '+' && (status[1] == ' ' || status[1] == '\0');
}

static int IsPositive(const char *status)
{
    return strncmp(status, "+OK", 3) == 0;
}

// The bearer mechanisms among those the kept CAPA answer named; 0 when the
// server has no CAPA or names none.
static int OfferedMechanisms(const CheckJob *job)
{
    return BearerMechanismsIn(job->capabilities.sasl_mechanisms);
}

static AuthOutcome TryBearer(CheckJob *job, int mechanism)
{
    const Account *account = &job->account;
    char response[RESPONSE_SIZE];
    char line[RESPONSE_SIZE + 32];
    char status[STATUS_COPY_SIZE];
    const char *name = BearerMechanismName(mechanism);
    if (!BuildBearerResponse(mechanism, account->user, job->sign_in.access_token, response,
                             sizeof response))
        return AUTH_REFUSED;

    AuthOutcome outcome = AUTH_BROKEN;
    snprintf(line, sizeof line, "AUTH %s %s\r\n", name, response);
    int sent;
    if (strlen(line) <= COMMAND_LINE_LIMIT) {
        sent = PopExchangeStatus(job, line, STEP_AUTH, status, sizeof status);
    } else {
        snprintf(line, sizeof line, "AUTH %s\r\n", name);
        sent = PopExchangeStatus(job, line, STEP_AUTH, status, sizeof status);
        if (sent && IsContinuation(status)) {
            snprintf(line, sizeof line, "%s\r\n", response);
            sent = PopExchangeStatus(job, line, STEP_AUTH, status, sizeof status);
        }
    }
    // The server's error challenge wants an answer before its final -ERR.
    if (sent && IsContinuation(status)) {
        snprintf(line, sizeof line, "%s\r\n", BearerErrorAnswer(mechanism));
        sent = PopExchangeStatus(job, line, STEP_AUTH, status, sizeof status);
    }
    if (sent)
        outcome = IsPositive(status) ? AUTH_ACCEPTED : AUTH_REFUSED;
    WipeText(response, sizeof response);
    WipeText(line, sizeof line);
    return outcome;
}

int BearerLogin(CheckJob *job)
{
    int mechanism = ChooseBearerMechanism(OfferedMechanisms(job));

    for (int attempt = 0;; attempt++) {
        AuthOutcome outcome = TryBearer(job, mechanism);
        if (outcome == AUTH_ACCEPTED)
            return 1;
        if (outcome == AUTH_BROKEN || !RenewedForAnotherTry(job, attempt))
            return 0;
    }
}

int RenewedForAnotherTry(CheckJob *job, int attempt)
{
    if (attempt == 0 && !job->sign_in.token_refreshed) {
        int renewed = job->renew_access_token(job);
        if (renewed == TOKEN_RENEWED)
            return 1;
        if (renewed == TOKEN_FAILED)
            return 0;
    }
    SetSignInExpired(job);
    return 0;
}

int AccessTokenDue(const SignInState *sign_in, uint32_t now)
{
    if (sign_in->access_token[0] == '\0')
        return 1;
    // Differences of the wrapping tick count: negative once the expiry has passed.
    int32_t left = (int32_t)(sign_in->token_expiry - now);
    // A token issued for less than twice the margin would be due all its
    // life, and renewed at every check: it is renewed after half of it.
    uint32_t margin = TOKEN_RENEW_MARGIN_MS;
    if (sign_in->token_lifetime_ms && sign_in->token_lifetime_ms / 2 < margin)
        margin = sign_in->token_lifetime_ms / 2;
    return left <= (int32_t)margin;
}
