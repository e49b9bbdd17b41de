#include "mail/check_job.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mail/message_slots.h"

// The share the account has once it is checked: a trial counts its account
// as active whether or not the saved one is.
static uint32_t ShareWith(int account_index, const Account *account)
{
    uint32_t active = 0;
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (a == account_index ? account->active : settings->accounts[a].active)
            active++;
    return MAX_MESSAGES / (active ? active : 1);
}

void RefreshKnownIds(CheckJob *job)
{
    job->known_count = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        if (slot->account != job->account_index || slot->uidl[0] == '\0' || slot->fresh)
            continue;
        ListedMessage *known = &job->known[job->known_count++];
        known->number = slot->number;
        memcpy(known->uidl, slot->uidl, sizeof known->uidl);
        known->uidl_hash = slot->uidl_hash;
    }
}

void BuildCheckJob(CheckJob *job, int account_index, const Account *account,
                   const SignInState *sign_in, int ask_reachable, int trial, TokenRenewal renewal)
{
    job->account_index = account_index;
    job->account = *account;
    job->sign_in = *sign_in;
    job->trial = trial;
    job->renew_access_token = renewal;
    if (trial)
        job->account.active = 1;
    job->ask_reachable = ask_reachable;
    // A test asks the server afresh and keeps nothing it learns.
    if (trial)
        memset(&job->capabilities, 0, sizeof job->capabilities);
    else
        job->capabilities = server_capabilities[account_index];
    job->limits.receive_timeout_ms = receive_timeout_ms;
    job->limits.reply_time_limit_ms = reply_time_limit_ms;
    job->limits.check_time_limit_ms = check_time_limit_ms;
    job->limits.top_batch_commands = top_batch_commands;
    job->limits.token_timeout_ms = token_timeout_ms;
    job->limits.pop3_port = pop3_port;
    job->limits.pop3_tls_port = pop3_tls_port;
    job->limits.imap_port = imap_port;
    job->limits.imap_tls_port = imap_tls_port;
    job->limits.idle_renewal_ms = idle_renewal_ms;
    job->keep_connection = 0;
    job->share = ShareWith(account_index, &job->account);
    RefreshKnownIds(job);
    job->step = 0;
    job->in_pipeline = 0;
    job->timed_out = 0;
    job->out_of_step = 0;
    job->stopped = 0;
    job->addresses.error = -1;
    job->addresses.count = 0;
    job->socket_slot.socket = CHECK_SOCKET_NONE;
    job->socket_slot.given_up = 0;
    BeginJobResult(job);
}

void BeginJobResult(CheckJob *job)
{
    BeginCheckResult(&job->result, job->account_index);
}

void FinishJobResult(CheckJob *job)
{
    CheckResult *result = &job->result;
    result->sign_in = job->sign_in;
    memcpy(result->refresh_token, job->account.refresh_token, sizeof result->refresh_token);
    result->capabilities = job->capabilities;
    // The job's copy of the secrets is not needed once the result has them,
    // unless the connection stays open: each of its updates hands them on.
    if (result->connection_kept)
        return;
    WipeText(job->account.password, sizeof job->account.password);
    WipeText(&job->sign_in, sizeof job->sign_in);
    WipeText(job->account.refresh_token, sizeof job->account.refresh_token);
}

int JobKnowsId(const CheckJob *job, const char *uidl, uint64_t uidl_hash)
{
    for (uint32_t k = 0; k < job->known_count; k++)
        if (SameId(job->known[k].uidl, job->known[k].uidl_hash, uidl, uidl_hash))
            return 1;
    return 0;
}

uint32_t ListedNotKnown(const CheckJob *job, const ListedMessage *wanted[MAX_MESSAGES])
{
    const CheckResult *result = &job->result;
    uint32_t count = 0;
    for (uint32_t position = 0; position < result->listed_count && count < MAX_MESSAGES; position++) {
        const ListedMessage *listed = &result->listed[position];
        if (!JobKnowsId(job, listed->uidl, listed->uidl_hash))
            wanted[count++] = listed;
    }
    return count;
}

void SetJobFailure(CheckJob *job, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(job->result.error_text, sizeof job->result.error_text, format, arguments);
    va_end(arguments);
    job->result.failed = 1;
}
