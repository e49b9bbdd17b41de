// Fuzzes the whole IMAP check, IDLE included: the fuzzer's bytes are everything the server
// says, in pieces of a size it chooses; the connection closes when they run
// out. Every step must end, and leave the session's facts within their
// bounds: a failure named when a step fails, the unread ids ascending and no
// more than the table holds, the texts terminated.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "mail/imap_dialogue.h"
#include "mail/imap_watch.h"
#include "mail/transport.h"

namespace {

struct FuzzServer {
    const uint8_t *data;
    size_t size;
    size_t at;
    size_t piece;
    int tls_passes;
    uint32_t sent;
    uint32_t waits;
};

void FuzzSend(void *context, const char *, uint32_t length)
{
    ((FuzzServer *)context)->sent += length;
}

int FuzzReceive(void *context, char *buffer, uint32_t room, uint32_t)
{
    FuzzServer *server = (FuzzServer *)context;
    if (server->at == server->size)
        return PIECE_CLOSED;
    size_t n = server->size - server->at;
    if (n > server->piece)
        n = server->piece;
    if (n > room)
        n = room;
    memcpy(buffer, server->data + server->at, n);
    server->at += n;
    return (int)n;
}

int FuzzStartTls(void *context)
{
    return ((FuzzServer *)context)->tls_passes;
}

uint32_t FuzzTicks(void *)
{
    return 0;
}

// Now and then a wait is woken or runs out, so that the watch's renewal
// and its owner's orders are played too.
int FuzzWait(void *context, uint32_t)
{
    FuzzServer *server = (FuzzServer *)context;
    uint32_t wait = server->waits++;
    if (server->at < server->size && wait % 7 == 6)
        return IMAP_WAIT_WOKEN;
    if (server->at < server->size && wait % 5 == 4)
        return IMAP_WAIT_QUIET;
    return IMAP_WAIT_BYTES;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    FuzzServer server = {data + 2, size - 2, 0, (size_t)1 + data[0] % 200, data[1] & 1, 0, 0};
    ImapPeer peer = {&server, FuzzSend, FuzzReceive, FuzzStartTls, FuzzTicks, FuzzWait};
    static std::unique_ptr<ImapSession> session(new ImapSession);
    static std::unique_ptr<HeaderScan[]> scans(new HeaderScan[MAX_MESSAGES]);
    int32_t found[MAX_MESSAGES];
    ImapBeginSession(session.get(), &peer, 1000, 10000, 0);
    const char *password = data[1] & 2 ? "p\xC3\xA4ss \"word\"" : "password";
    int ok = ImapReadGreeting(session.get()) && (!(data[1] & 4) || ImapStartTls(session.get())) &&
             (data[1] & 32 ? ImapLogInWithToken(session.get(), "user", "at-token", data[1] & 8)
                           : ImapLogIn(session.get(), "user", password, data[1] & 8)) &&
             ImapExamineInbox(session.get()) &&
             ImapSearchUnseen(session.get());
    if (session->unread_count > MAX_MESSAGES || session->unread_count > session->unread_total)
        __builtin_trap();
    for (uint32_t i = 1; i < session->unread_count; i++)
        if (session->unread[i - 1] > session->unread[i])
            __builtin_trap();
    if (ok && session->unread_count > 0)
        ok = ImapFetchHeaders(session.get(), session->unread, session->unread_count, scans.get(), found);
    int noop_changed = 0;
    if (ok && (data[1] & 64))
        ok = ImapNoop(session.get(), &noop_changed);
    if (ok && (data[1] & 16) && ImapIdleBegin(session.get(), 1000)) {
        int changed = 1;
        for (int waits = 0; ok && changed && session->idling && waits < 1000; waits++)
            ok = ImapIdleWait(session.get(), &changed);
        ok = ok && ImapIdleDone(session.get());
    }
    // The kept connection's watch, as a worker runs it between checks.
    if (ok && (data[1] & 128) && (session->capabilities & IMAP_CAP_IDLE)) {
        for (int rounds = 0; ok && rounds < 100; rounds++) {
            int outcome = ImapWatch(session.get(), 1000);
            if (outcome == WATCH_DROPPED)
                ok = 0;
            else if (outcome == WATCH_CHANGED && session->idling)
                __builtin_trap();
            else if (outcome == WATCH_CHANGED)
                ok = ImapSearchUnseen(session.get());
        }
        ok = ok && ImapIdleDone(session.get());
    }
    if (ok)
        ok = ImapLogOut(session.get());
    if (!ok && session->failure == IMAP_FAILED_NOT)
        __builtin_trap();
    if (memchr(session->failure_text, '\0', sizeof session->failure_text) == nullptr)
        __builtin_trap();
    if (ok && session->unread_count > 0)
        for (uint32_t i = 0; i < session->unread_count; i++)
            if (found[i] && memchr(scans[i].subject_value, '\0', sizeof scans[i].subject_value) == nullptr)
                __builtin_trap();
    return 0;
}
