#include "mail/imap_watch.h"

#include "mail/imap_reader.h"

// The IDLE ended and NOOP asked: WATCH_CHANGED when NOOP's answers said
// the mailbox changed, 1 to go on in a new IDLE, WATCH_DROPPED.
static int Renew(ImapSession *session)
{
    int changed = 0;
    // A server that answers neither DONE nor NOOP within the usual waits is gone.
    if (!ImapIdleDone(session) || !ImapNoop(session, &changed))
        return WATCH_DROPPED;
    return changed ? WATCH_CHANGED : -1;
}

int ImapWatch(ImapSession *session, uint32_t renewal_ms)
{
    const ImapPeer *peer = &session->peer;
    for (;;) {
        if (!session->idling && !ImapIdleBegin(session, IMAP_IDLE_DRAIN_MS))
            return WATCH_DROPPED;
        session->idle_wait_ms = IMAP_IDLE_DRAIN_MS;
        uint32_t spent = peer->ticks(peer->context) - session->idle_started_ms;
        int ready;
        if (ImapBytesHeld(&session->reader))
            ready = IMAP_WAIT_BYTES;   // came behind the last response read
        else if (spent >= renewal_ms)
            ready = IMAP_WAIT_QUIET;
        else
            ready = peer->wait(peer->context, renewal_ms - spent);
        if (ready == IMAP_WAIT_WOKEN)
            return WATCH_WOKEN;
        if (ready == IMAP_WAIT_QUIET) {
            int renewed = Renew(session);
            if (renewed != -1)
                return renewed;
            continue;
        }
        if (ready != IMAP_WAIT_BYTES) {
            session->failure = IMAP_FAILED_CLOSED;
            session->failure_text[0] = '\0';
            return WATCH_DROPPED;
        }
        int changed = 0;
        if (!ImapIdleWait(session, &changed))
            return WATCH_DROPPED;
        if (changed)
            return ImapIdleDone(session) ? WATCH_CHANGED : WATCH_DROPPED;
    }
}
