#include "mail/imap_check.h"

#include <stdio.h>
#include <string.h>

#include "mail/bearer_dialogue.h"
#include "mail/check_result.h"
#include "mail/imap_dialogue.h"
#include "mail/imap_peer.h"
#include "mail/imap_watch.h"
#include "mail/pop_exchange.h"
#include "mail/uidl_list.h"

// The IMAP forms of the POP3 check's step texts.
static const char GREETING_FAILED_FORMAT[] = "Unable to connect IMAP service on %s";
static const char LOGIN_FAILED_FORMAT[] = "Unable to login IMAP account: %s at %s";
static const char LIST_FAILED_FORMAT[] = "Unable to get email list: %s@%s";
static const char HEADER_FAILED_FORMAT[] = "Unable to read email header: %s@%s";

enum ImapStage { STAGE_GREETING, STAGE_LOGIN, STAGE_LIST, STAGE_HEADERS };

// The session's failure as the check's result; always 0.
static int Fail(CheckJob *job, int stage)
{
    const Account *account = &job->account;
    const ImapSession *session = &job->imap;
    // The transport named a TLS failure of its own already.
    if (job->result.failed)
        return 0;
    switch (session->failure) {
    case IMAP_FAILED_CLOSED:
        SetJobFailure(job, "No connection to server: %s.", account->server);
        job->result.no_connection = 1;
        break;
    case IMAP_FAILED_TIMEOUT:
        job->timed_out = 1;
        SetJobFailure(job, "TIME-OUT on %s ", account->server);
        break;
    case IMAP_FAILED_LOGIN:
        SetJobFailure(job, "Password denied: %s at %s", account->user, account->server);
        break;
    case IMAP_FAILED_BUSY:
        SetBusyFailure(job);
        break;
    case IMAP_FAILED_UNSAFE_LOGIN:
        SetPlainSignInRefused(job);
        break;
    case IMAP_FAILED_TLS:
        SetSecurityFailure(job, SECURE_STLS_REFUSED);
        break;
    default:
        if (stage == STAGE_GREETING)
            SetJobFailure(job, GREETING_FAILED_FORMAT, account->server);
        else if (stage == STAGE_LOGIN)
            SetJobFailure(job, LOGIN_FAILED_FORMAT, account->user, account->server);
        else if (stage == STAGE_LIST)
            SetJobFailure(job, LIST_FAILED_FORMAT, account->user, account->server);
        else
            SetJobFailure(job, HEADER_FAILED_FORMAT, account->user, account->server);
        break;
    }
    return 0;
}

// A token the server refuses is renewed once per check, as for POP3.
static int LogInWithToken(CheckJob *job, int must_be_protected)
{
    Account *account = &job->account;
    ImapSession *session = &job->imap;
    for (int attempt = 0;; attempt++) {
        if (ImapLogInWithToken(session, account->user, job->sign_in.access_token, must_be_protected))
            return 1;
        if (session->failure != IMAP_FAILED_LOGIN)
            return Fail(job, STAGE_LOGIN);
        if (!RenewedForAnotherTry(job, attempt))
            return 0;
    }
}

static void FormatMessageId(char *id, size_t size, uint64_t uidvalidity, uint64_t uid)
{
    snprintf(id, size, "%llu.%llu", (unsigned long long)uidvalidity, (unsigned long long)uid);
}

// The unread UIDs, oldest first, as the listed tail of the account's share.
static void NoteUnreadList(CheckJob *job)
{
    const ImapSession *session = &job->imap;
    ListWindow window;
    BeginListWindow(&window, job->listed, job->share);
    for (uint32_t i = 0; i < session->unread_count; i++) {
        char line[UIDL_SIZE + 16];
        char id[UIDL_SIZE];
        FormatMessageId(id, sizeof id, session->uidvalidity, session->unread[i]);
        snprintf(line, sizeof line, "%u %s", (unsigned)(i + 1), id);
        AddListLine(&window, line);
    }
    // Those beyond the newest MAX_MESSAGES count as listed, as POP3's do.
    window.total += session->unread_total - session->unread_count;
    NoteListedWindow(&job->result, &window);
    job->result.uidvalidity = session->uidvalidity;
}

// The headers of the listed messages the window thread does not have.
static int FetchNewHeaders(CheckJob *job)
{
    ImapSession *session = &job->imap;
    CheckResult *result = &job->result;
    const ListedMessage *wanted[MAX_MESSAGES];
    uint32_t count = ListedNotKnown(job, wanted);
    if (count == 0)
        return 1;
    for (uint32_t i = 0; i < count; i++) {
        const char *dot = strchr(wanted[i]->uidl, '.');
        unsigned long long uid = 0;
        sscanf(dot ? dot + 1 : "", "%llu", &uid);
        job->imap_uids[i] = uid;
    }
    if (!ImapFetchHeaders(session, job->imap_uids, count, job->imap_headers, job->imap_found))
        return Fail(job, STAGE_HEADERS);
    // A message whose header the server did not send stays without it
    // until the next check.
    for (uint32_t i = 0; i < count; i++) {
        if (!job->imap_found[i])
            continue;
        HeaderScan *scan = NextFetchedHeader(result, wanted[i]);
        *scan = job->imap_headers[i];
        KeepFetchedHeader(result);
    }
    return 1;
}

int RunImapDialogue(CheckJob *job)
{
    const Account *account = &job->account;
    ImapSession *session = &job->imap;

    // A bearer token is as good as a password to whoever reads it.
    if (account->sign_in != SIGN_IN_PASSWORD && account->security == SECURITY_NONE) {
        SetPlainSignInRefused(job);
        return 0;
    }
    if (account->security == SECURITY_TLS && !TransportStartTls(job))
        return 0;
    ImapPeer peer = ImapPeerOfJob(job);
    ImapBeginSession(session, &peer, job->limits.receive_timeout_ms, job->limits.reply_time_limit_ms,
                     account->security == SECURITY_TLS);
    if (!ImapReadGreeting(session))
        return Fail(job, STAGE_GREETING);
    if (account->security == SECURITY_STARTTLS && !ImapStartTls(session))
        return Fail(job, STAGE_GREETING);
    if (!ImapLearnCapabilities(session))
        return Fail(job, STAGE_LOGIN);
    int must_be_protected = account->security != SECURITY_NONE;
    if (account->sign_in != SIGN_IN_PASSWORD) {
        if (!LogInWithToken(job, must_be_protected))
            return 0;
    } else if (!ImapLogIn(session, account->user, account->password, must_be_protected)) {
        return Fail(job, STAGE_LOGIN);
    }
    if (!ImapExamineInbox(session) || !ImapSearchUnseen(session))
        return Fail(job, STAGE_LIST);
    NoteUnreadList(job);
    if (!FetchNewHeaders(job))
        return 0;
    if (job->keep_connection && (session->capabilities & IMAP_CAP_IDLE)) {
        job->result.connection_kept = 1;
        return 1;
    }
    // The check has what it came for: a refused logout changes nothing.
    ImapLogOut(session);
    return 1;
}

// A kept connection that failed: whatever the server said, it cannot be
// reached over this connection any more.
static int Dropped(CheckJob *job)
{
    SetJobFailure(job, "No connection to server: %s.", job->account.server);
    job->result.no_connection = 1;
    job->result.connection_kept = 0;
    FinishJobResult(job);
    return KEPT_DROPPED;
}

// The unread list and the new headers, over the kept connection whose IDLE
// has ended.
static int Update(CheckJob *job)
{
    ImapSession *session = &job->imap;
    job->result.connection_kept = 1;
    if (!ImapSearchUnseen(session))
        return Dropped(job);
    NoteUnreadList(job);
    if (!FetchNewHeaders(job)) {
        BeginJobResult(job);
        return Dropped(job);
    }
    FinishJobResult(job);
    return KEPT_UPDATED;
}

int WatchImapAccount(CheckJob *job)
{
    int outcome = ImapWatch(&job->imap, job->limits.idle_renewal_ms);
    if (outcome == WATCH_WOKEN)
        return KEPT_WOKEN;
    BeginJobResult(job);
    if (outcome == WATCH_DROPPED)
        return Dropped(job);
    return Update(job);
}

int UpdateImapAccount(CheckJob *job)
{
    BeginJobResult(job);
    if (!ImapIdleDone(&job->imap))
        return Dropped(job);
    return Update(job);
}

void EndImapAccount(CheckJob *job, uint32_t wait_ms)
{
    ImapSession *session = &job->imap;
    // Each answer is waited for at most wait_ms, the whole at most twice that.
    if (session->receive_wait_ms > wait_ms)
        session->receive_wait_ms = wait_ms;
    if (session->response_time_ms > wait_ms)
        session->response_time_ms = wait_ms;
    if (ImapIdleDone(session))
        ImapLogOut(session);
    BeginJobResult(job);
    job->result.connection_ended = 1;
    FinishJobResult(job);
}
